"""selvaron --batch: the upload-only job run from a script, without any
display, against real servers (vsftpd, pyftpdlib) and the scripted server.
Every run here has DISPLAY and WAYLAND_DISPLAY unset."""
import hashlib
import os
import pty
import signal
import socket
import subprocess
import tempfile
import termios
import threading
import time
import unittest

import config
import scripted_ftp
from scripted_ftp import ScriptedFtpServer
from servers import FtpServer, SftpServer
from local_files import write_file

BINARY = os.environ.get("SELVARON_BINARY", "selvaron")
RUN_SECONDS = 120


def headless_env():
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    return env


class BatchRunMixin:
    # Options every run of the class is given, before its own.
    common_options = ()

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.dir = self.tmp.name

    def local(self, name, data):
        return write_file(self.dir, name, data)

    def write_config(self, entries, server, user, password="", name="site.cfg"):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(config.config(entries, server=server, user=user, password=password))
        return path

    def run_batch(self, cfg, *options, password=None, raw=False):
        """(exit code, stdout, stderr) of one run; the password, if given,
        goes in through --password-stdin. With `raw`, the output as bytes."""
        args = [BINARY, "--batch"] + list(self.common_options) + list(options)
        stdin = ""
        if password is not None:
            args.append("--password-stdin")
            stdin = password + "\n"
        args.append(cfg)
        proc = subprocess.run(args, input=stdin.encode() if raw else stdin, capture_output=True, text=not raw,
                              timeout=RUN_SECONDS, env=self.run_env(), cwd=self.dir)
        return proc.returncode, proc.stdout, proc.stderr

    def run_env(self):
        return headless_env()

    @staticmethod
    def lines(out, status):
        return [line for line in out.splitlines() if line.startswith(status + " ")]

    @staticmethod
    def pairs(log, first, second):
        """How often a log line starting with `first` is followed directly
        by one starting with `second` (the time stamps left off)."""
        lines = [line.split(" ", 2)[-1] for line in log.splitlines()]
        return sum(1 for before, after in zip(lines, lines[1:]) if before.startswith(first) and after.startswith(second))


class RealServerBatchMixin(BatchRunMixin):
    kind = None
    # How a server's refusal reads in a FAILED line.
    refusal = r": [45]\d\d "
    # The connection counts the parallel runs use.
    parallel_runs = ("1", "4")

    def setUp(self):
        super().setUp()
        self.server = FtpServer(self.kind)
        self.addCleanup(self.server.stop)
        self.address = "127.0.0.1:%d" % self.server.port

    def site(self, dirs=("/a", "/b", "/c"), per_dir=4, make_dirs=True):
        """Files of assorted sizes spread over `dirs`: entries and contents."""
        entries, contents = [], {}
        n = 0
        for d in dirs:
            if make_dirs:
                self.server.make_dir(d)
            for i in range(per_dir):
                size = [0, 1, 4096, 300 * 1024 + 7][(n + i) % 4]
                data = os.urandom(size)
                path = self.local("src%s/f%d.bin" % (d, i), data)
                entries.append((self.server.remote(d), path, 1))
                contents["%s/f%d.bin" % (d, i)] = data
            n += 1
        return entries, contents

    def refused_entry(self):
        """An entry every server refuses to store: a directory stands where
        the file would go (a folder without write permission would not do:
        pyftpdlib runs as root here)."""
        self.server.make_dir("/a/refused.txt")
        return (self.server.remote("/a"), self.local("src/refused.txt", b"no room"), 1)

    def assert_uploaded(self, contents):
        for path, data in contents.items():
            self.assertEqual(self.server.read(path), data, path)

    def test_clean_run_is_byte_exact_with_one_and_four_connections(self):
        entries, contents = self.site()
        cfg = self.write_config(entries, self.address, self.server.user)
        for parallel in self.parallel_runs:
            with self.subTest(parallel=parallel):
                for path in contents:
                    full = os.path.join(self.server.root, path.strip("/"))
                    if os.path.exists(full):
                        os.remove(full)
                code, out, err = self.run_batch(cfg, "--parallel", parallel, password=self.server.password)
                self.assertEqual(code, 0, out + err)
                self.assert_uploaded(contents)
                self.assertEqual(len(self.lines(out, "uploaded")), len(contents), out)
                self.assertIn("%d files" % len(contents), out.splitlines()[-1])
                self.assertIn(" 0 failed", out.splitlines()[-1])

    def test_one_refused_store_gives_exit_1_and_names_the_file(self):
        entries, contents = self.site(dirs=("/a", "/b"), per_dir=2)
        refused = self.refused_entry()
        entries.insert(1, refused)
        cfg = self.write_config(entries, self.address, self.server.user)
        code, out, err = self.run_batch(cfg, password=self.server.password)
        self.assertEqual(code, 1, out + err)
        failed = self.lines(out, "FAILED")
        self.assertEqual(len(failed), 1, out)
        self.assertIn("/a/refused.txt", failed[0])
        self.assertRegex(failed[0], self.refusal)  # the server's reply
        self.assert_uploaded(contents)

    def test_unmarked_entries_show_only_with_verbose_and_quiet_shows_only_failures(self):
        entries, contents = self.site(dirs=("/a",), per_dir=2)
        skipped = self.local("src/skip.txt", b"not marked")
        entries.append(("/a", skipped, 0))
        cfg = self.write_config(entries, self.address, self.server.user)
        code, out, _ = self.run_batch(cfg, password=self.server.password)
        self.assertEqual(code, 0)
        self.assertEqual(self.lines(out, "skipped"), [])
        code, out, _ = self.run_batch(cfg, "--verbose", password=self.server.password)
        self.assertEqual(code, 0)
        self.assertEqual(len(self.lines(out, "skipped")), 1, out)
        self.assertNotIn("skip.txt", self.server.files())
        code, out, err = self.run_batch(cfg, "--quiet", password=self.server.password)
        self.assertEqual((code, out), (0, ""), err)

    def test_only_changed_uploads_nothing_again_and_then_the_touched_file(self):
        entries, contents = self.site()
        cfg = self.write_config(entries, self.address, self.server.user)
        parallel = self.parallel_runs[-1]
        code, out, err = self.run_batch(cfg, "--only-changed", "--parallel", parallel, password=self.server.password)
        self.assertEqual(code, 0, out + err)
        self.assertEqual(len(self.lines(out, "uploaded")), len(contents), out)
        self.assert_uploaded(contents)

        code, out, err = self.run_batch(cfg, "--only-changed", "--parallel", parallel, password=self.server.password)
        self.assertEqual(code, 0, out + err)
        self.assertEqual(self.lines(out, "uploaded"), [], out)
        self.assertEqual(len(self.lines(out, "unchanged")), len(contents), out)

        touched = entries[5][1]
        data = os.urandom(os.path.getsize(touched))  # same size, new contents
        with open(touched, "wb") as f:
            f.write(data)
        later = time.time() + 120
        os.utime(touched, (later, later))
        code, out, err = self.run_batch(cfg, "--only-changed", password=self.server.password)
        self.assertEqual(code, 0, out + err)
        uploaded = self.lines(out, "uploaded")
        self.assertEqual(len(uploaded), 1, out)
        self.assertIn(touched, uploaded[0])
        self.assertEqual(self.server.read("/b/f1.bin"), data)

    def test_only_changed_uploads_a_same_size_older_version_put_back(self):
        path = self.local("page.html", os.urandom(5000))
        cfg = self.write_config([(self.server.remote("/"), path, 1)], self.address, self.server.user)
        code, out, err = self.run_batch(cfg, "--only-changed", password=self.server.password)
        self.assertEqual((code, len(self.lines(out, "uploaded"))), (0, 1), out + err)
        # Restored from a backup: same size, an older time kept (cp -p).
        older = os.urandom(5000)
        with open(path, "wb") as f:
            f.write(older)
        earlier = time.time() - 86400
        os.utime(path, (earlier, earlier))
        for status in ("uploaded", "unchanged"):
            code, out, err = self.run_batch(cfg, "--only-changed", password=self.server.password)
            self.assertEqual((code, len(self.lines(out, status))), (0, 1), out + err)
        self.assertEqual(self.server.read("/page.html"), older)

    def test_mkdir_creates_two_levels(self):
        data = os.urandom(5000)
        path = self.local("deep.bin", data)
        cfg = self.write_config([(self.server.remote("/new/deeper"), path, 1)], self.address, self.server.user)
        code, out, err = self.run_batch(cfg, password=self.server.password)
        self.assertEqual(code, 1, out + err)  # without --mkdir the directory is missing
        self.assertEqual(len(self.lines(out, "FAILED")), 1, out)
        code, out, err = self.run_batch(cfg, "--mkdir", password=self.server.password)
        self.assertEqual(code, 0, out + err)
        self.assertEqual(self.server.read("/new/deeper/deep.bin"), data)

    def test_dry_run_changes_nothing(self):
        entries, contents = self.site(dirs=("/a", "/b"), per_dir=2)
        before = self.server.files()
        cfg = self.write_config(entries, self.address, self.server.user)
        code, out, err = self.run_batch(cfg, "--dry-run", "--only-changed", "--mkdir", password=self.server.password)
        self.assertEqual(code, 0, out + err)
        self.assertEqual(len(self.lines(out, "would upload")), len(contents), out)
        self.assertEqual(self.server.files(), before)

    def test_password_never_shows_in_output(self):
        entries, _ = self.site(dirs=("/a",), per_dir=1)
        entries.append(self.refused_entry())
        # From standard input, and from the file's own password field.
        cfg = self.write_config(entries, self.address, self.server.user)
        code, out, err = self.run_batch(cfg, "--verbose", password=self.server.password)
        self.assertEqual(code, 1, out + err)
        self.assertNotIn(self.server.password, out + err)
        cfg = self.write_config(entries, self.address, self.server.user, password=self.server.password,
                                name="with-password.cfg")
        code, out, err = self.run_batch(cfg, "--verbose")
        self.assertEqual(code, 1, out + err)
        self.assertNotIn(self.server.password, out + err)
        # A wrong password: the run cannot start.
        code, out, err = self.run_batch(cfg, password="wrong-" + self.server.password)
        self.assertEqual(code, 2, out + err)
        self.assertNotIn(self.server.password, out + err)


class VsftpdBatchTest(RealServerBatchMixin, unittest.TestCase):
    kind = "vsftpd"

    def test_two_entries_for_one_server_path_never_go_up_at_once(self):
        first = os.urandom(6 * 1024 * 1024)
        last = os.urandom(700 * 1024)
        entries = [("/", self.local("one/index.html", first), 1), ("/", self.local("two/index.html", last), 1)]
        cfg = self.write_config(entries, self.address, self.server.user)
        code, out, err = self.run_batch(cfg, "--parallel", "2", password=self.server.password)
        self.assertEqual((code, len(self.lines(out, "uploaded"))), (0, 2), out + err)
        self.assertEqual(self.server.read("/index.html"), last)

    def restart_server_once(self, files_before, down_seconds):
        """Restarts the server as soon as `files_before` files have arrived;
        returns the thread and a list that gets the sessions cut off."""
        killed = []

        def watch():
            deadline = time.time() + RUN_SECONDS
            while time.time() < deadline:
                if len([f for f in self.server.files() if f.endswith(".bin")]) >= files_before:
                    killed.append(self.server.restart(down_seconds))
                    return
                time.sleep(0.002)

        thread = threading.Thread(target=watch, daemon=True)
        thread.start()
        return thread, killed

    def test_nightly_run_survives_a_server_restart_in_the_middle(self):
        entries, contents = self.site(dirs=("/a", "/b", "/c", "/d"), per_dir=30)
        cfg = self.write_config(entries, self.address, self.server.user)
        log = os.path.join(self.dir, "night.log")
        # Down for longer than the first pause: the first log-in again is
        # refused, the second one gets through.
        thread, killed = self.restart_server_once(files_before=12, down_seconds=1.5)
        code, out, err = self.run_batch(cfg, "--only-changed", "--atomic", "--parallel", "2", "--log", log,
                                        password=self.server.password)
        thread.join()
        self.assertGreater(killed and killed[0], 0, "the run ended before the server could be restarted")
        self.assertEqual(code, 0, out + err)
        self.assert_uploaded(contents)
        self.assertEqual([f for f in self.server.files() if "selvaron-part" in f], [])
        with open(log) as f:
            transcript = f.read()
        # Two log-ins, and at least one again after the restart, whatever
        # each connection was doing when it was cut.
        self.assertGreaterEqual(transcript.count("> USER"), 3, transcript)
        self.assertIn("#1 > STOR", transcript)
        self.assertIn("#2 > USER", transcript)
        self.assertNotIn(self.server.password, transcript)


class PipeliningBatchTest(BatchRunMixin, unittest.TestCase):
    """Pipelined stores against each real server, byte for byte: those that
    answer the next command while the data still arrives get no command
    ahead of a reply any more, but keep the early data."""

    def site(self, kind):
        """A started server of `kind`, the site's entries, its contents by
        server path and its configuration file."""
        server = FtpServer(kind)
        self.addCleanup(server.stop)
        contents, entries = {}, []
        for d in ("/a", "/b", "/c"):
            server.make_dir(d)
            for i in range(14 if d == "/a" else 13):
                data = os.urandom([0, 1, 4096, 70 * 1024 + 3][i % 4])
                entries.append((server.remote(d), self.local("%s%s/f%d.bin" % (kind, d, i), data), 1))
                contents["%s/f%d.bin" % (d, i)] = data
        cfg = self.write_config(entries, "127.0.0.1:%d" % server.port, server.user, name=kind + ".cfg")
        return server, entries, contents, cfg

    def upload(self, server, contents, cfg, *options):
        """Runs the upload and returns its output and log, once every file
        is on the server byte for byte."""
        log = os.path.join(self.dir, "run.log")
        open(log, "w").close()  # this run's lines alone
        code, out, err = self.run_batch(cfg, "--log", log, *options, password=server.password)
        self.assertEqual(code, 0, out + err)
        for path, data in contents.items():
            self.assertEqual(server.read(path), data, path)
        with open(log) as f:
            return out, f.read()

    def upload_site(self, kind, *options):
        server, entries, contents, cfg = self.site(kind)
        return self.upload(server, contents, cfg, *options)[1]

    @staticmethod
    def stores_with_passive_ahead(log):
        """Stores of any connection whose next PASV went out before their
        226 came (their 150 may come before or after it). Which connection
        takes how many files is the run's choice."""
        count, storing = 0, set()
        for line in (line.split(" ", 2)[-1] for line in log.splitlines()):
            connection, _, text = line.partition(" ")
            if text.startswith("> STOR"):
                storing.add(connection)
            elif connection in storing and (text.startswith("> PASV") or text.startswith("< 226")):
                count += text.startswith("> PASV")
                storing.discard(connection)
        return count

    def test_every_server_gets_every_file_with_pipelining(self):
        for kind in ("vsftpd", "proftpd", "pureftpd", "pyftpdlib"):
            for parallel in ("1", "2"):
                with self.subTest(kind=kind, parallel=parallel):
                    # What a server mishandles costs no retry.
                    log = self.upload_site(kind, "--parallel", parallel, "--retries", "0")
                    self.assertNotIn("one command at a time", log)
                    self.assertNotIn("PORT", log)
                    # vsftpd reads the next command only after the store:
                    # it keeps getting the PASV ahead.
                    if kind == "vsftpd":
                        self.assertGreater(self.stores_with_passive_ahead(log), 10)

    def test_questions_sent_together_pair_with_their_files(self):
        for kind in ("vsftpd", "proftpd", "pureftpd", "pyftpdlib"):
            with self.subTest(kind=kind):
                server, entries, contents, cfg = self.site(kind)
                # Each file a time of its own, which the server then keeps.
                for n, (_, local, _) in enumerate(entries):
                    os.utime(local, (time.time() - 3600 - 60 * n,) * 2)
                out, log = self.upload(server, contents, cfg, "--only-changed")
                # The next file's PASV right behind the time set for the
                # file before, on every server (MFMT, or MDTM with a time).
                self.assertGreater(self.pairs(log, ("#1 > MFMT", "#1 > MDTM 2"), "#1 > PASV"), 20, log)
                # Every fourth file changes but keeps its size; the
                # others' answers must not be taken for its own.
                touched = set()
                for n, ((_, local, _), path) in enumerate(zip(entries, list(contents))):
                    if n % 4 != 1:
                        continue
                    contents[path] = os.urandom(len(contents[path]))
                    self.local(os.path.relpath(local, self.dir), contents[path])
                    later = time.time() + 120
                    os.utime(local, (later, later))
                    touched.add(local)
                out, log = self.upload(server, contents, cfg, "--only-changed", "--retries", "0")
                uploaded = {line.split(" <- ")[-1] for line in self.lines(out, "uploaded")}
                self.assertEqual(uploaded, touched, out)
                self.assertEqual(len(self.lines(out, "unchanged")), len(entries) - len(touched), out)
                self.assertGreater(self.pairs(log, "#1 > MDTM", "#1 > MDTM"), 20, log)

    def test_no_pipelining_and_active_wait_for_every_reply(self):
        for option, data_command in (("--no-pipelining", "PASV"), ("--active", "PORT")):
            with self.subTest(option=option):
                log = self.upload_site("vsftpd", option)
                self.assertEqual(self.stores_with_passive_ahead(log), 0)
                # Each STOR only after the data connection's reply.
                lines = [line.split(" ", 2)[-1] for line in log.splitlines()]
                for before, line in zip(lines, lines[1:]):
                    if line.startswith("#1 > STOR"):
                        self.assertTrue(before.startswith("#1 < 2"), (before, line))
                self.assertIn("> " + data_command, log)


class PyftpdlibBatchTest(RealServerBatchMixin, unittest.TestCase):
    kind = "pyftpdlib"
    # With two or more sessions in active mode, pyftpdlib now and then leaves
    # a data connection that the client has already accepted unnoticed and
    # answers 421 after 30 s; one connection never meets it.
    parallel_runs = ("1",)


class SftpBatchTest(RealServerBatchMixin, unittest.TestCase):
    """The same runs against OpenSSH's sshd through sftp://, and what only
    SSH has: the host key. Each run has a home of its own, so no known
    hosts file of the machine's decides about the test server's key."""
    refusal = r": [A-Z][a-z ]+ \(\d+\)$"  # the SFTP status, named and numbered

    def setUp(self):
        BatchRunMixin.setUp(self)
        self.server = SftpServer()
        self.addCleanup(self.server.stop)
        self.address = "sftp://127.0.0.1:%d" % self.server.port
        self.common_options = ("--trust-fingerprint", self.server.fingerprint)
        self.home = os.path.join(self.dir, "home")
        os.makedirs(self.home)

    def run_env(self):
        env = headless_env()
        env["HOME"] = self.home
        env.pop("XDG_CONFIG_HOME", None)
        env.pop("SSH_AUTH_SOCK", None)
        return env

    def test_unknown_host_key_gives_exit_2_with_its_fingerprint_and_the_option(self):
        entries, _ = self.site(dirs=("/a",), per_dir=1)
        cfg = self.write_config(entries, self.address, self.server.user)
        self.common_options = ()
        code, out, err = self.run_batch(cfg, password=self.server.password)
        self.assertEqual(code, 2, out + err)
        self.assertIn("host key is not known", err)
        self.assertIn("--trust-fingerprint " + self.server.fingerprint, err)
        self.assertEqual(self.server.files(), [])

    def test_host_key_in_the_users_known_hosts_is_trusted_and_another_one_named_changed(self):
        entries, contents = self.site(dirs=("/a",), per_dir=2)
        cfg = self.write_config(entries, self.address, self.server.user)
        with open(self.server.host_key_public()) as f:
            key = f.read().split()
        other = subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", os.path.join(self.dir, "other")],
                               capture_output=True)
        self.assertEqual(other.returncode, 0, other.stderr)
        with open(os.path.join(self.dir, "other.pub")) as f:
            other_key = f.read().split()
        os.makedirs(os.path.join(self.home, ".ssh"))
        known_hosts = os.path.join(self.home, ".ssh", "known_hosts")
        self.common_options = ()
        for name, kept, code_wanted in (("changed", other_key, 2), ("known", key, 0)):
            with self.subTest(name):
                with open(known_hosts, "w") as f:
                    f.write("[127.0.0.1]:%d %s %s\n" % (self.server.port, kept[0], kept[1]))
                code, out, err = self.run_batch(cfg, password=self.server.password)
                self.assertEqual(code, code_wanted, out + err)
                if name == "changed":
                    self.assertIn("host key CHANGED", err)
                    self.assertEqual(self.server.files(), [])
        self.assert_uploaded(contents)

    def test_key_file_logs_in_without_any_password(self):
        os.makedirs(os.path.join(self.home, ".ssh"))
        key = os.path.join(self.home, ".ssh", "id_ed25519")
        made = subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], capture_output=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        self.server = SftpServer(authorized_keys=[key + ".pub"])
        self.addCleanup(self.server.stop)
        self.common_options = ("--trust-fingerprint", self.server.fingerprint)
        entries, contents = self.site(dirs=("/a",), per_dir=2)
        cfg = self.write_config(entries, "sftp://127.0.0.1:%d" % self.server.port, self.server.user)
        code, out, err = self.run_batch(cfg)
        self.assertEqual(code, 0, out + err)
        self.assert_uploaded(contents)

    def test_session_killed_in_the_middle_of_a_file_is_retried_and_the_file_arrives_whole(self):
        self.server.make_dir("/www")
        data = os.urandom(200 * 1024 * 1024)
        cfg = self.write_config([(self.server.remote("/www"), self.local("big.bin", data), 1)], self.address,
                                self.server.user)
        args = [BINARY, "--batch", "--atomic", "--password-stdin"] + list(self.common_options) + [cfg]
        proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True, env=self.run_env(), cwd=self.dir)
        proc.stdin.write(self.server.password + "\n")
        proc.stdin.close()
        proc.stdin = None  # given; communicate() has nothing more to send
        part = os.path.join(self.server.root, "www", ".big.bin.selvaron-part")
        deadline = time.monotonic() + RUN_SECONDS
        while time.monotonic() < deadline and not (os.path.exists(part) and os.path.getsize(part) > 1024 * 1024):
            time.sleep(0.005)
        self.assertGreater(self.server.kill_sessions(), 0)
        out, err = proc.communicate(timeout=RUN_SECONDS)
        self.assertEqual(proc.returncode, 0, out + err)
        self.assertEqual(len(self.lines(out, "retry")), 1, out + err)
        self.assertEqual(self.server.read("/www/big.bin"), data)
        self.assertEqual(self.server.files(), ["/www/big.bin"])

    def test_atomic_and_verify_publish_whole_files_under_their_names(self):
        entries, contents = self.site(dirs=("/a", "/b"), per_dir=4)
        cfg = self.write_config(entries, self.address, self.server.user)
        for run in range(2):  # the second run renames over the first run's files
            code, out, err = self.run_batch(cfg, "--atomic", "--verify", "--parallel", "2",
                                            password=self.server.password)
            self.assertEqual(code, 0, out + err)
            self.assert_uploaded(contents)
            self.assertEqual(self.server.files(), sorted(contents), run)


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class StartFailureTest(BatchRunMixin, unittest.TestCase):
    def test_unreachable_server_gives_exit_2(self):
        path = self.local("a.txt", b"a")
        cfg = self.write_config([("/", path, 1)], "127.0.0.1:%d" % closed_port(), "user")
        code, out, err = self.run_batch(cfg, password="secret-pw")
        self.assertEqual(code, 2, out + err)
        self.assertIn("cannot connect", err)
        self.assertNotIn("secret-pw", out + err)

    def test_invalid_port_gives_exit_2_naming_it(self):
        path = self.local("a.txt", b"a")
        for server in ("127.0.0.1:", "127.0.0.1:abc"):
            with self.subTest(server):
                cfg = self.write_config([("/", path, 1)], server, "user")
                code, out, err = self.run_batch(cfg, password="pw")
                self.assertEqual(code, 2, out + err)
                self.assertIn('invalid port in the server setting "%s"' % server, err)
                self.assertNotIn("cannot connect", err)

    def test_log_file_that_cannot_be_opened_gives_exit_2_before_connecting(self):
        path = self.local("a.txt", b"a")
        cfg = self.write_config([("/", path, 1)], "127.0.0.1:%d" % closed_port(), "user")
        code, out, err = self.run_batch(cfg, "--log", os.path.join(self.dir, "no", "such.log"), password="pw")
        self.assertEqual(code, 2, out + err)
        self.assertIn("cannot open the log file", err)
        self.assertNotIn("cannot connect", err)

    def test_missing_file_and_missing_password_give_exit_2_without_a_prompt(self):
        code, _, err = self.run_batch(os.path.join(self.dir, "none.cfg"), password="pw")
        self.assertEqual(code, 2)
        self.assertIn("Config-Datei nicht gefunden!", err)
        path = self.local("a.txt", b"a")
        cfg = self.write_config([("/", path, 1)], "127.0.0.1:%d" % closed_port(), "user")
        # No password in the file, none on standard input (the keyring is
        # empty or absent here): never asked for, the run cannot start.
        env = headless_env()
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent"
        proc = subprocess.run([BINARY, "--batch", cfg], input="", capture_output=True, text=True,
                              timeout=RUN_SECONDS, env=env)
        self.assertEqual(proc.returncode, 2, proc.stdout + proc.stderr)
        self.assertIn("no password", proc.stderr)

    def test_help_names_the_exit_codes_and_bad_options_give_2(self):
        proc = subprocess.run([BINARY, "--batch", "--help"], capture_output=True, text=True,
                              timeout=RUN_SECONDS, env=headless_env())
        self.assertEqual(proc.returncode, 0)
        for text in ("--parallel", "--only-changed", "--mkdir", "--dry-run", "--password-stdin", "--retries", "--atomic",
                     "--verify", "--log", "Exit codes"):
            self.assertIn(text, proc.stdout)
        for bad in (["--parallel", "9", "x.cfg"], ["--retries", "11", "x.cfg"], ["--log", "x.cfg"],
                    ["--bogus", "x.cfg"], []):
            proc = subprocess.run([BINARY, "--batch"] + bad, capture_output=True, text=True,
                                  timeout=RUN_SECONDS, env=headless_env())
            self.assertEqual(proc.returncode, 2, bad)


class HeadlessCommandLineTest(unittest.TestCase):
    """What the program answers without a display and before any window: a
    core dump or an abort shows as a negative exit code."""

    def test_help_version_and_unknown_options(self):
        cases = [
            (["--help"], 0, "stdout",
             r"(?s)selvaron FILE\.cfg .*selvaron --batch \[OPTIONS\] FILE\.cfg .*--trust-fingerprint"),
            (["--version"], 0, "stdout", r"\Aselvaron \d+\.\d+\.\d+\n\Z"),
            (["--bogus"], 2, "stderr", r"unknown option --bogus\nUsage: selvaron"),
            (["-style", "fusion"], 2, "stderr", r"unknown option -style\n"),
        ]
        for args, code, stream, pattern in cases:
            with self.subTest(args=args):
                proc = subprocess.run([BINARY] + args, capture_output=True, text=True, timeout=RUN_SECONDS,
                                      env=headless_env())
                self.assertEqual(proc.returncode, code, proc.stderr)
                self.assertRegex(getattr(proc, stream), pattern)


class TlsBatchTest(BatchRunMixin, unittest.TestCase):
    """ftpes:// to vsftpd presenting a self-signed certificate: nobody can be
    asked, so the run refuses it with exit 2 and prints the fingerprint and
    the option that trusts it; that option, or the fingerprint kept in the
    known hosts by the windows, lets the upload through."""

    def setUp(self):
        super().setUp()
        self.server = FtpServer("vsftpd", "--tls", "explicit", "--certificate", "self_signed")
        self.addCleanup(self.server.stop)
        os.environ["XDG_CONFIG_HOME"] = os.path.join(self.dir, "config")
        self.addCleanup(os.environ.pop, "XDG_CONFIG_HOME", None)
        self.data = os.urandom(70000)
        self.cfg = self.write_config([("/", self.local("page.html", self.data), 1)],
                                     "ftpes://127.0.0.1:%d" % self.server.port, self.server.user)
        self.fingerprint = "SHA256:" + self.server.fingerprint().replace(":", "").lower()

    def test_untrusted_certificate_gives_exit_2_with_its_fingerprint_and_the_option(self):
        code, out, err = self.run_batch(self.cfg, password=self.server.password)
        self.assertEqual(code, 2, err)
        self.assertIn("--trust-fingerprint " + self.fingerprint, err)
        self.assertNotIn("CHANGED", err)
        self.assertNotIn(self.server.password, out + err)
        self.assertEqual(self.server.files(), [])

        code, out, err = self.run_batch(self.cfg, "--trust-fingerprint", "SHA256:" + "0" * 64,
                                        password=self.server.password)
        self.assertEqual(code, 2, err)

        code, out, err = self.run_batch(self.cfg, "--trust-fingerprint", self.fingerprint,
                                        password=self.server.password)
        self.assertEqual(code, 0, err)
        self.assertEqual(self.server.read("/page.html"), self.data)

    def keep_in_known_hosts(self, fingerprint):
        folder = os.path.join(self.dir, "config", "selvaron")
        os.makedirs(folder, mode=0o700, exist_ok=True)
        with open(os.path.join(folder, "known_hosts"), "w") as f:
            f.write("127.0.0.1:%d %s\n" % (self.server.port, fingerprint))
        return folder

    def test_certificate_kept_in_the_known_hosts_is_trusted(self):
        folder = self.keep_in_known_hosts(self.fingerprint)
        code, out, err = self.run_batch(self.cfg, password=self.server.password)
        self.assertEqual(code, 0, err)
        self.assertNotIn("warning", err)
        self.assertEqual(self.server.read("/page.html"), self.data)

        # A folder others may write to could hold a fingerprint of theirs.
        os.chmod(folder, 0o770)
        code, out, err = self.run_batch(self.cfg, password=self.server.password)
        self.assertEqual(code, 0, err)
        self.assertIn("others may change the certificates trusted always", err)
        self.assertIn("selvaron:   " + folder + "\n", err)

    def test_only_changed_asks_about_many_files_at_once_over_tls(self):
        entries = [("/", self.local("f%d.bin" % i, os.urandom(100 + i)), 1) for i in range(6)]
        cfg = self.write_config(entries, "ftpes://127.0.0.1:%d" % self.server.port, self.server.user, name="six.cfg")
        log = os.path.join(self.dir, "tls.log")
        for status in ("uploaded", "unchanged"):
            code, out, err = self.run_batch(cfg, "--only-changed", "--trust-fingerprint", self.fingerprint,
                                            "--log", log, password=self.server.password)
            self.assertEqual((code, len(self.lines(out, status))), (0, 6), out + err)
        with open(log) as f:
            log = f.read()
        self.assertEqual(self.pairs(log, "#1 > MDTM", "#1 > MDTM"), 5, log)

    def test_changed_certificate_is_named_as_a_change_with_both_fingerprints(self):
        kept = "SHA256:" + "ab" * 32
        self.keep_in_known_hosts(kept)
        code, out, err = self.run_batch(self.cfg, password=self.server.password)
        self.assertEqual(code, 2, err)
        self.assertIn("certificate CHANGED", err)
        self.assertIn("kept fingerprint:      " + kept, err)
        self.assertIn("presented fingerprint: " + self.fingerprint, err)
        self.assertIn("check with the server's operator", err)
        self.assertIn("--trust-fingerprint " + self.fingerprint, err)
        self.assertEqual(self.server.files(), [])


class ScriptedServerBatchTest(BatchRunMixin, unittest.TestCase):
    def start(self, replies=None, concurrent=False):
        self.server = ScriptedFtpServer(replies, concurrent=concurrent)
        self.addCleanup(self.server.stop)
        return "127.0.0.1:%d" % self.server.port

    def test_commands_with_one_connection_are_the_upload_runs_less_the_repeated_cwd(self):
        address = self.start()
        entries = [("/a", self.local("1.txt", b"1"), 1), ("/a", self.local("2.txt", b"2"), 1),
                   ("/b", self.local("3.txt", b"3"), 1), ("/b", self.local("4.txt", b"4"), 1)]
        cfg = self.write_config(entries, address, "user")
        code, out, err = self.run_batch(cfg, "--active", password="pw")
        self.assertEqual(code, 0, out + err)
        self.server.wait_for_hang_up()
        self.assertEqual(self.server.verbs(),
                         ["USER", "PASS", "TYPE", "CWD", "PORT", "STOR", "PORT", "STOR",
                          "CWD", "PORT", "STOR", "PORT", "STOR", "QUIT"])

    def test_passive_pipelined_commands_by_default(self):
        address = self.start()
        entries = [("/a", self.local("1.txt", b"1"), 1), ("/a", self.local("2.txt", b"2"), 1),
                   ("/b", self.local("3.txt", b"3"), 1)]
        cfg = self.write_config(entries, address, "user")
        code, out, err = self.run_batch(cfg, password="pw")
        self.assertEqual(code, 0, out + err)
        self.server.wait_for_hang_up()
        # TYPE goes with a PWD, and a NOOP follows: the server answers two
        # commands sent together in order. The second file's PASV goes out
        # ahead of the first one's 226; the last file's in another directory
        # does not.
        self.assertEqual(self.server.verbs(),
                         ["USER", "PASS", "TYPE", "PWD", "NOOP", "CWD", "PASV", "STOR", "PASV", "STOR",
                          "CWD", "PASV", "STOR", "QUIT"])
        self.assertEqual(self.server.files(), {"/a/1.txt": b"1", "/a/2.txt": b"2", "/b/3.txt": b"3"})

    def test_server_refusing_early_data_gets_one_command_at_a_time_and_every_file(self):
        address = self.start({"STOR": scripted_ftp.store_refusing_early_data})
        contents = {"/a/%d.bin" % i: os.urandom(1000 * i + 1) for i in range(4)}
        entries = [("/a", self.local("%d.bin" % i, contents["/a/%d.bin" % i]), 1) for i in range(4)]
        cfg = self.write_config(entries, address, "user")
        log = os.path.join(self.dir, "run.log")
        # No retries: the fall-back's second store is no retry.
        code, out, err = self.run_batch(cfg, "--retries", "0", "--log", log, password="pw")
        self.assertEqual(code, 0, out + err)
        self.assertEqual(self.server.files(), contents)
        self.assertEqual(self.lines(out, "retry"), [])
        self.assertEqual(self.server.verbs().count("STOR"), 5)
        with open(log) as f:
            self.assertIn("one command at a time from now on", f.read())

    def test_server_without_size_and_mdtm_gets_every_file(self):
        address = self.start({"SIZE": scripted_ftp.UNKNOWN_REPLY, "MDTM": scripted_ftp.UNKNOWN_REPLY})
        entries = [("/a", self.local("%d.txt" % i, b"x" * i), 1) for i in range(4)]
        cfg = self.write_config(entries, address, "user")
        for _ in range(2):
            code, out, err = self.run_batch(cfg, "--only-changed", password="pw")
            self.assertEqual(code, 0, out + err)
            self.assertEqual(len(self.lines(out, "uploaded")), 4, out)
        self.assertEqual(len(self.server.files()), 4)

    def test_questions_answered_out_of_step_are_asked_one_at_a_time_on_a_new_connection(self):
        # 250 answers neither SIZE nor MDTM: it belongs to some other command.
        address = self.start({"SIZE": scripted_ftp.size, "MDTM": b"250 Done\r\n"})
        entries = [("/a", self.local("%d.txt" % i, b"x" * i), 1) for i in range(4)]
        for i in range(4):
            self.server.keep_file("/a/%d.txt" % i, b"y" * i)
        cfg = self.write_config(entries, address, "user")
        code, out, err = self.run_batch(cfg, "--only-changed", "--retries", "0", password="pw")
        self.assertEqual(code, 0, out + err)
        self.assertIn("out of step; one at a time from now on", err)
        self.assertEqual(len(self.lines(out, "uploaded")), 4, out)
        self.assertEqual(self.server.files(), {"/a/%d.txt" % i: b"x" * i for i in range(4)})
        verbs = self.server.verbs()
        self.assertEqual(verbs.count("USER"), 2)
        # Alone, each file's questions come right before its own store.
        second = verbs[verbs.index("USER", 1):]
        after_size = [second[i + 1:i + 3] for i, verb in enumerate(second) if verb == "SIZE"]
        self.assertEqual(after_size, [["MDTM", "PASV"]] * 4, second)

    def test_connection_lost_in_a_parallel_run_is_opened_again_and_the_file_retried(self):
        store, hang_up = scripted_ftp.store, scripted_ftp.hang_up
        address = self.start({"STOR": [store, store, store, hang_up]}, concurrent=True)
        entries = [("/d%d" % (i % 3), self.local("f%d.txt" % i, b"%d" % i * 100), 1) for i in range(12)]
        cfg = self.write_config(entries, address, "user")
        code, out, err = self.run_batch(cfg, "--parallel", "3", password="pw")
        self.assertEqual(code, 0, out + err)
        self.assertEqual(len(self.lines(out, "retry")), 1, out)
        self.assertIn("attempt 2 of 4", self.lines(out, "retry")[0])
        self.assertEqual(len(self.lines(out, "uploaded")), 12, out)
        self.assertEqual(len(self.server.files()), 12)

        # Without retries the file fails, and the others still go up.
        address = self.start({"STOR": [store, store, store, hang_up]}, concurrent=True)
        cfg = self.write_config(entries, address, "user")
        code, out, err = self.run_batch(cfg, "--parallel", "3", "--retries", "0", password="pw")
        self.assertEqual(code, 1, out + err)
        self.assertEqual((len(self.lines(out, "FAILED")), len(self.lines(out, "uploaded"))), (1, 11), out)

    def test_connection_dropped_at_log_in_leaves_its_entries_to_the_other(self):
        address = self.start({"PASS": [scripted_ftp.hang_up]}, concurrent=True)
        entries = [("/", self.local("f%d.txt" % i, b"x" * i), 1) for i in range(6)]
        cfg = self.write_config(entries, address, "user")
        code, out, err = self.run_batch(cfg, "--parallel", "2", "--retries", "0", password="pw")
        self.assertEqual(code, 0, out + err)
        self.assertEqual(len(self.lines(out, "uploaded")), 6, out)
        self.assertIn("connection", err)

    def test_cut_off_store_resumes_with_rest_or_starts_again_without(self):
        data = os.urandom(300000)
        cfg_entries = [("/", self.local("big.bin", data), 1)]
        # After the cut: the server's size, then the rest from there, or,
        # where REST is refused, the whole file again.
        cases = ((scripted_ftp.rest, ["SIZE", "PORT", "REST", "STOR", "QUIT"]),
                 (scripted_ftp.UNKNOWN_REPLY, ["SIZE", "PORT", "REST", "PORT", "STOR", "QUIT"]))
        for rest, after_cut in cases:
            with self.subTest(after_cut=after_cut):
                address = self.start({"STOR": [scripted_ftp.cut_off_store(100000)], "SIZE": scripted_ftp.size,
                                      "REST": rest})
                cfg = self.write_config(cfg_entries, address, "user")
                code, out, err = self.run_batch(cfg, "--active", password="pw")
                self.assertEqual(code, 0, out + err)
                self.assertEqual(self.server.files()["/big.bin"], data)
                self.server.wait_for_hang_up()
                verbs = self.server.verbs()
                self.assertEqual(verbs[verbs.index("SIZE"):], after_cut)
                self.assertIn("REST 100000", self.server.transcript())

    def test_atomic_keeps_the_old_file_until_the_new_one_is_whole(self):
        old = b"the old page"
        data = os.urandom(200000)
        cfg_entries = [("/", self.local("page.html", data), 1)]
        # Cut off, no retries: the old file stays, the partial one goes.
        address = self.start({"STOR": [scripted_ftp.cut_off_store(50000)]})
        self.server.keep_file("/page.html", old)
        cfg = self.write_config(cfg_entries, address, "user")
        code, out, err = self.run_batch(cfg, "--atomic", "--retries", "0", password="pw")
        self.assertEqual(code, 1, out + err)
        self.assertEqual(self.server.files(), {"/page.html": old})
        # A server that will not rename over a file: the old one goes just
        # before the rename.
        address = self.start({"RNTO": scripted_ftp.rename_to_free_name_only})
        self.server.keep_file("/page.html", old)
        cfg = self.write_config(cfg_entries, address, "user")
        code, out, err = self.run_batch(cfg, "--atomic", password="pw")
        self.assertEqual(code, 0, out + err)
        self.assertEqual(self.server.files(), {"/page.html": data})
        verbs = self.server.verbs()
        self.assertEqual(verbs[verbs.index("STOR"):], ["STOR", "RNFR", "RNTO", "DELE", "RNFR", "RNTO", "QUIT"])
        self.assertIn("STOR .page.html.selvaron-part", self.server.transcript())

    def test_verify_fails_a_file_whose_size_or_hash_on_the_server_differs(self):
        data = b"the page as it is here\n" * 1000
        digest = hashlib.sha256(data).hexdigest()
        feat = b"211-Features:\r\n XSHA256\r\n REST STREAM\r\n211 End\r\n"
        # name, SIZE reply, XSHA256 reply, exit code, XSHA256 asked
        cases = [
            ("size right, hash right", b"213 %d\r\n" % len(data), b"213 " + digest.encode() + b"\r\n", 0, 1),
            ("size short", b"213 %d\r\n" % (len(data) - 1), b"213 " + digest.encode() + b"\r\n", 1, 0),
            ("hash differs", b"213 %d\r\n" % len(data), b"213 " + b"0" * 64 + b"\r\n", 1, 2),
        ]
        for name, size_reply, hash_reply, exit_code, hash_asked in cases:
            with self.subTest(name):
                address = self.start({"FEAT": feat, "SIZE": size_reply, "XSHA256": hash_reply})
                cfg = self.write_config([("/", self.local("page.html", data), 1)], address, "user")
                code, out, err = self.run_batch(cfg, "--verify", "--retries", "1", password="pw")
                self.assertEqual(code, exit_code, out + err)
                self.assertEqual(len(self.lines(out, "retry")), exit_code, out)
                self.assertEqual(self.server.verbs().count("XSHA256"), hash_asked)

    def test_an_endless_status_listing_counts_as_none(self):
        def endless_listing(session, argument):
            line = b"-rw-r--r--    1 ftp      ftp          4096 Dec 15 12:00 file%06d.bin\r\n"
            session.send(b"213-Status follows:\r\n" + b"".join(line % i for i in range(25000)) + b"213 End\r\n")

        address = self.start({"STAT": endless_listing, "SIZE": b"213 1\r\n"})
        cfg = self.write_config([("/", self.local("a.txt", b"a"), 1)], address, "user")
        code, out, err = self.run_batch(cfg, "--only-changed", password="pw")
        self.assertEqual(code, 0, out + err)
        verbs = self.server.verbs()
        self.assertIn("SIZE", verbs[verbs.index("STAT"):])

    # Reply text that would clear the line and write a FAILED of its own, set
    # the window title, and start a colour with the C1 CSI in both its forms.
    HOSTILE = b"\x1b[2K\rFAILED /nothing \x1b]0;owned\x07 \xc2\x9b31m \x9b31m \x7f"

    def assert_terminal_safe(self, data):
        text = data.decode("utf-8")  # a lone C1 byte is no UTF-8
        for c in text:
            self.assertFalse((ord(c) < 0x20 and c != "\n") or 0x7f <= ord(c) <= 0x9f, repr(text))

    def test_server_text_and_file_names_reach_the_terminal_escaped(self):
        def late_refusal(session, argument):
            # The other connection's log-in is through long before: this one
            # is told as one connection failing, not as the run's failure.
            time.sleep(0.5)
            session.send(b"530 " + self.HOSTILE + b"\r\n")

        hostile_name = os.path.join(self.dir, "\x1b]0;name\x07.txt")  # never written: cannot be read
        cases = {
            "refused store": ({"STOR": b"553 " + self.HOSTILE + b"\r\n"}, False, 1),
            "refused log-in": ({"PASS": b"530 " + self.HOSTILE + b"\r\n"}, False, 2),
            "one connection of two refused": ({"PASS": [b"230 Logged in\r\n", late_refusal]}, True, 1),
        }
        for name, (replies, concurrent, expected_code) in cases.items():
            with self.subTest(name):
                address = self.start(replies, concurrent=concurrent)
                entries = [("/a", self.local("page.html", b"x"), 1), ("/a", hostile_name, 1)]
                cfg = self.write_config(entries, address, "user")
                code, out, err = self.run_batch(cfg, "--parallel", "2", password="pw", raw=True)
                self.assertEqual(code, expected_code, out + err)
                self.assert_terminal_safe(out + err)
                self.assertIn(b"\\x1b]0;owned\\x07", out + err)
                if expected_code == 1:
                    self.assertIn(b"FAILED /a/\\x1b]0;name\\x07.txt <- ", out)

    def test_password_stdin_is_bounded_and_not_echoed_on_a_terminal(self):
        address = self.start({"PASS": b"530 Login incorrect\r\n"})
        cfg = self.write_config([("/a", self.local("page.html", b"x"), 1)], address, "user")
        code, out, err = self.run_batch(cfg, password="p" * 256)
        self.assertEqual(code, 2, err)
        self.assertIn("longer than 255 bytes", err)
        code, out, err = self.run_batch(cfg, password="p" * 255)
        self.assertEqual(code, 2, err)
        self.assertIn("PASS " + "p" * 255, self.server.transcript())

        master, terminal = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, terminal)

        def start_on_the_terminal():
            proc = subprocess.Popen([BINARY, "--batch", "--password-stdin", cfg], stdin=terminal,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=headless_env(), cwd=self.dir)
            self.addCleanup(proc.wait)
            self.addCleanup(proc.kill)
            # The echo would happen as the bytes arrive: they go in once it is off.
            deadline = time.monotonic() + RUN_SECONDS
            while termios.tcgetattr(terminal)[3] & termios.ECHO:
                self.assertIsNone(proc.poll(), "ended before reading the password")
                self.assertLess(time.monotonic(), deadline, "the echo stayed on")
                time.sleep(0.01)
            return proc

        proc = start_on_the_terminal()
        os.write(master, b"typed-secret\n")
        out, err = proc.communicate(timeout=RUN_SECONDS)
        self.assertEqual(proc.returncode, 2, err)
        self.assertIn("PASS typed-secret", self.server.transcript())
        os.set_blocking(master, False)
        try:
            shown = os.read(master, 4096)
        except BlockingIOError:
            shown = b""
        self.assertNotIn(b"typed-secret", shown)
        self.assertTrue(termios.tcgetattr(terminal)[3] & termios.ECHO, "the echo was not given back")

        # Interrupted while the line is typed: the echo comes back all the same.
        proc = start_on_the_terminal()
        proc.send_signal(signal.SIGINT)
        proc.communicate(timeout=RUN_SECONDS)
        self.assertEqual(proc.returncode, -signal.SIGINT)
        self.assertTrue(termios.tcgetattr(terminal)[3] & termios.ECHO, "the echo was not given back")

if __name__ == "__main__":
    unittest.main()
