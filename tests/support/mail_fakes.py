#!/usr/bin/python3
"""usage: mail_fakes.py MODE PORT [CERT KEY]
Small misbehaving mail peers for tests; each prints 'listening ...' when ready.
  sni CERT KEY  TLS from the first byte; prints 'sni=<name>' ('sni=-' when none came) for each
                handshake, then refuses the session.
  inject        plain SMTP whose '220' to STARTTLS carries a second reply in the same packet.
  endless       greets with a line that never ends.
  helo          refuses EHLO and accepts HELO (an SMTP server without extensions).
  trickle CERT KEY  TLS from the first byte; sends 'line 1' to 'line 20', one every 100 ms,
                then nothing more, the connection left open."""
import socket, ssl, sys, threading
mode, port = sys.argv[1], int(sys.argv[2])
srv = socket.socket(); srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(('127.0.0.1', port)); srv.listen(8)
print('listening 127.0.0.1:%d' % port, flush=True)
def serve_sni(conn):
    seen = []
    c = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH); c.load_cert_chain(sys.argv[3], sys.argv[4])
    c.sni_callback = lambda s, name, ctx: seen.append(name)
    try:
        t = c.wrap_socket(conn, server_side=True)
        print('sni=%s' % (seen[0] if seen and seen[0] else '-'), flush=True)
        t.sendall(b'554 5.0.0 no service\r\n'); t.close()
    except Exception as e:
        print('sni=%s' % (seen[0] if seen and seen[0] else '-'), flush=True)
        conn.close()
def serve_inject(conn):
    f = conn.makefile('rb')
    conn.sendall(b'220 fake ESMTP\r\n')
    while True:
        line = f.readline()
        if not line: break
        cmd = line.strip().upper()
        if cmd.startswith(b'EHLO'): conn.sendall(b'250-fake\r\n250 STARTTLS\r\n')
        elif cmd == b'STARTTLS': conn.sendall(b'220 go ahead\r\n250-fake\r\n250 AUTH PLAIN\r\n')
        elif cmd == b'QUIT': conn.sendall(b'221 bye\r\n'); break
        else: conn.sendall(b'502 no\r\n')
    conn.close()
def serve_endless(conn):
    try:
        conn.sendall(b'220 ')
        while True: conn.sendall(b'x' * 4096)
    except OSError:
        conn.close()
def serve_helo(conn):
    f = conn.makefile('rb')
    conn.sendall(b'220 old server\r\n')
    while True:
        line = f.readline()
        if not line: break
        cmd = line.strip().upper()
        if cmd.startswith(b'EHLO'): conn.sendall(b'502 5.5.2 command not recognized\r\n')
        elif cmd.startswith(b'HELO'): conn.sendall(b'250 old server\r\n')
        elif cmd == b'QUIT': conn.sendall(b'221 bye\r\n'); break
        else: conn.sendall(b'502 no\r\n')
    conn.close()
def serve_trickle(conn):
    import time
    c = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH); c.load_cert_chain(sys.argv[3], sys.argv[4])
    try:
        t = c.wrap_socket(conn, server_side=True)
        for n in range(1, 21):
            t.sendall(b'line %d\r\n' % n); time.sleep(0.1)
        t.recv(1)
    except Exception:
        pass
    conn.close()
serve = {'trickle': serve_trickle, 'sni': serve_sni, 'inject': serve_inject, 'endless': serve_endless, 'helo': serve_helo}[mode]
while True:
    conn, _ = srv.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
