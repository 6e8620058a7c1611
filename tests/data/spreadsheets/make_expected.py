#!/usr/bin/python3
"""Writes the tables that the prospects files of this folder must read to, as JSON.

expected-<file>.json for each CSV file: the CSV rules of the import (UTF-8 with an optional
byte-order mark, else ISO-8859-1; separator from the first line; blanks after a separator
skipped; headers trimmed) computed with Python's csv module.

expected-workbook-<source>.json for each CSV source that was saved as a workbook: the fields
exactly as the source holds them (a workbook keeps leading blanks and untrimmed headers). The
spreadsheet program that saved the workbooks took the text "=1+1" for a formula and stored its
value, 2, so that cell reads as "2" from a workbook.

Run once with /usr/bin/python3; the outputs are committed.
"""
import csv
import io
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))
EVALUATED_BY_SAVING_PROGRAM = {"=1+1": "2"}


def decode(raw):
    try:
        return raw.decode("utf-8-sig")
    except UnicodeDecodeError:
        return raw.decode("latin-1")


def finish(header, rows):
    width = max([len(header)] + [len(r) for r in rows])
    headers, taken = [], set()
    for i in range(width):
        base = header[i] if i < len(header) and header[i] != "" else f"Unnamed: {i}"
        name, k = base, 1
        while name in taken:
            name = f"{base}.{k}"
            k += 1
        taken.add(name)
        headers.append(name)
    out = []
    for r in rows:
        cells = [(c if c != "" else None) for c in r] + [None] * (width - len(r))
        if any(c is not None for c in cells):
            out.append(cells)
    return {"headers": headers, "rows": out}


def read_csv_rules(path):
    text = decode(open(path, "rb").read())
    first = text.replace("\r", "\n").split("\n")[0]
    sep = next((s for s in ",\t;" if s in first), ",")
    records = [r for r in csv.reader(io.StringIO(text, newline=""), delimiter=sep, skipinitialspace=True) if r]
    header = [h.strip().lstrip("\ufeff") for h in records[0]]
    return finish(header, records[1:])


def read_as_workbook(path):
    text = decode(open(path, "rb").read())
    records = [r for r in csv.reader(io.StringIO(text, newline="")) if r]
    rows = [[EVALUATED_BY_SAVING_PROGRAM.get(c, c) for c in r] for r in records[1:]]
    return finish(records[0], rows)


def write(name, table):
    with open(os.path.join(HERE, name), "w", encoding="utf-8") as f:
        json.dump(table, f, ensure_ascii=False, indent=0)
        f.write("\n")


for name in sorted(os.listdir(HERE)):
    if name.endswith(".csv"):
        write(f"expected-{name[:-4]}.json", read_csv_rules(os.path.join(HERE, name)))
for source in ("prospects-a-200-utf8.csv", "prospects-b-200-utf8.csv"):
    write(f"expected-workbook-{source[:-4]}.json", read_as_workbook(os.path.join(HERE, source)))
