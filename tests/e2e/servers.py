"""Real FTP servers and OpenSSH's sshd for the end-to-end tests, started
through the test suite's own launchers (tests/support/ftp_server_main.cpp,
tests/support/sftp_server_main.cpp)."""
import grp
import os
import pwd
import shutil
import signal
import socket
import subprocess
import tempfile
import time

LAUNCHER = os.environ.get("SELVARON_FTP_SERVER", "selvaron_ftp_server")
RELAY = os.environ.get("SELVARON_NAT_RELAY", "selvaron_nat_relay")
SFTP_LAUNCHER = os.environ.get("SELVARON_SFTP_SERVER", "selvaron_sftp_server")


def stop_child(proc):
    """Ends a launcher that runs until its standard input closes."""
    if proc.poll() is None:
        proc.stdin.close()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class ServerFiles:
    """The files a server serves, below `root`, as the tests see them."""
    root = None
    # Whether the server names its files from its own root (FTP servers here)
    # or from the machine's (sshd).
    names_from_root = True

    def remote(self, path):
        """The name the client uses for `path` below the served root."""
        return path if self.names_from_root else self.root + path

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


class SftpServer(ServerFiles):
    """OpenSSH's sshd on 127.0.0.1, serving SFTP to the test account by
    password, and by the keys whose public files `authorized_keys` name;
    `fingerprint` is its host key's, as ssh-keygen -l prints it."""
    names_from_root = False

    def __init__(self, authorized_keys=()):
        command = [SFTP_LAUNCHER] + [arg for key in authorized_keys for arg in ("--authorize", key)]
        self.proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().split()
        if len(line) != 5:
            self.proc.kill()
            raise RuntimeError("sshd did not start: %s" % self.proc.stderr.read())
        self.port, self.user, self.password, self.root, self.fingerprint = int(line[0]), line[1], line[2], line[3], line[4]

    def host_key_public(self):
        """The server's public host key file."""
        return os.path.join(os.path.dirname(self.root), "host_key.pub")

    def kill_sessions(self):
        """Kills every session sshd serves, as a crash of the server would;
        sshd listens on. Returns how many were cut off."""
        sessions = self._sessions()
        for pid in sessions:
            _kill(pid)
        return len(sessions)

    def pause_sessions(self):
        """Stops every session sshd serves where it stands: it takes in and
        answers nothing more until killed. Returns how many were stopped."""
        sessions = self._sessions()
        for pid in sessions:
            try:
                os.kill(pid, signal.SIGSTOP)
            except ProcessLookupError:
                pass
        return len(sessions)

    def _sessions(self):
        children = _children_of_every_process()
        listeners = children.get(self.proc.pid, [])
        return [pid for listener in listeners for pid in _descendants(children, listener)]

    def stop(self):
        stop_child(self.proc)


PROFTPD = os.path.join(os.environ.get("SELVARON_FTP_SERVERS", "/opt/selvaron-ftp-servers"), "proftpd")


class ProftpdSftpServer(ServerFiles):
    """proftpd's own SFTP server (mod_sftp) on 127.0.0.1, serving the folder
    `root` to one user by password; `settings` are further lines of its
    configuration (SFTPMaxChannels 1, ...). `fingerprint` is its host key's."""
    user, password = "sftpuser", "sftp-test-password"

    def __init__(self, *settings):
        self.state = tempfile.mkdtemp(prefix="selvaron-proftpd-sftp-")
        self.root = os.path.join(self.state, "root")
        os.makedirs(self.root)
        os.chmod(self.state, 0o755)
        os.chmod(self.root, 0o777)
        key = os.path.join(self.state, "host_key")
        subprocess.run(["ssh-keygen", "-q", "-m", "PEM", "-t", "rsa", "-b", "2048", "-N", "", "-f", key], check=True)
        self.fingerprint = subprocess.run(["ssh-keygen", "-l", "-E", "sha256", "-f", key + ".pub"], check=True,
                                          capture_output=True, text=True).stdout.split()[1]
        hashed = subprocess.run(["openssl", "passwd", "-6", self.password], check=True, capture_output=True,
                                text=True).stdout.strip()
        nobody = pwd.getpwnam("nobody")
        self._write("passwd", "%s:%s:%d:%d::%s:/bin/sh\n" % (self.user, hashed, nobody.pw_uid, nobody.pw_gid,
                                                              self.root))
        self._write("group", "%s:x:%d:\n" % (grp.getgrgid(nobody.pw_gid).gr_name, nobody.pw_gid))
        self.port = _free_port()
        self.log = os.path.join(self.state, "sftp.log")
        config = self._write("proftpd.conf", "\n".join([
            # The FTP server every configuration has stays off (port 0).
            "ServerType standalone", "DefaultServer off", "UseIPv6 off", "Port 0",
            "User nobody", "Group %s" % grp.getgrgid(nobody.pw_gid).gr_name,
            "ScoreboardFile %s/scoreboard" % self.state, "PidFile %s/pid" % self.state,
            "SystemLog %s/system.log" % self.state, "WtmpLog off", "UseReverseDNS off",
            "ModulePath %s/usr/lib/proftpd" % PROFTPD, "LoadModule mod_sftp.c",
            "<VirtualHost 127.0.0.1>", "Port %d" % self.port,
            "AuthOrder mod_auth_file.c", "AuthUserFile %s/passwd" % self.state,
            "AuthGroupFile %s/group" % self.state, "RequireValidShell off", "DefaultRoot ~",
            "AllowOverwrite on", "Umask 022", "TransferLog none",
            "SFTPEngine on", "SFTPLog %s" % self.log, "SFTPHostKey %s" % key] + list(settings) +
            ["</VirtualHost>", ""]))
        self.proc = subprocess.Popen([os.path.join(PROFTPD, "usr/sbin/proftpd"), "-n", "-c", config],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while not _accepts(self.port):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("proftpd did not start: %s" % self.proc.stderr.read())
            time.sleep(0.01)

    def _write(self, name, text):
        path = os.path.join(self.state, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o600)
        return path

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)
        shutil.rmtree(self.state, ignore_errors=True)


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _accepts(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


class FtpServer(ServerFiles):
    def __init__(self, kind, *options, ipv6=False):
        """`options` go to the launcher as they stand, e.g. "--tls",
        "explicit", "--certificate", "self_signed"."""
        self.kind = kind
        self.restarted = None  # the server started again by restart()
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

    def restart(self, down_seconds):
        """Kills the server and every session it serves, as a crash or a
        restart by its operator does, and starts it again on the same port
        and files after `down_seconds` (for servers with a process per
        session: vsftpd, proftpd, pure-ftpd). Returns how many sessions were
        cut off."""
        children = _children_of_every_process()
        listeners = [pid for pid in children.get(self.proc.pid, []) if _command_line(pid)[0:1] != ["sleep"]]
        if self.restarted is not None:
            listeners.append(self.restarted.pid)
        command = _command_line(listeners[0])
        sessions = [pid for listener in listeners for pid in _descendants(children, listener)]
        for pid in sessions + listeners:
            _kill(pid)
        if self.restarted is not None:
            self.restarted.wait()
        time.sleep(down_seconds)
        self.restarted = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL)
        return len(sessions)

    def stop(self):
        if self.restarted is not None:
            _kill(self.restarted.pid)
            self.restarted.wait()
        stop_child(self.proc)


def _children_of_every_process():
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
    return children


def _descendants(children, pid):
    found, pending = [], list(children.get(pid, []))
    while pending:
        child = pending.pop()
        found.append(child)
        pending.extend(children.get(child, []))
    return found


def _command_line(pid):
    with open("/proc/%d/cmdline" % pid, "rb") as f:
        return [part.decode() for part in f.read().split(b"\0") if part]


def _kill(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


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


class SilentServer:
    """A port on loopback that answers no connection: its listener's queue is
    full, so the kernel drops every further handshake, as a route into
    nowhere or a firewall that swallows packets would."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(0)
        self.port = self.listener.getsockname()[1]
        self.fillers = []
        for _ in range(2):
            filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            filler.setblocking(False)
            filler.connect_ex(("127.0.0.1", self.port))
            self.fillers.append(filler)

    def stop(self):
        for s in self.fillers + [self.listener]:
            s.close()


class TwistedFtpServer(ServerFiles):
    """Twisted's FTP server (tests/support/twisted_ftp_server.py) on
    127.0.0.1, serving a fresh folder to one user."""

    SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "twisted_ftp_server.py")

    def __init__(self):
        self._folder = tempfile.TemporaryDirectory()
        # Debian's Twisted is importable only by Debian's own interpreter.
        self.proc = subprocess.Popen(["/usr/bin/python3", self.SCRIPT, self._folder.name], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().split()
        if len(line) != 4:
            self.proc.kill()
            raise RuntimeError("Twisted's FTP server did not start: %s" % self.proc.stderr.read())
        self.port, self.user, self.password, self.root = int(line[0]), line[1], line[2], line[3]

    def stop(self):
        stop_child(self.proc)
        self._folder.cleanup()
