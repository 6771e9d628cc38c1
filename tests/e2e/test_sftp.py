"""Uploads to an sftp:// server end to end, in both windowed modes, against
OpenSSH's sshd on loopback. The program gets a home and settings folder of
its own and no agent, so nothing of the machine's decides about the
server's host key or the log-in: the key is asked about in the certificate's
question, and the password is the one typed into the log-in prompt or kept
in the configuration, or the passphrase of a key file in its home."""
import os
import socket
import subprocess
import tempfile
import unittest

import config
import desktop
from local_files import write_file
from servers import SftpServer

QUESTION = "Schlüssel des Servers prüfen"
PASSPHRASE = "geheim-2026"


class SftpWindowTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name
        self.home = os.path.join(self.dir, "home")
        os.makedirs(self.home)
        for name, value in (("HOME", self.home), ("XDG_CONFIG_HOME", os.path.join(self.home, "config")),
                            ("SSH_AUTH_SOCK", None)):
            self.addCleanup(self._restore, name, os.environ.get(name))
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
        self.serve()
        self.program = None

    def serve(self, *authorized_keys):
        self.server = SftpServer(authorized_keys)
        self.addCleanup(self.server.stop)
        self.address = "sftp://127.0.0.1:%d" % self.server.port

    @staticmethod
    def _restore(name, value):
        if value is None:
            os.environ.pop(name, None)
        else:
            os.environ[name] = value

    def start(self, args):
        self.program = desktop.Program(args, self.dir)
        self.addCleanup(self.program.kill)

    def known_hosts(self):
        path = os.path.join(self.home, "config", "selvaron", "ssh_known_hosts")
        if not os.path.exists(path):
            return ""
        with open(path) as f:
            return f.read()

    def write_site(self, files, password):
        """`files`: (server directory, local name, bytes); returns the
        configuration's name."""
        entries = []
        for server_dir, name, data in files:
            self.server.make_dir(server_dir)
            entries.append((self.server.remote(server_dir), write_file(self.dir, name, data), 1))
        with open(os.path.join(self.dir, "site.cfg"), "wb") as f:
            f.write(config.config(entries, server=self.address, user=self.server.user, password=password))
        return "site.cfg"

    def upload_only(self, cfg):
        self.start([cfg])
        self.program.window("Upload")
        desktop.key_to_window("Upload", "Return")

    def test_trust_always_uploads_keeps_the_key_and_the_next_run_asks_nothing(self):
        files = [("/www", "index.html", os.urandom(300000)), ("/www/img", "logo.png", os.urandom(5000)),
                 ("/www", "empty.txt", b"")]
        cfg = self.write_site(files, self.server.password)

        self.upload_only(cfg)
        question = self.program.window(QUESTION)
        texts = question.texts()
        self.assertIn(self.server.fingerprint, texts)
        self.assertIn("ssh-ed25519", texts)
        self.assertTrue(any("127.0.0.1:%d" % self.server.port in t for t in texts), texts)
        question.press("Immer vertrauen")
        self.assertEqual(self.program.exit_code(60), 0)
        for server_dir, name, data in files:
            self.assertEqual(self.server.read(os.path.join(server_dir, name)), data, name)
        self.assertIn("[127.0.0.1]:%d ssh-ed25519 " % self.server.port, self.known_hosts())
        self.assertFalse(os.path.exists(os.path.join(self.home, ".ssh")), "the user's own ssh folder was written")

        os.remove(os.path.join(self.server.root, "www", "index.html"))
        self.upload_only(cfg)
        self.assertEqual(self.program.exit_code(60), 0)
        self.assertNotIn(QUESTION, self.program.titles())
        self.assertEqual(self.server.read("/www/index.html"), files[0][2])

    def test_cancelled_host_key_ends_the_run_as_a_failed_connection_and_sends_nothing(self):
        cfg = self.write_site([("/www", "a.txt", b"never sent")], self.server.password)
        self.upload_only(cfg)
        self.program.window(QUESTION).press("Abbrechen")
        box = self.program.window("Fehler")
        self.assertEqual(box.texts(), ["Konnte keine Verbindung herstellen!\nSchlüssel des Servers nicht vertraut"])
        box.press("OK")
        self.assertEqual(self.program.exit_code(60), 0)
        self.assertEqual(self.server.files(), [])
        self.assertEqual(self.known_hosts(), "")

    def test_a_key_trusted_always_that_cannot_be_kept_is_said_and_serves_this_run(self):
        cfg = self.write_site([("/www", "a.txt", b"sent anyway")], self.server.password)
        # Where the file should be, a folder: it can be neither read nor replaced.
        os.makedirs(os.path.join(self.home, "config", "selvaron", "ssh_known_hosts"))
        self.upload_only(cfg)
        self.program.window(QUESTION).press("Immer vertrauen")
        box = self.program.window("Fehler")
        self.assertTrue(any("kann nicht dauerhaft vermerkt werden" in t for t in box.texts()), box.texts())
        box.press("OK")
        self.assertEqual(self.program.exit_code(60), 0)
        self.assertEqual(self.server.read("/www/a.txt"), b"sent anyway")

    def test_known_hosts_others_may_change_are_named_before_a_known_key_passes(self):
        cfg = self.write_site([("/www", "a.txt", b"sent after the warning")], self.server.password)
        with open(self.server.host_key_public()) as f:
            key = " ".join(f.read().split()[:2])
        os.makedirs(os.path.join(self.home, ".ssh"), mode=0o700)
        known_hosts = os.path.join(self.home, ".ssh", "known_hosts")
        with open(known_hosts, "w") as f:
            f.write("[127.0.0.1]:%d %s\n" % (self.server.port, key))
        os.chmod(known_hosts, 0o666)
        self.upload_only(cfg)
        box = self.program.window("Fehler")
        self.assertTrue(any("Andere Benutzer" in t and known_hosts in t for t in box.texts()), box.texts())
        box.press("OK")
        self.assertEqual(self.program.exit_code(60), 0)
        self.assertNotIn(QUESTION, self.program.titles())
        self.assertEqual(self.server.read("/www/a.txt"), b"sent after the warning")

    def test_interactive_upload_asks_for_the_password_and_the_key_once(self):
        data = os.urandom(120000)
        entries = [(self.server.remote("/in"), write_file(self.dir, "a.bin", data), 1)]
        self.server.make_dir("/in")
        with open(os.path.join(self.dir, "trelmo.cfg"), "wb") as f:
            f.write(config.config(entries, server=self.address, user=self.server.user, password=""))
        self.start([])
        main = self.program.window("Ftp-Selvaron " + self.address)

        desktop.key_to_window(main.title, "F6")
        # No key lets the user in: the password is asked for after the key
        # question, and the second log-in asks that question no more.
        self.program.window(QUESTION).press("Einmal vertrauen")
        prompt = self.program.window("Zugangsdaten")
        self.assertEqual(desktop.text(prompt.find("text", "Benutzername")), self.server.user)
        field = prompt.find("password text", "Passwort")
        desktop.click(prompt.title, field)
        desktop.type_to_window(prompt.title, self.server.password)
        desktop.wait_for(lambda: field.queryText().characterCount == len(self.server.password), "the password")
        desktop.key_to_window(prompt.title, "Return")
        desktop.wait_for(lambda: self.program.titles() == [main.title] and self._uploaded("/in/a.bin", data),
                         "the upload to end", 60)
        self.assertEqual(self.known_hosts(), "", "trust once kept the key")

        desktop.close_box(main.title)
        self.assertEqual(self.program.exit_code(), 0)

    def test_key_logs_in_without_asking_for_a_password(self):
        ssh = os.path.join(self.home, ".ssh")
        os.makedirs(ssh, mode=0o700)
        key = os.path.join(ssh, "id_ed25519")
        made = subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], capture_output=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        self.server.stop()
        self.serve(key + ".pub")
        self.trust_host_key()
        data = os.urandom(70000)
        self.upload_only(self.write_site([("/www", "a.bin", data)], ""))
        self.assertEqual(self.program.exit_code(60), 0)
        self.assertEqual(self.server.read("/www/a.bin"), data)

    def test_passphrase_of_an_encrypted_key_is_asked_for_and_cancel_skips_the_key(self):
        ssh = os.path.join(self.home, ".ssh")
        os.makedirs(ssh, mode=0o700)
        key = os.path.join(ssh, "id_ed25519")
        made = subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", PASSPHRASE, "-f", key], capture_output=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        self.server.stop()
        self.serve(key + ".pub")
        # A key the user's own known hosts hold is taken without a question.
        self.trust_host_key()
        data = os.urandom(50000)
        # The password is wrong: only the key can log in.
        cfg = self.write_site([("/www", "a.bin", data)], "not-" + self.server.password)

        self.upload_only(cfg)
        prompt = self.program.window("Passphrase")
        self.assertIn("Passphrase für den Schlüssel %s:" % key, prompt.texts())
        prompt.press("Abbrechen")
        box = self.program.window("Fehler")
        self.assertEqual(len(box.texts()), 1)
        self.assertTrue(box.texts()[0].startswith("Konnte keine Verbindung herstellen!\nAnmeldung abgelehnt: "),
                        box.texts())
        box.press("OK")
        self.assertEqual(self.program.exit_code(60), 0)
        self.assertEqual(self.server.files(), [])

        self.upload_only(cfg)
        prompt = self.program.window("Passphrase")
        field = prompt.find("password text", "Passphrase")
        desktop.click(prompt.title, field)
        desktop.type_to_window(prompt.title, PASSPHRASE)
        desktop.wait_for(lambda: field.queryText().characterCount == len(PASSPHRASE), "the passphrase")
        desktop.key_to_window(prompt.title, "Return")
        self.assertEqual(self.program.exit_code(60), 0)
        self.assertEqual(self.server.read("/www/a.bin"), data)
        self.assertNotIn(QUESTION, self.program.titles())
        self.assertEqual(self.known_hosts(), "")

    def test_refused_store_is_listed_with_the_servers_reason_and_a_missing_directory_stops_the_run(self):
        self.trust_host_key()
        cfg = self.write_site([("/www", "ok.txt", b"arrives"), ("/locked", "no.txt", b"refused")], self.server.password)
        self.server.make_dir("/locked", writable=False)
        missing = self.server.remote("/missing")
        with open(os.path.join(self.dir, cfg), "ab") as f:
            f.write(config.record(missing, write_file(self.dir, "never.txt", b"never"), 1))
        with open(os.path.join(self.dir, cfg), "r+b") as f:
            f.seek(772)
            f.write((3).to_bytes(4, "little"))

        self.upload_only(cfg)
        box = self.program.window("Fehler")
        self.assertEqual(box.texts(), ["Fehler beim Wechseln des Server-Verzeichnisses\n%s: No such file (2)" % missing])
        box.press("OK")
        desktop.wait_for(lambda: box.texts() == [], "the first box to close")
        box = self.program.window("Fehler")
        self.assertEqual(box.texts(), ["Diese Dateien konnten nicht hochgeladen werden:\n%s: Permission denied (3)"
                                       % os.path.join(self.dir, "no.txt")])
        box.press("OK")
        self.assertEqual(self.program.exit_code(60), 0)
        self.assertEqual(self.server.read("/www/ok.txt"), b"arrives")
        self.assertEqual(self.server.files(), ["/www/ok.txt"])

    def test_port_nobody_listens_on_is_named_as_a_refused_connection(self):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            closed_port = probe.getsockname()[1]
        self.address = "sftp://127.0.0.1:%d" % closed_port
        cfg = self.write_site([("/www", "a.txt", b"never sent")], self.server.password)
        self.upload_only(cfg)
        box = self.program.window("Fehler")
        self.assertEqual(box.texts(), ["Konnte keine Verbindung herstellen!\nVerbindung abgelehnt"])
        box.press("OK")
        self.assertEqual(self.program.exit_code(60), 0)

    def trust_host_key(self):
        """Puts the server's key into the user's own known hosts."""
        ssh = os.path.join(self.home, ".ssh")
        os.makedirs(ssh, mode=0o700, exist_ok=True)
        with open(self.server.host_key_public()) as f:
            host_key = f.read().split()
        with open(os.path.join(ssh, "known_hosts"), "w") as f:
            f.write("[127.0.0.1]:%d %s %s\n" % (self.server.port, host_key[0], host_key[1]))

    def _uploaded(self, path, data):
        try:
            return self.server.read(path) == data
        except FileNotFoundError:
            return False


if __name__ == "__main__":
    unittest.main()
