#!/usr/bin/python3
"""Company sites for the site fetcher's tests: serves ROOT/<host>/ by the Host header.

usage: scout_sites.py ROOT LOG [--canary-port N] [--keep-alive] [--tls CHAIN KEY]

Listens on 127.0.0.1 on a free port and prints "listening PORT" when ready. Each request is
appended to LOG as one JSON line {"host", "path", "ua", "t", "conn"} (t: seconds since the epoch;
conn: the number of the connection that carried it, 1 for the first one accepted). --keep-alive
speaks HTTP/1.1 and keeps connections open between requests; --tls speaks HTTPS with the given
certificate chain and key.

A path is served from the host's folder ("/" is index.html; .html as "text/html; charset=utf-8",
.txt as "text/plain", .xml as "application/xml", .gz as "application/gzip"), or as the host's
_routes.json says. A route is an object with any of:
  status        the status (default 200)
  location      a Location header; "{canary_port}" becomes the --canary-port value
  content_type  the Content-Type header; null sends none
  body | file   the body as text, or the named file of the host's folder
  repeat, size  the body: `head`, then `repeat` over and over up to `size` bytes, then `tail`
  gzip          the body gzip-compressed, with "Content-Encoding: gzip"
  gzip_bomb     a body of this many zero bytes, gzip-compressed (with "Content-Encoding: gzip")
  trickle       one byte of the body every `trickle` seconds, endlessly
  hops          a chain: PATH answers 302 to PATH/1, ..., PATH/<hops-1> to PATH/<hops>, which answers
                200 with the page `body`
  delay         seconds to wait before answering
The route "*" answers every path that has neither a route of its own nor a file.
"""
import gzip
import itertools
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT, LOG = sys.argv[1], sys.argv[2]
CANARY_PORT = sys.argv[sys.argv.index('--canary-port') + 1] if '--canary-port' in sys.argv else '0'
KEEP_ALIVE = '--keep-alive' in sys.argv
TLS = sys.argv[sys.argv.index('--tls') + 1:sys.argv.index('--tls') + 3] if '--tls' in sys.argv else None
connections = itertools.count(1)
TYPES = {'.html': 'text/html; charset=utf-8', '.txt': 'text/plain', '.xml': 'application/xml',
         '.gz': 'application/gzip'}
log_lock = threading.Lock()
log_file = open(LOG, 'a', encoding='utf-8')
routes_cache = {}
bomb_cache = {}


def routes_of(host):
    if host not in routes_cache:
        path = os.path.join(ROOT, host, '_routes.json')
        routes_cache[host] = json.load(open(path, encoding='utf-8')) if os.path.isfile(path) else {}
    return routes_cache[host]


def bomb(size):
    if size not in bomb_cache:
        bomb_cache[size] = gzip.compress(b'\0' * size, 9)
    return bomb_cache[size]


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1' if KEEP_ALIVE else 'HTTP/1.0'

    def setup(self):
        with log_lock:
            self.conn = next(connections)
        if TLS:
            try:
                self.request.do_handshake()
            except (ssl.SSLError, OSError):
                pass
        super().setup()

    def log_message(self, *args):
        pass

    def do_GET(self):
        host = (self.headers.get('Host') or '').lower()
        if host.startswith('['):
            host = host[:host.find(']') + 1]
        else:
            host = host.split(':')[0]
        path = self.path.split('?')[0]
        with log_lock:
            log_file.write(json.dumps({'host': host, 'path': self.path, 'ua': self.headers.get('User-Agent', ''),
                                       't': time.time(), 'conn': self.conn}) + '\n')
            log_file.flush()
        if '/' in host or host.startswith('.'):
            return self.answer(404, 'text/plain', b'')
        routes = routes_of(host)
        route = routes.get(path)
        if route is None:
            for prefix, r in routes.items():
                if 'hops' in r and path.startswith(prefix + '/'):
                    step = int(path[len(prefix) + 1:])
                    if step < r['hops']:
                        return self.redirect('%s/%d' % (prefix, step + 1))
                    return self.answer(200, 'text/html', r.get('body', '').encode())
            route = routes.get('*') if not self.file_of(host, path) else None
            if route is None:
                return self.serve_file(host, path)
        if 'delay' in route:
            time.sleep(route['delay'])
        if 'hops' in route:
            return self.redirect(path + '/1')
        status = route.get('status', 200)
        headers = []
        if 'location' in route:
            headers.append(('Location', route['location'].replace('{canary_port}', CANARY_PORT)))
        ctype = route.get('content_type', 'text/html; charset=utf-8')
        if 'trickle' in route:
            return self.trickle(ctype, route['trickle'])
        if 'gzip_bomb' in route:
            return self.answer(status, ctype, bomb(route['gzip_bomb']), headers + [('Content-Encoding', 'gzip')])
        if 'file' in route:
            body = open(os.path.join(ROOT, host, route['file']), 'rb').read()
        elif 'repeat' in route:
            unit, head = route['repeat'].encode(), route.get('head', '').encode()
            size = route['size'] - len(head)
            body = head + (unit * (size // len(unit) + 1))[:size] + route.get('tail', '').encode()
        else:
            body = route.get('body', '').encode('utf-8')
        if route.get('gzip'):
            body = gzip.compress(body)
            headers.append(('Content-Encoding', 'gzip'))
        self.answer(status, ctype, body, headers)

    def redirect(self, location):
        self.answer(302, 'text/html', b'', [('Location', location)])

    def file_of(self, host, path):
        rel = path.lstrip('/')
        if rel == '' or rel.endswith('/'):
            rel += 'index.html'
        full = os.path.normpath(os.path.join(ROOT, host, rel))
        if not os.path.splitext(full)[1] and os.path.isfile(full + '.html'):
            full += '.html'
        if not full.startswith(os.path.join(ROOT, host) + os.sep) or not os.path.isfile(full):
            return None
        return full

    def serve_file(self, host, path):
        full = self.file_of(host, path)
        if full is None:
            return self.answer(404, 'text/html', b'<html>not found</html>')
        ctype = TYPES.get(os.path.splitext(full)[1], 'application/octet-stream')
        self.answer(200, ctype, open(full, 'rb').read())

    def answer(self, status, ctype, body, headers=()):
        self.send_response(status)
        if ctype is not None:
            self.send_header('Content-Type', ctype)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def trickle(self, ctype, every):
        self.send_response(200)
        self.send_header('Content-Type', ctype)
        self.end_headers()
        try:
            while True:
                self.wfile.write(b'x')
                self.wfile.flush()
                time.sleep(every)
        except (BrokenPipeError, ConnectionResetError):
            pass


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128


server = Server(('127.0.0.1', 0), Handler)
if TLS:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(TLS[0], TLS[1])
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
print('listening %d' % server.server_address[1], flush=True)
server.serve_forever()
