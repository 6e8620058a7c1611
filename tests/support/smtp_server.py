#!/usr/bin/python3
"""usage: smtp_server.py PORT OUTDIR [--auth USER:PASS] [--starttls CERT KEY] [--smtps CERT KEY] [--silent-data]
                      [--data-delay SECONDS] [--kill-on-store FILE] [--copy-to DIR]
A local SMTP peer for tests. Stores each message as OUTDIR/<n>.eml (first line: X-Envelope) and
prints 'listening ...' when ready. Recipients starting with 'reject' are refused. With
--silent-data the message is stored and the reply to its data never comes. The first message to
a recipient starting with 'flaky-rcpt' is refused at RCPT, with 'flaky-data' gets 554 to its data
(not stored), with 'flaky-silent' is stored and never answered; later ones pass. With --data-delay each message is stored that long after its data arrived. With
--kill-on-store, when FILE exists as a message is stored, it holds 'PID before' or 'PID after':
the file is removed and process PID is killed (SIGKILL) before the reply to the data, or just
after it. With --copy-to each stored message (without the X-Envelope line) is also written into the
maildir folder DIR (its new/), as a server that files what it relays in the sender's Sent folder."""
import argparse, asyncio, itertools, os, signal, ssl
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword
ap = argparse.ArgumentParser()
ap.add_argument('port', type=int); ap.add_argument('maildir')
ap.add_argument('--auth'); ap.add_argument('--starttls', nargs=2); ap.add_argument('--smtps', nargs=2)
ap.add_argument('--silent-data', action='store_true')
ap.add_argument('--data-delay', type=float, default=0.0); ap.add_argument('--kill-on-store')
ap.add_argument('--copy-to')
a = ap.parse_args(); os.makedirs(a.maildir, exist_ok=True); seq = itertools.count(1); seen = set()
def first_time(kind, addresses):
    hits = [x for x in addresses if x.startswith(kind) and (kind, x) not in seen]
    seen.update((kind, x) for x in hits); return bool(hits)
class Sink:
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith('reject') or first_time('flaky-rcpt', [address]): return '550 5.1.1 no such user'
        envelope.rcpt_tos.append(address); return '250 OK'
    async def handle_DATA(self, server, session, envelope):
        if first_time('flaky-data', envelope.rcpt_tos): return '554 5.7.1 message refused'
        silent = a.silent_data or first_time('flaky-silent', envelope.rcpt_tos)
        if a.data_delay: await asyncio.sleep(a.data_delay)
        n = next(seq)
        path = os.path.join(a.maildir, '%d.eml' % n)
        with open(path + '.tmp', 'wb') as f:
            f.write(('X-Envelope: from=%s to=%s auth=%s body=%s\r\n' % (
                envelope.mail_from, ','.join(envelope.rcpt_tos), session.authenticated,
                ' '.join(envelope.mail_options) or '-')).encode())
            f.write(envelope.original_content or envelope.content)
        os.rename(path + '.tmp', path)
        if a.copy_to:
            filed = os.path.join(a.copy_to, 'new', '%d.M%dP%d.relay' % (n, n, os.getpid()))
            with open(filed + '.tmp', 'wb') as f: f.write(envelope.original_content or envelope.content)
            os.chmod(filed + '.tmp', 0o666); os.rename(filed + '.tmp', filed)
        print('stored %d' % n, flush=True)
        if a.kill_on_store and os.path.exists(a.kill_on_store):
            with open(a.kill_on_store) as f: pid, when = f.read().split()
            os.remove(a.kill_on_store)
            if when == 'before': os.kill(int(pid), signal.SIGKILL)
            else: asyncio.get_running_loop().call_later(0.05, os.kill, int(pid), signal.SIGKILL)
        if silent: await asyncio.sleep(3600)
        return '250 OK stored %d' % n
def authenticator(server, session, envelope, mechanism, auth_data):
    user, pw = a.auth.split(':', 1)
    ok = isinstance(auth_data, LoginPassword) and auth_data.login.decode() == user and auth_data.password.decode() == pw
    return AuthResult(success=ok, handled=False)
def ctx(cert, key):
    c = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH); c.load_cert_chain(cert, key); return c
kw = dict(hostname='127.0.0.1', port=a.port, ready_timeout=5)
if a.auth: kw.update(authenticator=authenticator, auth_required=True, auth_require_tls=bool(a.starttls or a.smtps))
if a.starttls: kw.update(tls_context=ctx(*a.starttls), require_starttls=True)
if a.smtps:  # aiosmtpd 1.4 does not count implicit TLS for auth_require_tls: AUTH would not be advertised
    kw.update(ssl_context=ctx(*a.smtps), auth_require_tls=False)
c = Controller(Sink(), **kw); c.start()
print('listening 127.0.0.1:%d pid=%d' % (a.port, os.getpid()), flush=True)
signal.sigwait({signal.SIGTERM, signal.SIGINT}); c.stop()
