#!/usr/bin/python3
"""A pyftpdlib server for the tests: one user with full rights on one folder,
listening on 127.0.0.1 until it is killed. Passive ports come from the OS."""

import argparse
import logging

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    for option in ("--port", "--user", "--password", "--root"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()

    logging.basicConfig(level=logging.INFO)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")

    FTPHandler.authorizer = authorizer
    server = FTPServer(("127.0.0.1", int(args.port)), FTPHandler)
    server.serve_forever()


if __name__ == "__main__":
    main()
