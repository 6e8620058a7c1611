#!/usr/bin/python3
"""usage: content_disposition.py FILE
Reads a JSON list of Content-Disposition values of the form
attachment; filename="NAME"; filename*=EXTENDED and prints, for each, [NAME, the full name that
email.utils.decode_rfc2231 and urllib.parse.unquote read from EXTENDED in its charset], or null
for a value not of that form."""
import email.utils, json, re, sys, urllib.parse

out = []
for value in json.load(open(sys.argv[1], encoding='utf-8')):
    m = re.fullmatch(r'attachment; filename="([^"\\]*)"; filename\*=(\S+)', value)
    if not m:
        out.append(None)
        continue
    charset, language, encoded = email.utils.decode_rfc2231(m.group(2))
    out.append([m.group(1), urllib.parse.unquote(encoded, encoding=charset, errors='strict')])
print(json.dumps(out))
