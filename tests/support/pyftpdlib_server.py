#!/usr/bin/python3
"""A pyftpdlib server for the tests: one user with full rights on one folder,
listening on 127.0.0.1 (or the --host given) until it is killed. Passive
ports come from the OS. --read-limit caps the bytes per second read from a
data connection, so that an upload takes long while data keeps moving."""

import argparse
import logging

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    for option in ("--port", "--user", "--password", "--root"):
        parser.add_argument(option, required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--read-limit", type=int, default=0)
    args = parser.parse_args()

    logging.basicConfig(level=logging.INFO)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")

    FTPHandler.authorizer = authorizer
    if args.read_limit > 0:
        ThrottledDTPHandler.read_limit = args.read_limit
        FTPHandler.dtp_handler = ThrottledDTPHandler
    server = FTPServer((args.host, int(args.port)), FTPHandler)
    server.serve_forever()


if __name__ == "__main__":
    main()
