#!/usr/bin/python3
"""Writes expected.json: what Python's re gives for each case of cases.json.

Spans are byte offsets into the UTF-8 subject, so the C++ test compares them directly.
Run with /usr/bin/python3 from this directory."""
import json, re

FLAGS = {"i": re.IGNORECASE, "s": re.DOTALL, "m": re.MULTILINE, "x": re.VERBOSE}

def byte_offset(text, index):
    return len(text[:index].encode("utf-8"))

def spans(text, m):
    out = []
    for g in range(m.re.groups + 1):
        s, e = m.span(g)
        out.append(None if s < 0 else [byte_offset(text, s), byte_offset(text, e)])
    return out

cases = json.load(open("cases.json", encoding="utf-8"))
results = []
for case in cases:
    flags = 0
    for f in case.get("flags", ""):
        flags |= FLAGS[f]
    rx = re.compile(case["pattern"], flags)
    text = case["subject"]
    entry = {
        "finditer": [spans(text, m) for m in rx.finditer(text)],
        "sub": rx.sub(case.get("repl", "<\\g<0>>"), text),
        "split": [p if p is not None else "" for p in rx.split(text)],
        "fullmatch": rx.fullmatch(text) is not None,
        "match": rx.match(text) is not None,
    }
    results.append(entry)
with open("expected.json", "w", encoding="utf-8") as f:
    f.write("[\n" + ",\n".join(json.dumps(r, ensure_ascii=False) for r in results) + "\n]\n")
