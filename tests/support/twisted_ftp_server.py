#!/usr/bin/python3
"""Twisted's FTP server for the tests: one user with full rights on one
folder, on 127.0.0.1 at a port the system picks. Prints
"PORT USER PASSWORD ROOT" once it listens, and runs until its standard
input closes.

    /usr/bin/python3 twisted_ftp_server.py ROOT"""
import sys

from twisted.cred.checkers import InMemoryUsernamePasswordDatabaseDontUse
from twisted.cred.portal import IRealm, Portal
from twisted.internet import reactor, stdio
from twisted.internet.protocol import Protocol
from twisted.protocols.ftp import FTPFactory, FTPShell, IFTPShell
from twisted.python.filepath import FilePath
from zope.interface import implementer

USER, PASSWORD = "selvaron", "secret"


@implementer(IRealm)
class OneFolder:
    """Every user logs in to the same folder."""

    def __init__(self, root):
        self.root = root

    def requestAvatar(self, avatar_id, mind, *interfaces):
        return IFTPShell, FTPShell(FilePath(self.root)), lambda: None


class StopAtEndOfInput(Protocol):
    def connectionLost(self, reason):
        reactor.stop()


def main():
    root = sys.argv[1]
    checker = InMemoryUsernamePasswordDatabaseDontUse()
    checker.addUser(USER, PASSWORD)
    factory = FTPFactory(Portal(OneFolder(root), [checker]))
    factory.allowAnonymous = False
    port = reactor.listenTCP(0, factory, interface="127.0.0.1")
    print(port.getHost().port, USER, PASSWORD, root, flush=True)
    stdio.StandardIO(StopAtEndOfInput())
    reactor.run()


if __name__ == "__main__":
    main()
