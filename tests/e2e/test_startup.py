"""Starting the real program: run modes, start-up messages, exit codes, and
the configuration file's round trip through the main window."""
import os
import stat
import tempfile
import unittest

import config
import desktop


class StartupTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.program = None

    def tearDown(self):
        if self.program:
            self.program.kill()
        self.tmp.cleanup()

    def write(self, name, data):
        with open(os.path.join(self.dir, name), "wb") as f:
            f.write(data)

    def replace(self, name, make):
        """Whatever is at `name` gives way to what make(path) puts there."""
        path = os.path.join(self.dir, name)
        if os.path.isdir(path):
            os.rmdir(path)
        elif os.path.lexists(path):
            os.remove(path)
        make(path)

    def read(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def start(self, *args):
        self.program = desktop.Program(args, self.dir)
        return self.program

    def assert_startup_message(self, args, text):
        program = self.start(*args)
        box = program.window("Fehler")
        self.assertIn(text, box.texts())
        self.assertEqual(program.titles(), ["Fehler"], "no other window may open")
        box.press("OK")
        self.assertEqual(program.exit_code(), 0)

    def test_unreadable_files_say_config_not_found(self):
        marked = config.config([("/www", "/etc/hostname", 1)])
        cases = {
            "missing": (["nothing-here.cfg"], None),
            "quoted name": (['"site.cfg"'], marked),
            "wrong marker": (["site.cfg"], b"\x02" + marked[1:]),
            "short head": (["site.cfg"], marked[:700]),
            "last record cut short": (["site.cfg"], marked[:-1]),
        }
        for name, (args, data) in cases.items():
            with self.subTest(name):
                if data is not None:
                    self.write("site.cfg", data)
                self.assert_startup_message(args, "Config-Datei nicht gefunden!")
        # Names that are no regular file; a FIFO must not hold the start
        # waiting for a writer.
        for name, make in {"a FIFO": os.mkfifo, "a directory": os.mkdir}.items():
            with self.subTest(name):
                self.replace("site.cfg", make)
                self.assert_startup_message(["site.cfg"], "Config-Datei nicht gefunden!")

    def test_no_marked_entry(self):
        for name, entries in {"empty list": [], "none ticked": [("/a", "/etc/hostname", 0)]}.items():
            with self.subTest(name):
                self.write("site.cfg", config.config(entries))
                self.assert_startup_message(["site.cfg"], "Keine Dateien zum Upload markiert!")

    def test_upload_only_mode_shows_only_the_upload_dialog(self):
        # Two words form one relative name, looked up in the start directory.
        self.write("my site.cfg", config.config([("/a", "/etc/hostname", 0), ("/b", "/etc/hostname", 1)]))
        before = os.listdir(self.dir)
        program = self.start("my", "site.cfg")
        dialog = program.window("Upload")
        self.assertEqual(program.titles(), ["Upload"])
        self.assertIsNotNone(dialog.find("push button", "Upload starten"))
        desktop.close_box("Upload")
        self.assertEqual(program.exit_code(), 0)
        self.assertEqual(os.listdir(self.dir), before, "the upload-only mode never writes")

    def test_interactive_mode_reads_and_writes_trelmo_cfg(self):
        entries = [("/www", "/home/u/index.html", 1), ("/www/img", "/home/u/logo.png", 0)]
        self.write("trelmo.cfg", config.config(entries, server="ftp.example.org", user="anna"))
        # Blanks alone after the program name select the interactive mode.
        program = self.start("  ")
        main = program.window("Ftp-Selvaron ftp.example.org")
        self.assertEqual(main.rows(), [["/home/u/index.html", "/www"], ["/home/u/logo.png", "/www/img"]])
        desktop.close_box("Ftp-Selvaron ftp.example.org")
        self.assertEqual(program.exit_code(), 0)
        with open(os.path.join(self.dir, "trelmo.cfg"), "rb") as f:
            data = f.read()
        self.assertEqual(len(data), config.HEAD + 2 * config.RECORD)
        settings, written = config.parse(data)
        self.assertEqual((settings["server"], settings["user"]), ("ftp.example.org", "anna"))
        self.assertEqual(written, entries)

    def test_first_start_uses_defaults_and_writes_an_empty_file(self):
        program = self.start()
        program.window("Ftp-Selvaron localhost")
        desktop.close_box("Ftp-Selvaron localhost")
        self.assertEqual(program.exit_code(), 0)
        data = self.read("trelmo.cfg")
        self.assertEqual(len(data), config.HEAD)
        self.assertEqual(config.parse(data)[0]["server"], "localhost")
        self.assertEqual(sorted(os.listdir(self.dir)), ["trelmo.cfg"], "a first start keeps no copy")

    def test_unreadable_trelmo_cfg_is_kept_as_bak_before_the_close_writes(self):
        entries = [("/www", "/home/u/index.html", 1), ("/www/img", "/home/u/logo.png", 0)]
        cut_short = config.config(entries, server="ftp.example.org", user="anna")[:-1]
        self.write("trelmo.cfg", cut_short)
        program = self.start()
        # The complete entry shows; the settings are the defaults.
        main = program.window("Ftp-Selvaron localhost")
        self.assertEqual(main.rows(), [["/home/u/index.html", "/www"]])
        desktop.close_box("Ftp-Selvaron localhost")
        self.assertEqual(program.exit_code(), 0)
        self.assertEqual(self.read("trelmo.cfg.bak"), cut_short)
        settings, written = config.parse(self.read("trelmo.cfg"))
        self.assertEqual(settings["server"], "localhost")
        self.assertEqual(written, entries[:1])

    def test_trelmo_cfg_that_is_no_file_is_left_and_the_close_says_so(self):
        self.replace("trelmo.cfg", os.mkfifo)
        program = self.start()
        program.window("Ftp-Selvaron localhost")
        desktop.close_box("Ftp-Selvaron localhost")
        box = program.window("Fehler")
        self.assertIn("Fehler beim Schreiben der Config-Datei", box.texts())
        box.press("OK")
        self.assertEqual(program.exit_code(), 0)
        self.assertTrue(stat.S_ISFIFO(os.lstat(os.path.join(self.dir, "trelmo.cfg")).st_mode))


if __name__ == "__main__":
    unittest.main()
