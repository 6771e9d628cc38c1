"""The upload-only mode end to end, as a person uses it: `selvaron site.cfg`,
Enter, and the files land on a real FTP server; every failure shows its
message and the program ends with exit code 0."""
import os
import re
import tempfile
import time
import unittest

import config
import desktop
from servers import FtpServer
from local_files import write_file


class UploadRun(unittest.TestCase):
    """A server, a local folder and the program started on a site.cfg; the
    test modules about uploads build on it."""
    kind = "vsftpd"
    ipv6 = False
    server_options = ()  # further options for the server launcher

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.server = FtpServer(self.kind, *self.server_options, ipv6=self.ipv6)
        self.program = None

    def tearDown(self):
        if self.program:
            self.program.kill()
        self.server.stop()
        self.tmp.cleanup()

    def local(self, name, data):
        return write_file(self.dir, name, data)

    def run_upload(self, entries, password=True, server=None):
        """Writes the configuration, starts the program, presses Enter."""
        with open(os.path.join(self.dir, "site.cfg"), "wb") as f:
            f.write(config.config(entries, server=server or "127.0.0.1:%d" % self.server.port,
                                  user=self.server.user, password=self.server.password if password else ""))
        self.program = desktop.Program(["site.cfg"], self.dir)
        dialog = self.program.window("Upload")
        self.assertEqual(dialog.texts(), [], "labels are empty before the start")
        desktop.key_to_window("Upload", "Return")
        return dialog

    def finish(self):
        self.assertEqual(self.program.exit_code(60), 0)

    def expect_message(self, caption, text):
        box = self.program.window(caption)
        self.assertIn(text, box.texts())
        box.press("OK")

    def expect_refused(self, path):
        """The box that names the files not uploaded names just `path`, with
        the server's refusal."""
        box = self.program.window("Fehler")
        [text] = box.texts()
        heading, line = text.split("\n")
        self.assertEqual(heading, "Diese Dateien konnten nicht hochgeladen werden:")
        self.assertRegex(line, "^" + re.escape(path) + r": 55\d \S")
        box.press("OK")


class UploadTest(UploadRun):
    def test_marked_entries_arrive_byte_exact_in_list_order(self):
        self.server.make_dir("/www")
        self.server.make_dir("/www/img")
        files = {
            "index.html": os.urandom(1514 * 3 + 7),
            "empty.txt": b"",
            "logo.png": os.urandom(3 * 1024 * 1024 + 1),
            "skipped.txt": b"not marked",
        }
        paths = {name: self.local(name, data) for name, data in files.items()}
        self.run_upload([
            ("/www", paths["skipped.txt"], 0),
            ("/www", paths["index.html"], 1),
            ("/www", paths["skipped.txt"], 0),
            ("/www", paths["empty.txt"], 1),
            ("/www/img", paths["logo.png"], 1),
            ("/www/img", paths["skipped.txt"], 0),
        ])
        self.finish()
        self.assertEqual(self.server.files(), ["/www/empty.txt", "/www/img/logo.png", "/www/index.html"])
        for server_path, name in (("/www/index.html", "index.html"), ("/www/empty.txt", "empty.txt"),
                                  ("/www/img/logo.png", "logo.png")):
            self.assertEqual(self.server.read(server_path), files[name], server_path)
        times = [os.stat(os.path.join(self.server.root, p.strip("/"))).st_mtime_ns
                 for p in ("/www/index.html", "/www/empty.txt", "/www/img/logo.png")]
        self.assertEqual(times, sorted(times), "files arrived out of list order")

    def test_login_prompt_asks_for_a_missing_password(self):
        self.server.make_dir("/in")
        path = self.local("a.txt", b"hello")
        self.run_upload([("/in", path, 1)], password=False)
        self.program.window("Zugangsdaten")
        desktop.type_to_window("Zugangsdaten", self.server.password)
        desktop.key_to_window("Zugangsdaten", "Return")
        self.finish()
        self.assertEqual(self.server.read("/in/a.txt"), b"hello")

    def test_unreachable_server(self):
        path = self.local("a.txt", b"x")
        self.run_upload([("/", path, 1)], server="127.0.0.1:1")
        self.expect_message("Fehler", "Konnte keine Verbindung herstellen!\nVerbindung abgelehnt")
        self.finish()

    def test_missing_second_file_stops_the_run_after_the_first(self):
        self.server.make_dir("/d")
        first = self.local("first.txt", b"first")
        third = self.local("third.txt", b"third")
        missing = os.path.join(self.dir, "gone.txt")
        self.run_upload([("/d", first, 1), ("/d", missing, 1), ("/d", third, 1)])
        self.expect_message("FTP-Selvaron", "Fehler beim Ermitteln der Dateigröße von %s." % missing)
        self.finish()
        self.assertEqual(self.server.files(), ["/d/first.txt"])

    def test_missing_server_directory(self):
        path = self.local("a.txt", b"x")
        self.run_upload([("/no/such/dir", path, 1)])
        self.expect_message("Fehler", "Fehler beim Wechseln des FTP-Verzeichnisses")
        self.finish()
        self.assertEqual(self.server.files(), [])

    def test_refused_store_is_named_and_the_rest_still_sent(self):
        self.server.make_dir("/open")
        self.server.make_dir("/locked", writable=False)
        a = self.local("a.txt", b"a")
        b = self.local("b.txt", b"b")
        c = self.local("c.txt", b"c")
        self.run_upload([("/open", a, 1), ("/locked", b, 1), ("/open", c, 1)])
        self.expect_refused(b)
        self.finish()
        self.assertEqual(self.server.files(), ["/open/a.txt", "/open/c.txt"])

    def test_refused_store_is_still_named_when_a_missing_file_ends_the_run(self):
        self.server.make_dir("/open")
        self.server.make_dir("/locked", writable=False)
        a = self.local("a.txt", b"a")
        b = self.local("b.txt", b"b")
        # A name that looks like markup shows as written.
        missing = os.path.join(self.dir, "gone<b>x.txt")
        self.run_upload([("/open", a, 1), ("/locked", b, 1), ("/open", missing, 1)])
        self.expect_message("FTP-Selvaron", "Fehler beim Ermitteln der Dateigröße von %s." % missing)
        self.expect_refused(b)
        self.finish()
        self.assertEqual(self.server.files(), ["/open/a.txt"])

    def test_file_beyond_4_gib_arrives_whole(self):
        if self.kind != "vsftpd":
            self.skipTest("one server is enough for the size limits")
        self.server.make_dir("/big")
        path = os.path.join(self.dir, "huge.bin")
        size = (4 << 30) + 1234
        markers = {0: b"start", (2 << 30) - 2: b"across 2 GiB", (4 << 30) - 3: b"across 4 GiB", size - 3: b"end"}
        with open(path, "wb") as f:
            f.truncate(size)  # sparse between the markers
            for offset, data in markers.items():
                f.seek(offset)
                f.write(data)
        dialog = self.run_upload([("/big", path, 1)])
        desktop.wait_for(lambda: self.program.proc.poll() is not None or "50%" in dialog.texts(), "half way", 120)
        self.assertEqual(self.program.exit_code(180), 0)
        arrived = os.path.join(self.server.root, "big", "huge.bin")
        self.assertEqual(os.path.getsize(arrived), size)
        with open(arrived, "rb") as f:
            for offset, data in markers.items():
                f.seek(offset)
                self.assertEqual(f.read(len(data)), data, offset)

    def test_cancel_during_a_large_store_drops_the_connection_at_once(self):
        self.server.make_dir("/big")
        path = os.path.join(self.dir, "big.bin")
        with open(path, "wb") as f:
            f.truncate(8 << 30)  # sparse: quick to read, long to send
        dialog = self.run_upload([("/big", path, 1)])
        desktop.wait_for(lambda: any(t.endswith("%") for t in dialog.texts()), "progress")
        dialog.press("Abbrechen")
        started = time.monotonic()
        self.finish()
        self.assertLess(time.monotonic() - started, 10)
        self.assertLess(os.path.getsize(os.path.join(self.server.root, "big", "big.bin")), 8 << 30)


class PyftpdlibUploadTest(UploadTest):
    kind = "pyftpdlib"

    # pyftpdlib runs as root and checks permissions itself: a read-only
    # directory does not refuse a store there.
    def test_refused_store_is_named_and_the_rest_still_sent(self):
        self.skipTest("pyftpdlib does not refuse stores by directory mode")

    def test_refused_store_is_still_named_when_a_missing_file_ends_the_run(self):
        self.skipTest("pyftpdlib does not refuse stores by directory mode")


if __name__ == "__main__":
    unittest.main()
