"""Real FTP servers for the end-to-end tests, started through the test
suite's own server launcher (tests/support/ftp_server_main.cpp)."""
import os
import subprocess

LAUNCHER = os.environ.get("SELVARON_FTP_SERVER", "selvaron_ftp_server")


class FtpServer:
    def __init__(self, kind, *options):
        """`options` go to the launcher as they stand, e.g. "--tls",
        "explicit", "--certificate", "self_signed"."""
        self.kind = kind
        self.proc = subprocess.Popen([LAUNCHER, kind] + list(options), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().split()
        if len(line) not in (4, 5):
            self.proc.kill()
            raise RuntimeError("%s did not start: %s" % (kind, self.proc.stderr.read()))
        self.port, self.user, self.password, self.root = int(line[0]), line[1], line[2], line[3]
        # With TLS: the folder of the server's certificate files.
        self.tls_folder = os.path.dirname(line[4]) if len(line) == 5 else None

    def fingerprint(self):
        """The SHA-256 fingerprint of the server's certificate, "AB:CD:..."."""
        with open(os.path.join(self.tls_folder, "fingerprint.txt")) as f:
            return f.read().strip().split("=")[-1]

    def make_dir(self, path, writable=True):
        """A directory on the server; the servers' user may write into it
        unless `writable` is false."""
        full = os.path.join(self.root, path.strip("/"))
        os.makedirs(full, exist_ok=True)
        os.chmod(full, 0o777 if writable else 0o555)
        return full

    def read(self, path):
        with open(os.path.join(self.root, path.strip("/")), "rb") as f:
            return f.read()

    def files(self):
        found = []
        for top, _, names in os.walk(self.root):
            for name in names:
                found.append("/" + os.path.relpath(os.path.join(top, name), self.root))
        return sorted(found)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
