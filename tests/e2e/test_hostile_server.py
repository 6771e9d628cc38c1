"""The upload-only mode against a server that misbehaves on purpose: replies
no real server sends, a data connection that never comes, a directory name
that carries a second command. Whatever the server does, the run must end,
name what failed, send nothing it was not told to, and exit with 0."""
import os
import tempfile
import time
import unittest

import config
import desktop
import scripted_ftp
from scripted_ftp import ScriptedFtpServer
from local_files import write_file

# The upload dialog gives a transfer 180 s of the program's clock, which runs
# CLOCK_RATE times as fast in that case; the margin covers a slow desktop.
CLOCK_RATE = 10
TRANSFER_LIMIT_SECONDS = 240 / CLOCK_RATE
# Well below that limit: a reply that is misread shows up as a run that waits
# for the time limit.
PROMPT_SECONDS = 30
REFUSED_HEADING = "Diese Dateien konnten nicht hochgeladen werden:"


class HostileServerTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.dir = self.tmp.name
        self.program = None
        self.server = None

    def tearDown(self):
        self.end_previous_run()

    def end_previous_run(self):
        # Sub-tests run one after the other in one test: a run left behind by
        # a failed case would answer to the next case's window title.
        if self.program:
            self.program.kill()
            self.program = None
        if self.server:
            self.server.stop()
            self.server = None

    def local(self, name, data):
        return write_file(self.dir, name, data)

    def run_upload(self, entries, replies=None, clock_rate=None):
        """Starts the scripted server and the program and presses Enter."""
        self.end_previous_run()
        self.server = ScriptedFtpServer(replies)
        with open(os.path.join(self.dir, "site.cfg"), "wb") as f:
            f.write(config.config(entries, server="127.0.0.1:%d" % self.server.port,
                                  user="selvaron", password="secret"))
        self.program = desktop.Program(["site.cfg"], self.dir, clock_rate=clock_rate)
        self.program.window("Upload")
        desktop.key_to_window("Upload", "Return")

    def finish(self):
        self.assertEqual(self.program.exit_code(), 0)
        self.server.wait_for_hang_up()

    def expect_box(self, text, seconds=desktop.WAIT_SECONDS):
        box = self.program.window("Fehler", seconds)
        self.assertEqual(box.texts(), [text])
        box.press("OK")

    def assert_ends_quietly(self, seconds):
        """The program ends by itself within `seconds` and shows no window
        but the upload dialog on the way."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            code = self.program.proc.poll()
            if code is not None:
                self.finish()
                return
            for window in self.program.windows():
                if window.title != "Upload":
                    self.fail("box %r: %r; server saw %r" % (window.title, window.texts(), self.server.transcript()))
            time.sleep(0.1)
        self.fail("still running after %d s; server saw %r" % (seconds, self.server.transcript()))

    def test_store_whose_data_connection_never_comes_ends_at_the_time_limit(self):
        path = self.local("stalled.bin", os.urandom(5000))
        self.run_upload([("/www", path, 1)], {"STOR": b"150 Opening BINARY mode data connection\r\n"},
                        clock_rate=CLOCK_RATE)
        box = self.program.window("Fehler", TRANSFER_LIMIT_SECONDS)
        [text] = box.texts()
        self.assertTrue(text.startswith(REFUSED_HEADING + "\n" + path + ": 426 Timeout"), text)
        box.press("OK")
        self.finish()

    def test_line_end_in_a_server_directory_reaches_the_server_as_nothing(self):
        # Lenient servers end a command at a lone CR or LF: whatever follows
        # one would run as a command of its own.
        path = self.local("index.html", b"<html></html>")
        for name, server_dir in (("LF", "/www\nDELE index.html"), ("CR", "/www\rDELE index.html"),
                                 ("CRLF", "/www\r\nDELE index.html")):
            with self.subTest(name):
                self.run_upload([(server_dir, path, 1)])
                self.expect_box("Fehler beim Wechseln des FTP-Verzeichnisses")
                self.finish()
                verbs = self.server.verbs()
                self.assertNotIn("DELE", verbs, self.server.transcript())
                self.assertNotIn("STOR", verbs, self.server.transcript())

    def test_odd_but_valid_replies_let_the_upload_through(self):
        page = os.urandom(50_000)
        logo = os.urandom(3 * 1514 + 1)
        entries = [("/www", self.local("index.html", page), 1), ("/www/img", self.local("logo.png", logo), 1)]
        odd = {
            # A NUL is only a byte of the text: the line still ends at CRLF.
            "TYPE": b"200 Type set\0 binary\r\n",
            "CWD": b"250 Directory\0 changed\r\n",
            # Only "230 " ends this reply; the lines between merely look like
            # codes.
            "PASS": b"230-Welcome\r\n2024 maintenance\r\n550 is just a number\r\n230 Logged in\r\n",
        }
        cases = [(verb, {verb: reply}) for verb, reply in odd.items()] + [("all at once", odd)]
        for name, replies in cases:
            with self.subTest(name):
                self.run_upload(entries, replies)
                self.assert_ends_quietly(PROMPT_SECONDS)
                self.assertEqual(self.server.files(), {"/www/index.html": page, "/www/img/logo.png": logo})

    def test_refused_store_is_named_and_the_next_one_still_arrives(self):
        refused = self.local("refused.txt", b"not wanted")
        first = os.urandom(20_000)
        second = os.urandom(70_000)
        before = self.local("before.bin", first)
        after = self.local("after.bin", second)
        not_allowed = b"553 Not allowed\r\n"
        cases = {
            "refused first": ([refused, after], [not_allowed], {"/www/after.bin": second}),
            "refused between": ([before, refused, after], [scripted_ftp.store, not_allowed],
                                {"/www/before.bin": first, "/www/after.bin": second}),
        }
        for name, (paths, stores, arrived) in cases.items():
            with self.subTest(name):
                self.run_upload([("/www", p, 1) for p in paths], {"STOR": stores})
                self.expect_box(REFUSED_HEADING + "\n" + refused + ": 553 Not allowed")
                self.finish()
                self.assertEqual(self.server.files(), arrived)


if __name__ == "__main__":
    unittest.main()
