#!/usr/bin/env python3
"""A local SMTP sink for trying the server: it accepts every message, keeps each in a Maildir
folder and prints one line per message. The server's SMTP client always logs in, so the sink
accepts any user name and password, over plain SMTP (no TLS). It listens on 127.0.0.1 only.
Not part of the product; it needs python3-aiosmtpd."""

import argparse
import mailbox
import os
import signal

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult


class Sink:
    def __init__(self, folder):
        self.path = folder
        self.folder = mailbox.Maildir(folder, create=True)

    async def handle_DATA(self, server, session, envelope):
        key = self.folder.add(envelope.original_content or envelope.content)
        print("received for %s: %s/new/%s" % (", ".join(envelope.rcpt_tos), self.path, key), flush=True)
        return "250 OK"


def any_login(server, session, envelope, mechanism, auth_data):
    return AuthResult(success=True)


def main():
    parser = argparse.ArgumentParser(description="A local SMTP sink for trying the server.")
    parser.add_argument("--port", type=int, default=8025, help="port on 127.0.0.1 (default 8025)")
    parser.add_argument("folder", help="the Maildir folder that keeps the messages (created when missing)")
    args = parser.parse_args()
    stop = {signal.SIGTERM, signal.SIGINT}
    signal.pthread_sigmask(signal.SIG_BLOCK, stop)  # waited for below, in every thread
    controller = Controller(Sink(os.path.abspath(args.folder)), hostname="127.0.0.1", port=args.port,
                            authenticator=any_login, auth_require_tls=False)
    controller.start()
    print("SMTP sink on 127.0.0.1:%d, messages in %s" % (args.port, os.path.abspath(args.folder)), flush=True)
    signal.sigwait(stop)
    controller.stop()


if __name__ == "__main__":
    main()
