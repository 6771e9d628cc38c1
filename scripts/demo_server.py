#!/usr/bin/python3
"""The demo's FTP server: pyftpdlib on a free loopback port, serving a fresh
root with the site's directories, for one user. Writes a configuration file
that points at it and a small web site to upload, prints the port, and serves
until it is terminated."""
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import config  # noqa: E402

USER, PASSWORD = "demo", "selvaron"

SITE = {
    "index.html": ("/", b"<!doctype html><title>Demo</title><h1>Hello from FTP-Selvaron</h1>\n"),
    "about.html": ("/", b"<!doctype html><title>About</title><p>Uploaded by FTP-Selvaron.</p>\n"),
    "style.css": ("/css", b"body { font-family: sans-serif; }\n"),
    "logo.png": ("/img", bytes(range(256)) * 64),
}


def main(workdir):
    site = os.path.join(workdir, "site")
    root = os.path.join(workdir, "server")
    os.makedirs(site, exist_ok=True)
    entries = []
    for name, (server_dir, data) in SITE.items():
        os.makedirs(root + server_dir, exist_ok=True)
        path = os.path.join(site, name)
        with open(path, "wb") as f:
            f.write(data)
        entries.append((server_dir, path, 1))

    authorizer = DummyAuthorizer()
    authorizer.add_user(USER, PASSWORD, root, perm="elradfmwMT")
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.banner = "FTP-Selvaron demo server ready."
    server = FTPServer(("127.0.0.1", 0), handler)
    port = server.socket.getsockname()[1]

    # No password in the file: the login prompt asks for it.
    with open(os.path.join(workdir, "demo.cfg"), "wb") as f:
        f.write(config.config(entries, server="127.0.0.1:%d" % port, user=USER))
    print(port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    import logging
    logging.basicConfig(level=logging.WARNING)
    main(sys.argv[1])
