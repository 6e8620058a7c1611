#!/usr/bin/python3
"""usage: imap_idle.py PORT CA_FILE USER PASSWORD MAILBOX
A second IMAP session (implicit TLS on 127.0.0.1) that selects MAILBOX, waits in IDLE and prints
'idling', then 'pushed LINE' for every answer line the server sends it."""
import socket, ssl, sys
port, root, user, password, mailbox = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
ctx = ssl.create_default_context(cafile=root)
s = ctx.wrap_socket(socket.create_connection(('127.0.0.1', port)), server_hostname='127.0.0.1')
f = s.makefile('rb')
f.readline()
for line in (b'a LOGIN ' + user.encode() + b' ' + password.encode() + b'\r\n',
             b'b SELECT "' + mailbox.encode() + b'"\r\n', b'c IDLE\r\n'):
    s.sendall(line)
    while True:
        got = f.readline()
        if not got or got[:1] in (b'a', b'b', b'+'):
            break
print('idling', flush=True)
for got in f:
    print('pushed', got.decode('utf-8', 'replace').rstrip(), flush=True)
