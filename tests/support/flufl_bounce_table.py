#!/usr/bin/python3
"""Prints, as JSON, the table of real delivery reports that Debian's python3-flufl.bounce ships as
test data: {"dir": the data folder, "rows": [{"file", "addresses", "temporary"}]}, read from the
installed package's own table without running its code."""
import ast, json, os, sys

import flufl.bounce

root = os.path.dirname(flufl.bounce.__file__)
tree = ast.parse(open(os.path.join(root, "testing", "helpers.py"), encoding="utf-8").read())
data = None
for node in tree.body:
    if isinstance(node, ast.Assign) and getattr(node.targets[0], "id", "") == "DATA":
        data = ast.literal_eval(node.value)
rows = [{"file": d[1], "addresses": [a.decode() for a in d[2]], "temporary": bool(d[3]) if len(d) > 3 else False}
        for d in data]
json.dump({"dir": os.path.join(root, "tests", "data"), "rows": rows}, sys.stdout)
