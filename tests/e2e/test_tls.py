"""Encrypted uploads end to end: `selvaron site.cfg` with an ftpes:// server
setting against vsftpd that requires TLS and presents a self-signed
certificate. The certificate question shows the fingerprint; "trust always"
uploads and keeps it, so the next run asks nothing."""
import os
import tempfile
import unittest

import config
import desktop
from servers import FtpServer

QUESTION = "Zertifikat des Servers prüfen"


def squeezed(texts):
    return "".join("".join(texts).split())


class TlsUploadTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.saved_config_home = os.environ.get("XDG_CONFIG_HOME")
        os.environ["XDG_CONFIG_HOME"] = os.path.join(self.dir, "config")
        self.server = FtpServer("vsftpd", "--tls", "explicit", "--certificate", "self_signed")
        self.program = None

    def tearDown(self):
        if self.program:
            self.program.kill()
        self.server.stop()
        if self.saved_config_home is None:
            os.environ.pop("XDG_CONFIG_HOME", None)
        else:
            os.environ["XDG_CONFIG_HOME"] = self.saved_config_home
        self.tmp.cleanup()

    def start_upload(self, path):
        with open(os.path.join(self.dir, "site.cfg"), "wb") as f:
            f.write(config.config([("/", path, 1)], server="ftpes://127.0.0.1:%d" % self.server.port,
                                  user=self.server.user, password=self.server.password))
        self.program = desktop.Program(["site.cfg"], self.dir)
        self.program.window("Upload")
        desktop.key_to_window("Upload", "Return")

    def test_trust_always_uploads_and_the_next_run_asks_nothing(self):
        data = os.urandom(200000)
        path = os.path.join(self.dir, "page.html")
        with open(path, "wb") as f:
            f.write(data)

        self.start_upload(path)
        question = self.program.window(QUESTION)
        self.assertIn(squeezed(self.server.fingerprint().split(":")), squeezed(t.replace(":", "") for t in question.texts()))
        question.press("Immer vertrauen")
        self.assertEqual(self.program.exit_code(60), 0)
        self.assertEqual(self.server.read("/page.html"), data)
        with open(os.path.join(self.dir, "config", "selvaron", "known_hosts")) as f:
            kept = f.read()
        self.assertIn("127.0.0.1:%d SHA256:" % self.server.port, kept)

        os.remove(os.path.join(self.server.root, "page.html"))
        self.start_upload(path)
        self.assertEqual(self.program.exit_code(60), 0)
        self.assertNotIn(QUESTION, self.program.titles())
        self.assertEqual(self.server.read("/page.html"), data)

    def test_cancel_ends_the_run_as_a_failed_connection_and_sends_nothing(self):
        path = os.path.join(self.dir, "a.txt")
        with open(path, "wb") as f:
            f.write(b"never sent")
        self.start_upload(path)
        self.program.window(QUESTION).press("Abbrechen")
        box = self.program.window("Fehler")
        self.assertEqual(box.texts(), ["Konnte keine Verbindung herstellen!\nZertifikat nicht vertraut"])
        box.press("OK")
        self.assertEqual(self.program.exit_code(60), 0)
        self.assertEqual(self.server.files(), [])


if __name__ == "__main__":
    unittest.main()
