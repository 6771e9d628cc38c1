"""Real FTP servers for the end-to-end tests, started through the test
suite's own server launcher (tests/support/ftp_server_main.cpp)."""
import os
import signal
import subprocess

LAUNCHER = os.environ.get("SELVARON_FTP_SERVER", "selvaron_ftp_server")
RELAY = os.environ.get("SELVARON_NAT_RELAY", "selvaron_nat_relay")


def stop_child(proc):
    """Ends a launcher that runs until its standard input closes."""
    if proc.poll() is None:
        proc.stdin.close()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class FtpServer:
    def __init__(self, kind, *options, ipv6=False):
        """`options` go to the launcher as they stand, e.g. "--tls",
        "explicit", "--certificate", "self_signed"."""
        self.kind = kind
        self.host = "::1" if ipv6 else "127.0.0.1"
        self.proc = subprocess.Popen([LAUNCHER, kind] + list(options) + (["--ipv6"] if ipv6 else []),
                                     stdin=subprocess.PIPE,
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

    def kill_sessions(self):
        """Kills the processes serving the connections of the moment, as a
        server restart or a crash does, and leaves the listener running (for
        servers with a process per session: vsftpd, proftpd, pure-ftpd).
        Returns how many were killed."""
        children = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(parent, []).append(int(entry))
        sessions = [pid for listener in children.get(self.proc.pid, []) for pid in children.get(listener, [])]
        killed = 0
        while sessions:
            pid = sessions.pop()
            sessions.extend(children.get(pid, []))
            try:
                os.kill(pid, signal.SIGKILL)
                killed += 1
            except ProcessLookupError:
                pass
        return killed

    def stop(self):
        stop_child(self.proc)


class NatRelay:
    """The router-like relay of tests/support/nat_relay.h in front of a
    server: forgets connections idle for `idle_ms`, refuses the server's
    connections back when `block_active`."""

    def __init__(self, server, idle_ms=0, block_active=False):
        argv = [RELAY, server.host, str(server.port), "--idle-ms", str(idle_ms)]
        if block_active:
            argv.append("--block-active")
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
        line = self.proc.stdout.readline().strip()
        if not line.isdigit():
            self.proc.kill()
            raise RuntimeError("relay did not start: %s" % self.proc.stderr.read())
        self.port = int(line)

    def stop(self):
        stop_child(self.proc)
