#!/usr/bin/python3
"""A pyftpdlib server for the tests: one user with full rights on one folder,
listening on 127.0.0.1 (or the --host given) until it is killed. Passive
ports come from the OS. --read-limit caps the bytes per second read from a
data connection, so that an upload takes long while data keeps moving.

With --certfile and --keyfile it offers explicit TLS (AUTH TLS, PBSZ, PROT);
--tls-required refuses USER and PASS before AUTH TLS and data connections
without PROT P. pyftpdlib has no implicit TLS.

--renames limits what the user may rename, as shared hosting does: none
(the user's rights lack rename, as a permission set without 'f'),
to-free-names (no rename over an existing file), or to-free-names-not-temporary
(neither, nor any rename of an upload's temporary file, *.selvaron-part)."""

import argparse
import errno
import logging
import os
import socket

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

FULL_RIGHTS = "elradfmwMT"


class FreeNamesOnly(AbstractedFS):
    """Renames only to a name nothing has yet."""
    keep_temporary = False

    def rename(self, src, dst):
        if os.path.lexists(dst):
            raise OSError(errno.EEXIST, os.strerror(errno.EEXIST))
        if self.keep_temporary and src.endswith(".selvaron-part"):
            raise OSError(errno.EPERM, os.strerror(errno.EPERM))
        return super().rename(src, dst)


def tls_handler(certfile, keyfile, required):
    # Imported only here: the TLS handler needs pyOpenSSL, plain FTP not.
    from OpenSSL import SSL
    from pyftpdlib.handlers import TLS_FTPHandler

    TLS_FTPHandler.certfile = certfile
    TLS_FTPHandler.keyfile = keyfile
    # TLS 1.2 and newer, as the client insists on.
    TLS_FTPHandler.ssl_options |= SSL.OP_NO_TLSv1 | SSL.OP_NO_TLSv1_1
    TLS_FTPHandler.tls_control_required = required
    TLS_FTPHandler.tls_data_required = required
    return TLS_FTPHandler


class SlowReader(ThrottledDTPHandler):
    """Reads at the limit with a small receive buffer, as a server behind a
    slow link: what the client has sent is soon what the server has read,
    so the final reply follows the client's close within seconds."""

    def __init__(self, sock, cmd_channel):
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
        super().__init__(sock, cmd_channel)


def main():
    parser = argparse.ArgumentParser()
    for option in ("--port", "--user", "--password", "--root"):
        parser.add_argument(option, required=True)
    parser.add_argument("--certfile")
    parser.add_argument("--keyfile")
    parser.add_argument("--tls-required", action="store_true")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--read-limit", type=int, default=0)
    parser.add_argument("--renames", default="all",
                        choices=("all", "none", "to-free-names", "to-free-names-not-temporary"))
    args = parser.parse_args()

    logging.basicConfig(level=logging.INFO)
    authorizer = DummyAuthorizer()
    rights = FULL_RIGHTS.replace("f", "") if args.renames == "none" else FULL_RIGHTS
    authorizer.add_user(args.user, args.password, args.root, perm=rights)

    handler = FTPHandler
    if args.certfile:
        handler = tls_handler(args.certfile, args.keyfile, args.tls_required)
    handler.authorizer = authorizer
    if args.renames.startswith("to-free-names"):
        FreeNamesOnly.keep_temporary = args.renames.endswith("temporary")
        handler.abstracted_fs = FreeNamesOnly
    if args.read_limit > 0:
        SlowReader.read_limit = args.read_limit
        handler.dtp_handler = SlowReader
    server = FTPServer((args.host, int(args.port)), handler)
    server.serve_forever()


if __name__ == "__main__":
    main()
