#!/usr/bin/python3
"""usage: mail_headers.py FILE [--gmail-raw]
Reads one message with Python's email package and prints one JSON object: headers (a list of
[name, decoded value] in order), body (the text/plain content, line ends as LF). The file holds
the message bytes (a first X-Envelope line of smtp_server.py is skipped) or, with --gmail-raw, the
JSON request body of a Gmail messages.send whose "raw" is decoded first."""
import base64, json, sys
from email import policy
from email.parser import BytesParser
data = open(sys.argv[1], 'rb').read()
if '--gmail-raw' in sys.argv[2:]:
    raw = json.loads(data)['raw']
    data = base64.urlsafe_b64decode(raw + '=' * (-len(raw) % 4))
elif data.startswith(b'X-Envelope:'):
    data = data.split(b'\r\n', 1)[1]
msg = BytesParser(policy=policy.default).parsebytes(data)
body = msg.get_body(('plain',))
print(json.dumps(dict(headers=[[k, str(v)] for k, v in msg.items()],
                      body=body.get_content().replace('\r\n', '\n') if body is not None else None)))
