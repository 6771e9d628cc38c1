"""selvaron --batch: the upload-only job run from a script, without any
display, against real servers (vsftpd, pyftpdlib) and the scripted server.
Every run here has DISPLAY and WAYLAND_DISPLAY unset."""
import hashlib
import os
import pty
import re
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
from servers import FtpServer, ProftpdSftpServer, SftpServer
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

    def test_atomic_moves_no_directory_of_the_files_name_aside(self):
        self.server.make_dir("/a")  # the temporary file may go there
        refused = self.refused_entry()
        with open(os.path.join(self.server.root, "a", "refused.txt", "inside.txt"), "wb") as f:
            f.write(b"kept")
        cfg = self.write_config([refused], self.address, self.server.user)
        code, out, err = self.run_batch(cfg, "--atomic", password=self.server.password)
        self.assertEqual(code, 1, out + err)
        self.assertIn("holds no file there to move aside", out)
        self.assertEqual(self.server.files(), ["/a/refused.txt/inside.txt"])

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

    def test_plain_run_leaves_times_that_only_changed_takes_as_unchanged(self):
        entries, contents = self.site()
        for _, local, _ in entries:
            os.utime(local, (time.time() - 7200,) * 2)
        cfg = self.write_config(entries, self.address, self.server.user)
        parallel = self.parallel_runs[-1]
        code, out, err = self.run_batch(cfg, "--parallel", parallel, password=self.server.password)
        self.assertEqual((code, len(self.lines(out, "uploaded"))), (0, len(contents)), out + err)
        code, out, err = self.run_batch(cfg, "--only-changed", "--parallel", parallel, password=self.server.password)
        self.assertEqual(code, 0, out + err)
        self.assertEqual(self.lines(out, "uploaded"), [], out)
        self.assertEqual(len(self.lines(out, "unchanged")), len(contents), out)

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
                # Once the first time set is read back, the files' times are
                # set many at once, on every server (MFMT, or MDTM with a
                # time).
                time_set = ("#1 > MFMT", "#1 > MDTM 2")
                self.assertGreater(self.pairs(log, time_set, time_set), 20, log)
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
                # Many at once as MLST, whose answers name their file, or,
                # where it is unknown (vsftpd), as SIZE and MDTM paired by
                # place on a server known to answer in order.
                if kind == "vsftpd":
                    self.assertGreater(self.pairs(log, "#1 > SIZE", "#1 > MDTM"), 20, log)
                    self.assertGreater(self.pairs(log, "#1 > MDTM", "#1 > SIZE"), 20, log)
                else:
                    self.assertGreater(self.pairs(log, "#1 > MLST", "#1 > MLST"), 20, log)

    def test_answers_a_server_shuffles_never_pass_for_another_files(self):
        # ftp-srv works on commands that come in separate segments at the
        # same time, and answers each as soon as it is done.
        server = FtpServer("ftpsrv")
        self.addCleanup(server.stop)
        server.make_dir("/s")
        entries, contents = [], {}
        for i in range(32):
            contents["/s/f%02d.bin" % i] = os.urandom(2048)
            entries.append((server.remote("/s"), self.local("ftpsrv/f%02d.bin" % i, contents["/s/f%02d.bin" % i]), 1))
        cfg = self.write_config(entries, "127.0.0.1:%d" % server.port, server.user, name="ftpsrv.cfg")
        self.upload(server, contents, cfg, "--only-changed")
        for round_ in range(3):
            # An interrupted run: half the files changed in place after the
            # upload, the other half's server copies sent after the change
            # (this server keeps its own times).
            now = time.time()
            changed = set()
            for n, ((_, local, _), path) in enumerate(zip(entries, sorted(contents))):
                if n % 2 == round_ % 2:
                    contents[path] = os.urandom(2048)
                    self.local(os.path.relpath(local, self.dir), contents[path])
                    # Newer than the server copy's time of the round before
                    # by more than a second, however quickly the rounds run.
                    os.utime(local, (now + 60 * (round_ + 1) + 30,) * 2)
                    changed.add(local)
                else:
                    os.utime(os.path.join(server.root, path.strip("/")), (now + 60 * (round_ + 2),) * 2)
            out, log = self.upload(server, contents, cfg, "--only-changed")
            uploaded = {line.split(" <- ")[-1] for line in self.lines(out, "uploaded")}
            self.assertEqual(uploaded, changed, out)
            self.assertEqual(len(self.lines(out, "unchanged")), 16, out)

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

    def test_atomic_never_loses_the_old_file_where_renames_are_limited(self):
        """Shared hosting often lets an account store and delete, but not
        rename, or not rename over an existing file."""
        old = b"the page as it was\n"
        data = os.urandom(5000)
        # the server's renames, exit code, the page after, in the FAILED line
        cases = [("none", 1, old, "refuses to rename the upload over the old file (550"),
                 ("to-free-names", 0, data, None),
                 ("to-free-names-not-temporary", 1, old, "the old file is back in place")]
        for renames, code_wanted, page, why in cases:
            with self.subTest(renames):
                server = FtpServer("pyftpdlib", "--renames", renames)
                self.addCleanup(server.stop)
                with open(os.path.join(server.make_dir("/www"), "page.html"), "wb") as f:
                    f.write(old)
                cfg = self.write_config([("/www", self.local("page.html", data), 1)], "127.0.0.1:%d" % server.port,
                                        server.user)
                code, out, err = self.run_batch(cfg, "--atomic", password=server.password)
                self.assertEqual(code, code_wanted, out + err)
                self.assertEqual(server.read("/www/page.html"), page)
                # Neither the upload's temporary file nor the old file aside.
                self.assertEqual(server.files(), ["/www/page.html"])
                if why:
                    self.assertEqual(len(self.lines(out, "FAILED")), 1, out + err)
                    self.assertIn(why, out)

    def test_two_runs_at_once_for_one_file_each_publish_a_whole_file(self):
        server = FtpServer("pyftpdlib", "--read-limit", "65536")
        self.addCleanup(server.stop)
        www = server.make_dir("/www")
        versions = [os.urandom(256 * 1024), os.urandom(256 * 1024)]
        runs = []
        for n, data in enumerate(versions):
            cfg = self.write_config([("/www", self.local("%d/big.bin" % n, data), 1)], "127.0.0.1:%d" % server.port,
                                    server.user, name="%d.cfg" % n)
            runs.append(subprocess.Popen([BINARY, "--batch", "--atomic", "--password-stdin", cfg],
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                         text=True, env=self.run_env(), cwd=self.dir))
            runs[-1].stdin.write(server.password + "\n")
            runs[-1].stdin.close()
            runs[-1].stdin = None
            # The second run starts while the first one's upload is under way.
            deadline = time.monotonic() + RUN_SECONDS
            while n == 0 and time.monotonic() < deadline and not any(
                    name.endswith(".selvaron-part") and os.path.getsize(os.path.join(www, name)) > 0
                    for name in os.listdir(www)):
                time.sleep(0.005)
        for run in runs:
            out, err = run.communicate(timeout=RUN_SECONDS)
            self.assertEqual(run.returncode, 0, out + err)
        self.assertIn(server.read("/www/big.bin"), versions)
        self.assertEqual(server.files(), ["/www/big.bin"])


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

    def users_known_hosts(self, line):
        folder = os.path.join(self.home, ".ssh")
        os.makedirs(folder, mode=0o700, exist_ok=True)
        path = os.path.join(folder, "known_hosts")
        with open(path, "w") as f:
            f.write(line + "\n")
        return path

    def test_known_hosts_others_may_change_are_named_before_a_known_key_passes(self):
        entries, contents = self.site(dirs=("/a",), per_dir=1)
        cfg = self.write_config(entries, self.address, self.server.user)
        with open(self.server.host_key_public()) as f:
            key = " ".join(f.read().split()[:2])
        known_hosts = self.users_known_hosts("[127.0.0.1]:%d %s" % (self.server.port, key))
        os.chmod(known_hosts, 0o666)
        self.common_options = ()
        code, out, err = self.run_batch(cfg, password=self.server.password)
        self.assertEqual(code, 0, out + err)
        self.assertIn("others may change the SSH host keys trusted", err)
        self.assertIn("selvaron:   " + known_hosts + "\n", err)
        self.assert_uploaded(contents)

    def test_revoked_host_key_is_refused_even_when_named_on_the_command_line(self):
        entries, _ = self.site(dirs=("/a",), per_dir=1)
        cfg = self.write_config(entries, self.address, self.server.user)
        with open(self.server.host_key_public()) as f:
            key = " ".join(f.read().split()[:2])
        self.users_known_hosts("@revoked * " + key)
        code, out, err = self.run_batch(cfg, password=self.server.password)
        self.assertEqual(code, 2, out + err)
        self.assertIn("REVOKED", err)
        self.assertEqual(self.server.files(), [])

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
        www = os.path.join(self.server.root, "www")
        deadline = time.monotonic() + RUN_SECONDS
        while time.monotonic() < deadline and not any(
                name.endswith(".selvaron-part") and os.path.getsize(os.path.join(www, name)) > 1024 * 1024
                for name in os.listdir(www)):
            time.sleep(0.005)
        self.assertGreater(self.server.kill_sessions(), 0)
        out, err = proc.communicate(timeout=RUN_SECONDS)
        self.assertEqual(proc.returncode, 0, out + err)
        self.assertEqual(len(self.lines(out, "retry")), 1, out + err)
        self.assertEqual(self.server.read("/www/big.bin"), data)
        self.assertEqual(self.server.files(), ["/www/big.bin"])

    def test_session_killed_while_files_go_up_together_sends_again_each_file_not_stored_whole(self):
        """After the first file, the files of a directory go up in one
        request. A session that dies in the middle of them costs the files
        not stored whole yet, each sent again; none of them passes for
        uploaded before the server holds it whole."""
        self.server.make_dir("/www")
        sizes = [1, 65536, 65537, 7 * 1024 * 1024, 65538, 65539]
        contents = {"/www/f%d.bin" % i: os.urandom(size) for i, size in enumerate(sizes)}
        entries = [(self.server.remote("/www"), self.local(path.split("/")[-1], data), 1)
                   for path, data in contents.items()]
        cfg = self.write_config(entries, self.address, self.server.user)
        log = os.path.join(self.dir, "run.log")
        args = [BINARY, "--batch", "--log", log, "--password-stdin"] + list(self.common_options) + [cfg]
        proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True, env=self.run_env(), cwd=self.dir)
        proc.stdin.write(self.server.password + "\n")
        proc.stdin.close()
        proc.stdin = None  # given; communicate() has nothing more to send
        big = os.path.join(self.server.root, "www", "f3.bin")
        deadline = time.monotonic() + RUN_SECONDS
        while time.monotonic() < deadline and not (os.path.exists(big) and 0 < os.path.getsize(big) < sizes[3]):
            time.sleep(0.0005)
        # Stopped first, so that nothing more of the request arrives.
        self.assertGreater(self.server.pause_sessions(), 0)
        self.server.kill_sessions()
        out, err = proc.communicate(timeout=RUN_SECONDS)
        self.assertEqual(proc.returncode, 0, out + err)
        with open(log) as f:
            self.assertIn("> put 5 files", f.read())
        retried = [line.split(" <- ")[0].split()[-1] for line in self.lines(out, "retry")]
        self.assertIn("/www/f3.bin", [path[len(self.server.root):] for path in retried], out)
        self.assertGreater(len(retried), 1, out)
        self.assertEqual(len(self.lines(out, "uploaded")), len(contents), out)
        self.assert_uploaded(contents)

    def test_files_get_the_local_mode_and_atomic_keeps_the_old_files_mode(self):
        """As OpenSSH's sftp puts them: nobody may read on the server what
        only its owner could read before."""
        self.server.make_dir("/a")
        with open(os.path.join(self.server.root, "a", "kept.txt"), "wb") as f:
            f.write(b"old")
        os.chmod(os.path.join(self.server.root, "a", "kept.txt"), 0o600)
        entries = []
        for name, mode in (("private.txt", 0o600), ("kept.txt", 0o644), ("script.sh", 0o755)):
            path = self.local("src/" + name, name.encode())
            os.chmod(path, mode)
            entries.append((self.server.remote("/a"), path, 1))
        cfg = self.write_config(entries, self.address, self.server.user)
        for options, wanted in ((("--atomic",), {"private.txt": 0o600, "kept.txt": 0o600, "script.sh": 0o755}),
                                ((), {"private.txt": 0o600, "kept.txt": 0o600, "script.sh": 0o755})):
            with self.subTest(options=options):
                code, out, err = self.run_batch(cfg, *options, password=self.server.password)
                self.assertEqual(code, 0, out + err)
                modes = {name: os.stat(os.path.join(self.server.root, "a", name)).st_mode & 0o777 for name in wanted}
                self.assertEqual(modes, wanted)
                self.assertEqual(self.server.read("/a/kept.txt"), b"kept.txt")
                for name in ("private.txt", "script.sh"):
                    os.remove(os.path.join(self.server.root, "a", name))

    def test_atomic_and_verify_publish_whole_files_under_their_names(self):
        entries, contents = self.site(dirs=("/a", "/b"), per_dir=4)
        cfg = self.write_config(entries, self.address, self.server.user)
        for run in range(2):  # the second run renames over the first run's files
            code, out, err = self.run_batch(cfg, "--atomic", "--verify", "--parallel", "2",
                                            password=self.server.password)
            self.assertEqual(code, 0, out + err)
            for line in self.lines(out, "uploaded"):
                self.assertTrue(line.endswith(": size verified: the server offers no hash"), line)
            self.assert_uploaded(contents)
            self.assertEqual(self.server.files(), sorted(contents), run)


class ProftpdSftpBatchTest(BatchRunMixin, unittest.TestCase):
    """proftpd's SFTP server, set up as its operators may: one channel per
    session, so the whole session is that one SFTP channel; without
    OpenSSH's posix-rename; or with renames refused as well."""

    def test_atomic_publishes_on_one_channel_and_never_loses_the_old_file(self):
        old = b"the old page"
        contents = {"/www/page.html": os.urandom(3000), "/www/new.html": os.urandom(70000)}
        no_renames = ("SFTPExtensions -posixRename", "<Limit RNFR RNTO>", "DenyAll", "</Limit>")
        # settings, exit code, the page after
        cases = [(("SFTPMaxChannels 1",), 0, contents["/www/page.html"]),
                 # A plain rename, refused over the old file: it goes aside.
                 (("SFTPExtensions -posixRename",), 0, contents["/www/page.html"]),
                 (no_renames, 1, old)]
        for settings, code_wanted, page in cases:
            with self.subTest(settings=settings):
                server = ProftpdSftpServer(*settings)
                self.addCleanup(server.stop)
                server.make_dir("/www")
                with open(os.path.join(server.root, "www", "page.html"), "wb") as f:
                    f.write(old)
                entries = [(server.remote("/www"), self.local(path.split("/")[-1], data), 1)
                           for path, data in contents.items()]
                cfg = self.write_config(entries, "sftp://127.0.0.1:%d" % server.port, server.user)
                self.common_options = ("--trust-fingerprint", server.fingerprint)
                code, out, err = self.run_batch(cfg, "--atomic", "--retries", "0", password=server.password)
                self.assertEqual(code, code_wanted, out + err)
                self.assertEqual(server.read("/www/page.html"), page)
                if code_wanted == 0:
                    self.assertEqual(server.read("/www/new.html"), contents["/www/new.html"])
                    self.assertEqual(server.files(), sorted(contents))
                else:
                    self.assertEqual(server.files(), ["/www/page.html"])
                    self.assertIn("refuses to rename the upload", out)

    def test_a_server_that_keeps_its_own_times_is_judged_by_not_older(self):
        server = ProftpdSftpServer("SFTPOptions IgnoreSFTPSetTimes")
        self.addCleanup(server.stop)
        server.make_dir("/www")
        contents = {"/www/%d.html" % i: os.urandom(1000 + i) for i in range(3)}
        entries = [(server.remote("/www"), self.local(path.split("/")[-1], data), 1)
                   for path, data in contents.items()]
        hour_ago = time.time() - 3600
        for _, local, _ in entries:
            os.utime(local, (hour_ago, hour_ago))
        cfg = self.write_config(entries, "sftp://127.0.0.1:%d" % server.port, server.user)
        self.common_options = ("--trust-fingerprint", server.fingerprint)

        def run():
            code, out, err = self.run_batch(cfg, "--only-changed", "--retries", "0", password=server.password)
            self.assertEqual(code, 0, out + err)
            return out

        self.assertEqual(len(self.lines(run(), "uploaded")), 3)
        # The server kept the times of the upload, not the local ones.
        for path in contents:
            self.assertGreater(os.stat(os.path.join(server.root, path.lstrip("/"))).st_mtime, hour_ago + 600)
        self.assertEqual(len(self.lines(run(), "unchanged")), 3)
        # A file changed in place, its size kept, goes again all the same.
        changed = entries[1][1]
        contents["/www/1.html"] = os.urandom(1001)
        self.local(os.path.basename(changed), contents["/www/1.html"])
        os.utime(changed, (time.time() + 120,) * 2)
        out = run()
        self.assertEqual([line.split(" <- ")[-1] for line in self.lines(out, "uploaded")], [changed], out)
        self.assertEqual(len(self.lines(out, "unchanged")), 2, out)
        for path, data in contents.items():
            self.assertEqual(server.read(path), data, path)

    def run_env(self):
        env = headless_env()
        env["HOME"] = self.dir
        env.pop("SSH_AUTH_SOCK", None)
        return env


class VerifyAndResumeBatchTest(BatchRunMixin, unittest.TestCase):
    """--verify and the resume of a cut-off store against real servers:
    proftpd with mod_digest offers hashes (XSHA256 first), vsftpd none.
    (proftpd renames its processes, so only vsftpd can be restarted.)"""

    def start_server(self, *options):
        server = FtpServer(*options)
        self.addCleanup(server.stop)
        return server

    def test_verify_line_names_what_was_compared(self):
        for options, compared in ((("proftpd", "--hashes"), "SHA-256 verified"),
                                  (("vsftpd",), "size verified: the server offers no hash")):
            with self.subTest(options[0]):
                server = self.start_server(*options)
                server.make_dir("/www")
                contents = {"/www/%d.bin" % size: os.urandom(size) for size in (0, 1, 300 * 1024 + 7)}
                entries = [("/www", self.local(options[0] + path, data), 1) for path, data in contents.items()]
                cfg = self.write_config(entries, "127.0.0.1:%d" % server.port, server.user)
                code, out, err = self.run_batch(cfg, "--verify", "--parallel", "2", password=server.password)
                self.assertEqual(code, 0, out + err)
                uploaded = self.lines(out, "uploaded")
                self.assertEqual(len(uploaded), len(contents), out)
                for line in uploaded:
                    # An empty file has its size alone to compare.
                    empty = "/0.bin" in line and options[0] == "proftpd"
                    self.assertTrue(line.endswith(": size verified: the file is empty" if empty else ": " + compared),
                                    line)
                for path, data in contents.items():
                    self.assertEqual(server.read(path), data, path)

    def test_cut_off_store_resumes_only_while_the_local_file_is_unchanged(self):
        """The server is restarted in the middle of the store; before it
        comes back the local file is left alone, rewritten in place (same
        size) or replaced by another. The retry resumes only the first; the
        others go whole."""
        def rewrite_in_place(path, data):
            with open(path, "r+b") as f:
                f.write(data)

        def replace(path, data):
            write_file(self.dir, path + ".new", data)
            os.replace(path + ".new", path)

        for name, change in (("unchanged", None), ("rewritten in place", rewrite_in_place), ("replaced", replace)):
            with self.subTest(name):
                server = self.start_server("vsftpd", "--read-limit", "300000")
                folder = "/" + name.replace(" ", "_")
                server.make_dir(folder)
                old = os.urandom(900 * 1024)
                new = os.urandom(len(old)) if change else old
                local = self.local(folder.strip("/") + "/page.bin", old)
                on_server = os.path.join(server.root, folder.strip("/"), "page.bin")
                cut = []

                def cut_in_the_middle():
                    deadline = time.monotonic() + RUN_SECONDS
                    while time.monotonic() < deadline:
                        if os.path.exists(on_server) and os.path.getsize(on_server) >= 150 * 1024:
                            if change:
                                change(local, new)
                            cut.append(server.restart(0.2))
                            return
                        time.sleep(0.002)

                thread = threading.Thread(target=cut_in_the_middle, daemon=True)
                thread.start()
                cfg = self.write_config([(folder, local, 1)], "127.0.0.1:%d" % server.port, server.user)
                log = os.path.join(self.dir, folder.strip("/") + ".log")
                code, out, err = self.run_batch(cfg, "--log", log, password=server.password)
                thread.join()
                self.assertGreater(cut[0] if cut else 0, 0, "the store ended before the server could be restarted")
                self.assertEqual(code, 0, out + err)
                self.assertEqual(len(self.lines(out, "retry")), 1, out)
                self.assertEqual(self.lines(out, "uploaded"), ["uploaded %s/page.bin <- %s" % (folder, local)], out)
                self.assertEqual(server.read(folder + "/page.bin"), new)
                with open(log) as f:
                    self.assertEqual("> REST " in f.read(), change is None)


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

    def test_site_file_that_cannot_be_read_is_named_with_the_reason(self):
        site = config.config([("/", self.local("a.txt", b"a"), 1)], server="127.0.0.1:%d" % closed_port(),
                             user="user")
        cases = [
            ("none.cfg", None, "no such file"),
            ("head.cfg", site[:700], "cut short"),
            ("record.cfg", site[:-1], "cut short"),
            ("text.cfg", b"server=ftp.example.com\n", "not a site file"),
            ("empty.cfg", b"", "not a site file"),
            ("folder.cfg", os.mkdir, "not a site file"),
        ]
        for name, content, reason in cases:
            with self.subTest(name):
                path = os.path.join(self.dir, name)
                if callable(content):
                    content(path)
                elif content is not None:
                    self.local(name, content)
                code, out, err = self.run_batch(name, password="pw")
                self.assertEqual((code, err), (2, "selvaron: cannot read site file %s: %s\n" % (name, reason)), out)

    def test_site_file_others_may_not_read_is_named_with_the_reason_as_nobody(self):
        # Root reads every file whatever its mode, so the program runs as
        # nobody, in a folder it may enter, on a file only root may read.
        os.chmod(self.dir, 0o755)
        self.write_config([("/", "/etc/hostname", 1)], "127.0.0.1:%d" % closed_port(), "user")
        os.chmod(os.path.join(self.dir, "site.cfg"), 0o600)
        proc = subprocess.run(["runuser", "-u", "nobody", "--", BINARY, "--batch", "--password-stdin", "site.cfg"],
                              input="pw\n", capture_output=True, text=True, timeout=RUN_SECONDS,
                              env=self.run_env(), cwd=self.dir)
        self.assertEqual((proc.returncode, proc.stderr),
                         (2, "selvaron: cannot read site file site.cfg: no permission\n"), proc.stdout)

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
        self.assertIn("cannot read site file", err)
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

    def test_windowed_modes_without_a_display_say_so_in_one_line(self):
        line = ("selvaron: no display (DISPLAY/WAYLAND_DISPLAY unset); "
                "use --batch for uploads without a window\n")
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "site.cfg"), "wb") as f:
                f.write(config.config([("/", "/etc/hostname", 1)]))
            # An empty variable names no display either.
            for args, extra in (([], {}), (["site.cfg"], {}), ([], {"DISPLAY": "", "WAYLAND_DISPLAY": ""})):
                with self.subTest(args=args, env=extra):
                    proc = subprocess.run([BINARY] + args, capture_output=True, text=True, timeout=RUN_SECONDS,
                                          env=dict(headless_env(), **extra), cwd=folder)
                    self.assertEqual((proc.returncode, proc.stderr, proc.stdout), (2, line, ""))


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

    def test_only_changed_over_tls_sets_many_times_at_once(self):
        entries = [("/", self.local("f%d.bin" % i, os.urandom(100 + i)), 1) for i in range(6)]
        cfg = self.write_config(entries, "ftpes://127.0.0.1:%d" % self.server.port, self.server.user, name="six.cfg")
        log = os.path.join(self.dir, "tls.log")
        for status in ("uploaded", "unchanged"):
            code, out, err = self.run_batch(cfg, "--only-changed", "--trust-fingerprint", self.fingerprint,
                                            "--log", log, password=self.server.password)
            self.assertEqual((code, len(self.lines(out, status))), (0, 6), out + err)
        with open(log) as f:
            log = f.read()
        # After the first file's, read back, the other five times at once.
        self.assertEqual(self.pairs(log, "#1 > MDTM 2", "#1 > MDTM 2"), 4, log)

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
        # The first store's time set finds neither MFMT nor MDTM with a time.
        self.assertEqual(self.server.verbs(),
                         ["USER", "PASS", "TYPE", "CWD", "PORT", "STOR", "MFMT", "MDTM", "PORT", "STOR",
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
        # behind the first one's time set (neither MFMT nor MDTM with a time
        # here); the last file's in another directory does not.
        self.assertEqual(self.server.verbs(),
                         ["USER", "PASS", "TYPE", "PWD", "NOOP", "CWD", "PASV", "STOR", "MFMT", "MDTM", "PASV", "STOR",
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

    def test_sizes_and_times_paired_by_place_are_checked_for_their_shape(self):
        # A server that calls itself vsftpd (whose SIZE and MDTM answers are
        # trusted by their place) but swaps each file's two answers.
        swapped = {"SIZE": scripted_ftp.mdtm, "MDTM": scripted_ftp.size}
        self.server = ScriptedFtpServer(swapped, welcome=b"220 (vsFTPd 3.0.3)\r\n")
        self.addCleanup(self.server.stop)
        entries = [("/a", self.local("%d.txt" % i, b"x" * i), 1) for i in range(1, 5)]
        for i, (_, local, _) in enumerate(entries, 1):
            self.server.keep_file("/a/%d.txt" % i, b"y" * i)
            os.utime(local, (time.time() + 120,) * 2)  # changed since
        cfg = self.write_config(entries, "127.0.0.1:%d" % self.server.port, "user")
        code, out, err = self.run_batch(cfg, "--only-changed", "--retries", "0", password="pw")
        self.assertEqual(code, 0, out + err)
        self.assertIn("answered questions sent together out of step", out + err)
        self.assertEqual(len(self.lines(out, "uploaded")), 4, out)
        self.assertEqual(self.server.files(), {"/a/%d.txt" % i: b"x" * i for i in range(1, 5)})

    def test_questions_answered_out_of_step_are_asked_one_at_a_time_on_a_new_connection(self):
        # A size answers no MLST: it belongs to some other command.
        address = self.start({"SIZE": scripted_ftp.size, "MDTM": scripted_ftp.mdtm, "MLST": b"213 3\r\n"})
        entries = [("/a", self.local("%d.txt" % i, b"x" * i), 1) for i in range(4)]
        for i, (_, local, _) in enumerate(entries):
            self.server.keep_file("/a/%d.txt" % i, b"y" * i)
            os.utime(local, (time.time() + 120,) * 2)  # changed since
        cfg = self.write_config(entries, address, "user")
        log = os.path.join(self.dir, "run.log")
        code, out, err = self.run_batch(cfg, "--only-changed", "--retries", "0", "--log", log, password="pw")
        self.assertEqual(code, 0, out + err)
        with open(log) as f:
            self.assertIn("Reply out of step", f.read())
        self.assertEqual(len(self.lines(out, "uploaded")), 4, out)
        self.assertEqual(self.server.files(), {"/a/%d.txt" % i: b"x" * i for i in range(4)})
        verbs = self.server.verbs()
        self.assertEqual(verbs.count("USER"), 2)
        # Alone, each file's questions come right before its own store.
        second = verbs[verbs.index("USER", 1):]
        self.assertNotIn("MLST", second)
        sizes = [i for i, verb in enumerate(second) if verb == "SIZE"]
        self.assertEqual([second[i + 1] for i in sizes], ["MDTM"] * 4, second)
        for start, end in zip(sizes, sizes[1:] + [len(second)]):
            self.assertEqual(second[start:end].count("STOR"), 1, second)

    def test_a_server_that_takes_a_time_set_and_keeps_its_own_time_is_judged_by_not_older(self):
        address = self.start({"SIZE": scripted_ftp.size, "MDTM": scripted_ftp.mdtm,
                              "MFMT": scripted_ftp.mfmt_keeping_own_time})
        entries = [("/a", self.local("%d.bin" % i, os.urandom(100)), 1) for i in range(4)]
        for _, local, _ in entries:
            os.utime(local, (time.time() - 3600,) * 2)
        cfg = self.write_config(entries, address, "user")
        code, out, err = self.run_batch(cfg, password="pw")
        self.assertEqual((code, len(self.lines(out, "uploaded"))), (0, 4), out + err)
        # The time read back once showed the set ignored: no more sets.
        self.assertEqual(self.server.verbs().count("MFMT"), 1)

        for _ in range(2):
            code, out, err = self.run_batch(cfg, "--only-changed", password="pw")
            self.assertEqual((code, len(self.lines(out, "unchanged"))), (0, 4), out + err)
        self.assertEqual(self.server.verbs().count("STOR"), 4)

        touched = entries[2][1]
        data = os.urandom(100)
        self.local("2.bin", data)
        os.utime(touched, (time.time() + 120,) * 2)
        code, out, err = self.run_batch(cfg, "--only-changed", password="pw")
        self.assertEqual(code, 0, out + err)
        self.assertEqual([line.split(" <- ")[-1] for line in self.lines(out, "uploaded")], [touched], out)
        self.assertEqual(self.server.files()["/a/2.bin"], data)

    def test_time_set_refused_by_mfmt_while_another_connection_learns_the_way_still_goes_by_mdtm(self):
        # Each of two connections has its MFMT refused before either has set
        # a time with MDTM: the second refusal comes once the first
        # connection has learned that MDTM takes a time, which its next
        # command after that (other than a PASV sent ahead) shows.
        turn = threading.Condition()
        seen = {"refusals": 0, "setter": None, "learned": False}

        def mfmt(session, argument):
            with turn:
                seen["refusals"] += 1
                if seen["refusals"] == 1:
                    turn.wait_for(lambda: seen["refusals"] >= 2, 30)
                elif seen["refusals"] == 2:
                    turn.notify_all()
                    turn.wait_for(lambda: seen["learned"], 30)
            session.send(b"500 Unknown command.\r\n")

        def next_command(session):
            with turn:
                if seen["setter"] is session:
                    seen["learned"] = True
                    turn.notify_all()

        def mdtm(session, argument):
            next_command(session)
            scripted_ftp.mdtm(session, argument)
            if scripted_ftp.MDTM_WITH_TIME.match(argument):
                with turn:
                    seen["setter"] = seen["setter"] or session

        def store(session, argument):
            next_command(session)
            scripted_ftp.store(session, argument)

        address = self.start({"SIZE": scripted_ftp.size, "MDTM": mdtm, "MFMT": mfmt, "STOR": store}, concurrent=True)
        entries = [("/a", self.local("%d.bin" % i, os.urandom(100)), 1) for i in range(6)]
        for _, local, _ in entries:
            os.utime(local, (time.time() - 3600,) * 2)
        cfg = self.write_config(entries, address, "user")
        code, out, err = self.run_batch(cfg, "--only-changed", "--parallel", "2", password="pw")
        self.assertEqual((code, len(self.lines(out, "uploaded"))), (0, 6), out + err)
        self.assertEqual(self.server.verbs().count("MFMT"), 2)
        code, out, err = self.run_batch(cfg, "--only-changed", "--parallel", "2", password="pw")
        self.assertEqual((code, len(self.lines(out, "unchanged"))), (0, 6), out + err)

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
        # where REST is refused, the whole file again; then its time.
        cases = ((scripted_ftp.rest, ["SIZE", "PORT", "REST", "STOR", "MFMT", "MDTM", "QUIT"]),
                 (scripted_ftp.UNKNOWN_REPLY, ["SIZE", "PORT", "REST", "PORT", "STOR", "MFMT", "MDTM", "QUIT"]))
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

    def test_resumed_store_is_verified_with_the_hash_of_the_whole_file(self):
        """The local digest comes from the bytes the store reads; a resumed
        store reads only the rest, and the digest still covers the start."""
        def whole_file_hash(session, argument):
            stored = session.server.files()[session.path_of(argument)]
            session.send(b"213 " + hashlib.sha256(stored).hexdigest().encode() + b"\r\n")

        data = os.urandom(300000)
        address = self.start({"FEAT": b"211-Features:\r\n XSHA256\r\n REST STREAM\r\n211 End\r\n",
                              "STOR": [scripted_ftp.cut_off_store(100000)], "SIZE": scripted_ftp.size,
                              "XSHA256": whole_file_hash})
        local = self.local("big.bin", data)
        cfg = self.write_config([("/", local, 1)], address, "user")
        code, out, err = self.run_batch(cfg, "--verify", password="pw")
        self.assertEqual(code, 0, out + err)
        self.assertIn("REST 100000", self.server.transcript())
        self.assertEqual(self.lines(out, "uploaded"), ["uploaded /big.bin <- %s: SHA-256 verified" % local], out)
        self.assertEqual(self.server.files()["/big.bin"], data)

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
        # A server that will not rename over a file: the old one goes aside
        # first, and is removed only once the new one is in its place.
        address = self.start({"RNTO": scripted_ftp.rename_to_free_name_only})
        self.server.keep_file("/page.html", old)
        cfg = self.write_config(cfg_entries, address, "user")
        code, out, err = self.run_batch(cfg, "--atomic", password="pw")
        self.assertEqual(code, 0, out + err)
        self.assertEqual(self.server.files(), {"/page.html": data})
        verbs = self.server.verbs()
        self.assertEqual(verbs[verbs.index("STOR"):],
                         ["STOR", "RNFR", "RNTO", "SIZE", "RNFR", "RNTO", "RNFR", "RNTO", "DELE", "MFMT", "MDTM", "QUIT"])
        self.assertRegex("\n".join(self.server.transcript()), r"STOR \.page\.html\.[0-9a-f]{8}\.selvaron-part")
        self.assertRegex("\n".join(self.server.transcript()), r"RNTO \.page\.html\.[0-9a-f]{8}\.selvaron-old")
        # The line drops each time the old file has gone aside, before the
        # answer: the retry and then the removal of the temporary file each
        # rename it back first.
        def aside_then_cut(session, argument):
            if not argument.endswith(".selvaron-old"):
                return scripted_ftp.rename_to_free_name_only(session, argument)
            session.server.move_file(session.rename_source, session.path_of(argument))
            scripted_ftp.hang_up(session, argument)

        address = self.start({"RNTO": aside_then_cut})
        self.server.keep_file("/page.html", old)
        cfg = self.write_config(cfg_entries, address, "user")
        code, out, err = self.run_batch(cfg, "--atomic", "--retries", "1", password="pw")
        self.assertEqual(code, 1, out + err)
        self.assertEqual(self.server.files(), {"/page.html": old})

    def test_verify_passes_a_file_only_on_a_hash_compared_and_names_what_it_compared(self):
        data = b"the page as it is here\n" * 1000
        digest = hashlib.sha256(data).hexdigest()
        feat = b"211-Features:\r\n XSHA256\r\n REST STREAM\r\n211 End\r\n"
        right_size = b"213 %d\r\n" % len(data)
        cases = [
            dict(name="size right, hash right", size=right_size, hash=b"213 " + digest.encode() + b"\r\n",
                 code=0, retries=0, asked=1, line="uploaded /page.html <- %s: SHA-256 verified"),
            dict(name="size short", size=b"213 %d\r\n" % (len(data) - 1), hash=b"213 " + digest.encode() + b"\r\n",
                 code=1, retries=1, asked=0, line="FAILED /page.html <- %s: verify: the server holds"),
            dict(name="hash differs", size=right_size, hash=b"213 " + b"0" * 64 + b"\r\n",
                 code=1, retries=1, asked=2,
                 line="FAILED /page.html <- %s: verify: the server's SHA-256 differs from the local file's"),
            # Offered, then refused: nothing was compared.
            dict(name="hash refused", size=right_size, hash=scripted_ftp.UNKNOWN_REPLY, code=1, retries=0, asked=1,
                 line="FAILED /page.html <- %s: verify: the server refused the SHA-256 hash (XSHA256): 502 "),
            dict(name="no hash in the answer", size=right_size, hash=b"213 SHA-256 0-%d page.html\r\n" % (len(data) - 1),
                 code=1, retries=0, asked=1,
                 line="FAILED /page.html <- %s: verify: the server's answer to XSHA256 holds no SHA-256 hash: 213 "),
        ]
        for case in cases:
            with self.subTest(case["name"]):
                address = self.start({"FEAT": feat, "SIZE": case["size"], "XSHA256": case["hash"]})
                local = self.local("page.html", data)
                cfg = self.write_config([("/", local, 1)], address, "user")
                code, out, err = self.run_batch(cfg, "--verify", "--retries", "1", password="pw")
                self.assertEqual(code, case["code"], out + err)
                self.assertEqual(len(self.lines(out, "retry")), case["retries"], out)
                self.assertEqual(self.server.verbs().count("XSHA256"), case["asked"])
                result = [line for line in out.splitlines() if line.startswith(("uploaded ", "FAILED "))]
                self.assertEqual(len(result), 1, out)
                self.assertTrue(result[0].startswith(case["line"] % local), out)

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
