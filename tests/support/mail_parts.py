#!/usr/bin/python3
"""usage: mail_parts.py FILE
Reads a message stored by smtp_server.py (its X-Envelope line first) with Python's email package
and prints one JSON object: message_id, subject (decoded), to, plain and html (decoded text
bodies), inline (Content-IDs of inline images, in order) and attachments (file names, in order)."""
import json, sys
from email import policy
from email.parser import BytesParser
raw = open(sys.argv[1], 'rb').read()
raw = raw.split(b'\r\n', 1)[1] if raw.startswith(b'X-Envelope:') else raw
msg = BytesParser(policy=policy.default).parsebytes(raw)
out = dict(message_id=msg['Message-ID'], subject=str(msg['Subject']), to=str(msg['To']), plain=None, html=None,
           inline=[], attachments=[])
for part in msg.walk():
    if part.is_multipart(): continue
    ctype, disp = part.get_content_type(), part.get_content_disposition()
    if disp == 'attachment': out['attachments'].append(part.get_filename())
    elif ctype.startswith('image/'): out['inline'].append(part['Content-ID'])
    elif ctype == 'text/plain' and out['plain'] is None: out['plain'] = part.get_content().replace('\r\n', '\n')
    elif ctype == 'text/html' and out['html'] is None: out['html'] = part.get_content().replace('\r\n', '\n')
print(json.dumps(out))
