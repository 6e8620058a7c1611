#!/usr/bin/python3
"""Writes the assembled-form seeds of the workbook and DOCX harnesses: the XML parts of the
committed sample files, each written as the harness reads it (backslashes doubled, ended by a
backslash and a line feed), the worksheet and shared strings cut to their first rows so that a
seed stays small. Run once with /usr/bin/python3; the output is committed in corpus/."""
import os
import re
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))


def pack(parts):
    out = b""
    for p in parts:
        out += p.replace(b"\\", b"\\\\") + b"\\\n"
    return out


def first(pattern, text, n):
    items = re.findall(pattern, text, re.S)
    return b"".join(items[:n])


def cut_sheet(xml):
    head = xml[: xml.index(b"<sheetData>") + len(b"<sheetData>")]
    tail = xml[xml.index(b"</sheetData>"):]
    return head + first(rb"<row .*?</row>", xml, 8) + tail


def cut_strings(xml):
    head = xml[: xml.index(b"<si>")]
    return head + first(rb"<si>.*?</si>", xml, 60) + b"</sst>"


xlsx_parts = ["_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
              "xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "xl/styles.xml"]
for name in ["b.xlsx", "a.xlsx"]:
    z = zipfile.ZipFile(os.path.join(HERE, "corpus", "xlsx", name))
    parts = [z.read(p) for p in xlsx_parts]
    parts[3] = cut_sheet(parts[3])
    parts[4] = cut_strings(parts[4])
    with open(os.path.join(HERE, "corpus", "xlsx", name + ".parts"), "wb") as f:
        f.write(pack(parts))

for name in ["brief-offerta.docx", "docx-textbox-table.docx", "docx-tabs-breaks.docx"]:
    z = zipfile.ZipFile(os.path.join(HERE, "corpus", "docx_text", name))
    parts = [z.read(p) for p in ["_rels/.rels", "word/document.xml", "[Content_Types].xml"]]
    with open(os.path.join(HERE, "corpus", "docx_text", name + ".parts"), "wb") as f:
        f.write(pack(parts))
