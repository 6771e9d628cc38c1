"""The interactive mode end to end, as a person uses it: `selvaron` with no
argument in a folder, the list built in the entry editor and the file
browser, the settings, F6 against a real FTP server, and trelmo.cfg and the
keyring as the program leaves them."""
import base64
import os
import tempfile
import unittest

import config
import shared_session

# Before desktop: pyatspi binds to the accessibility bus it finds on import.
SHARED_USER = "nobody"
SHARED = shared_session.enter(SHARED_USER)

import desktop  # noqa: E402
import pyatspi  # noqa: E402
import secretstorage  # noqa: E402
from servers import FtpServer, SilentServer  # noqa: E402
from local_files import write_file  # noqa: E402

FIRST_CAPTION = "Ftp-Selvaron localhost"
# Far below the 30 s a connect waits for a server that does not answer: what
# shows or ends within it is the window's doing, not the time limit's.
RESPONSE_SECONDS = 5


def _keyring_items_holding(connection, password, encodings):
    forms = {"plain": password.encode(), "base64": base64.b64encode(password.encode())}
    wanted = {forms[e] for e in encodings}
    for collection in secretstorage.get_all_collections(connection):
        for item in collection.get_all_items():
            if item.get_secret() in wanted:
                yield item


def keyring_holds(password, encodings=("plain", "base64")):
    """Whether a keyring item's secret is `password`, as it is or in the
    base64 form QtKeychain gives data it is handed as bytes."""
    connection = secretstorage.dbus_init()
    try:
        return any(True for _ in _keyring_items_holding(connection, password, encodings))
    finally:
        connection.close()


def forget(password):
    """Deletes every keyring item that holds `password`: the test servers
    share one password, and each test must start from a keyring that has
    never seen it."""
    connection = secretstorage.dbus_init()
    try:
        for item in list(_keyring_items_holding(connection, password, ("plain", "base64"))):
            item.delete()
    finally:
        connection.close()


class InteractiveTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name
        self.program = None

    # -- fixtures -------------------------------------------------------

    def server(self):
        server = FtpServer("vsftpd")
        self.addCleanup(server.stop)
        return server

    def local(self, path, data):
        """A file under the test folder; returns its full path."""
        return write_file(self.dir, path, data)

    @property
    def cfg_path(self):
        return os.path.join(self.dir, "trelmo.cfg")

    def write_config(self, data):
        with open(self.cfg_path, "wb") as f:
            f.write(data)

    def read_config(self):
        with open(self.cfg_path, "rb") as f:
            return f.read()

    def start(self, caption=FIRST_CAPTION):
        self.program = desktop.Program([], self.dir)
        self.addCleanup(self.program.kill)
        return self.program.window(caption)

    def close(self, caption):
        desktop.close_box(caption)
        self.assertEqual(self.program.exit_code(), 0)

    def gone(self, title):
        desktop.wait_for(lambda: title not in self.program.titles(), "window %r to close" % title)

    # -- what a person does -------------------------------------------

    def click(self, window, role, name, count=1):
        control = window.find(role, name)
        self.assertIsNotNone(control, "no %s %r in %r" % (role, name, window.title))
        desktop.click(window.title, control, count)

    def fill(self, window, role, name, text):
        """Clicks into a field, selects what it holds and types over it."""
        field = window.find(role, name)
        self.assertIsNotNone(field, "no %s %r in %r" % (role, name, window.title))
        desktop.click(window.title, field)
        desktop.key_to_window(window.title, "ctrl+a")
        if text:
            desktop.type_to_window(window.title, text)
        else:
            desktop.key_to_window(window.title, "BackSpace")
        if role == "password text":
            # A password field shows its length, never its text.
            desktop.wait_for(lambda: field.queryText().characterCount == len(text), "%r to fill" % name)
        else:
            desktop.wait_for(lambda: desktop.text(field) == text, "%r to hold %r" % (name, text))

    def settings(self, main, server, user, password):
        self.click(main, "push button", "Einstellungen")
        dialog = self.program.window("Einstellungen")
        self.fill(dialog, "text", "Servername", server)
        self.fill(dialog, "text", "Benutzername", user)
        self.fill(dialog, "password text", "Passwort", password)
        self.click(dialog, "push button", "OK")
        self.gone("Einstellungen")
        return self.program.window("Ftp-Selvaron " + server)

    def new_entry(self, main):
        self.click(main, "push button", "Eintrag neu")
        return self.program.window("Bearbeiten")

    def type_entry(self, editor, local_file, server_dir):
        """Types both fields; Enter in a field takes the entry."""
        self.fill(editor, "text", "Dateiname", local_file)
        self.fill(editor, "text", "Server-Verzeichneis", server_dir)
        desktop.key_to_window("Bearbeiten", "Return")

    def checks(self, window):
        table = window.find("tree").queryTable()
        return [table.getAccessibleAt(r, 0).getState().contains(pyatspi.STATE_CHECKED) for r in range(table.nRows)]

    def toggle(self, window, row):
        """Selects the row with a click on its name, then space flips its box."""
        before = self.checks(window)[row]
        desktop.click(window.title, window.find("tree").queryTable().getAccessibleAt(row, 0))
        desktop.key_to_window(window.title, "space")
        desktop.wait_for(lambda: self.checks(window)[row] != before, "row %d to flip its check box" % row)

    def upload(self, main):
        desktop.key_to_window(main.title, "F6")

    def list_takes_input(self, main):
        return main.find("tree").getState().contains(pyatspi.STATE_SENSITIVE)

    def wait_until_idle(self, main):
        """The upload dialog has closed by itself and the list takes input
        again."""
        desktop.wait_for(lambda: self.program.titles() == [main.title] and self.list_takes_input(main),
                         "the upload to end", 60)

    def expect_box(self, title, text):
        box = self.program.window(title)
        self.assertEqual(box.texts(), [text])
        box.press("OK")
        self.gone(title)

    # -- scenarios ------------------------------------------------------

    def test_first_start_shows_an_empty_list_and_writes_a_bare_head(self):
        main = self.start()
        self.assertEqual(main.rows(), [])
        menu = main.find("menu bar")
        self.assertEqual([menu.getChildAtIndex(i).name for i in range(menu.childCount)],
                         ["Ende", "Eintrag", "Uploaden F6", "Einstellungen", "Info"])
        submenu = main.find("menu item", "Eintrag").getChildAtIndex(0)
        self.assertEqual([submenu.getChildAtIndex(i).name for i in range(submenu.childCount)],
                         ["Neu", "Bearbeiten", "Entfernen"])
        buttons = main.find("tool bar")
        self.assertEqual([b.name for b in (buttons.getChildAtIndex(i) for i in range(buttons.childCount))
                          if b.getRoleName() == "push button"],
                         ["Ende", "Eintrag neu", "Eintrag bearbeiten", "Eintrag entfernen", "Upload starten",
                          "Einstellungen", "Info"])
        tree = main.find("tree", "Upload-Liste")
        self.assertEqual([h.name for h in (tree.getChildAtIndex(i) for i in range(tree.childCount))
                          if h.getRoleName() == "table column header"], ["Lokaler Dateiname", "Server-Verzeichnis"])
        self.close(FIRST_CAPTION)
        data = self.read_config()
        self.assertEqual(len(data), config.HEAD)
        settings, entries = config.parse(data)
        self.assertEqual((settings["server"], settings["count"], entries), ("localhost", 0, []))
        self.assertEqual(settings["password_bytes"], bytes(256))

    def test_list_built_in_the_window_uploads_and_survives_a_restart(self):
        server = self.server()
        server.make_dir("/www")
        typed_data, browsed_data = os.urandom(70000), b"<html>browsed</html>"
        typed = self.local("local/a.html", typed_data)
        # The browser opens in the working folder.
        browsed = self.local("b.html", browsed_data)
        caption = "Ftp-Selvaron 127.0.0.1:%d" % server.port
        forget(server.password)

        main = self.settings(self.start(), "127.0.0.1:%d" % server.port, server.user, server.password)

        editor = self.new_entry(main)
        self.type_entry(editor, "  %s  " % typed, "www")
        self.gone("Bearbeiten")
        self.assertEqual(main.rows(), [[typed, "/www"]])

        editor = self.new_entry(main)
        self.assertEqual(desktop.text(editor.find("text", "Server-Verzeichneis")), "/www",
                         "a new entry keeps the directory last used")
        self.click(editor, "push button", "Durchsuchen")
        browser = self.program.window("Datei auswählen")
        filters = browser.find("combo box", "Html-Dateien (*.html)")
        self.assertIsNotNone(filters, "the first filter shows .html files")
        self.assertEqual([item.name for item in (filters.getChildAtIndex(0).getChildAtIndex(i)
                                                 for i in range(filters.getChildAtIndex(0).childCount))],
                         ["Html-Dateien (*.html)", "Htm-Dateien(*.htm)", "Alle Dateien (*)"])
        name = desktop.wait_for(lambda: browser.find("table cell", "b.html"), "b.html in the browser")
        desktop.click(browser.title, name, count=2)
        self.gone("Datei auswählen")
        self.assertEqual(desktop.text(editor.find("text", "Dateiname")), browsed)
        self.click(editor, "push button", "Übernehmen")
        self.gone("Bearbeiten")
        self.assertEqual(main.rows(), [[typed, "/www"], [browsed, "/www"]])

        self.toggle(main, 1)
        self.assertEqual(self.checks(main), [True, False])
        self.upload(main)
        self.wait_until_idle(main)
        self.assertEqual(server.files(), ["/www/a.html"])
        self.assertEqual(server.read("/www/a.html"), typed_data)

        self.close(caption)
        data = self.read_config()
        self.assertEqual(len(data), config.HEAD + 2 * config.RECORD)
        settings, entries = config.parse(data)
        self.assertEqual((settings["server"], settings["user"]), ("127.0.0.1:%d" % server.port, server.user))
        self.assertEqual(settings["password_bytes"], bytes(256))
        self.assertEqual(entries, [("/www", typed, 1), ("/www", browsed, 0)])
        self.assertTrue(keyring_holds(server.password), "the password is not in the keyring")

        # The second start finds the password again: the upload asks for none.
        os.remove(os.path.join(server.root, "www", "a.html"))
        main = self.start(caption)
        self.assertEqual(main.rows(), [[typed, "/www"], [browsed, "/www"]])
        self.assertEqual(self.checks(main), [True, False])
        self.upload(main)
        self.wait_until_idle(main)
        self.assertEqual(server.files(), ["/www/a.html"])
        self.close(caption)

        # The list made in the windows uploads again without them: the
        # upload-only mode on the same file, password from the keyring.
        os.remove(os.path.join(server.root, "www", "a.html"))
        self.program = desktop.Program(["trelmo.cfg"], self.dir)
        self.addCleanup(self.program.kill)
        self.program.window("Upload")
        desktop.key_to_window("Upload", "Return")
        self.assertEqual(self.program.exit_code(60), 0)
        self.assertEqual(server.files(), ["/www/a.html"])
        self.assertEqual(server.read("/www/a.html"), typed_data)

    # The keyring's own manager, and any other tool, shows the password as
    # typed, not base64-encoded.
    def test_keyring_item_holds_the_password_itself(self):
        forget("pa55-word")
        main = self.settings(self.start(), "ftp.example.org", "anna", "pa55-word")
        self.close(main.title)
        self.assertTrue(keyring_holds("pa55-word", encodings=("plain",)))

    # A browser that was only hidden after use left the name field's
    # completion list on the screen, where it took the next click.
    def test_path_typed_into_the_file_browser_leaves_nothing_behind(self):
        path = self.local("pages/c.html", b"c")
        main = self.start()
        editor = self.new_entry(main)
        self.click(editor, "push button", "Durchsuchen")
        self.program.window("Datei auswählen")
        desktop.type_to_window("Datei auswählen", path)
        desktop.key_to_window("Datei auswählen", "Return")
        self.gone("Datei auswählen")
        self.assertEqual(desktop.text(editor.find("text", "Dateiname")), path)
        self.click(editor, "push button", "Übernehmen")
        desktop.wait_for(lambda: self.program.titles() == [main.title], "the editor to take the entry", 5)
        self.assertEqual(main.rows(), [[path, "/"]])

    def test_editor_refuses_what_cannot_be_uploaded(self):
        main = self.start()
        editor = self.new_entry(main)
        browse = editor.find("push button", "Durchsuchen")
        desktop.wait_for(lambda: browse.getState().contains(pyatspi.STATE_FOCUSED), "Durchsuchen to have the focus")
        cases = {
            "empty": ("", "Datei nicht vorhanden!"),
            "blanks only": ("   ", "Datei nicht vorhanden!"),
            "missing file": (os.path.join(self.dir, "gone.html"), "Ungültiger Dateiname"),
            "a folder": (self.dir, "Ungültiger Dateiname"),
        }
        for name, (text, message) in cases.items():
            with self.subTest(name):
                self.type_entry(editor, text, "www")
                self.expect_box("Fehler", message)
                self.assertEqual(self.program.titles(), [main.title, "Bearbeiten"], "the editor stays open")
        # A new entry the editor never took leaves no row behind.
        self.click(editor, "push button", "Abbrechen")
        self.gone("Bearbeiten")
        self.assertEqual(main.rows(), [])
        self.close(main.title)

    def test_double_click_edits_the_row(self):
        first, second = self.local("a.html", b"a"), self.local("b.html", b"b")
        self.write_config(config.config([("/www", first, 1), ("/www", second, 0)], server="ftp.example.org"))
        main = self.start("Ftp-Selvaron ftp.example.org")
        table = main.find("tree").queryTable()

        desktop.click(main.title, table.getAccessibleAt(1, 1), count=2)
        editor = self.program.window("Bearbeiten")
        self.assertEqual(desktop.text(editor.find("text", "Dateiname")), second)
        self.assertEqual(desktop.text(editor.find("text", "Server-Verzeichneis")), "/www")
        self.fill(editor, "text", "Server-Verzeichneis", " img/small ")
        desktop.key_to_window("Bearbeiten", "Return")
        self.gone("Bearbeiten")

        desktop.click(main.title, table.getAccessibleAt(0, 1), count=2)
        editor = self.program.window("Bearbeiten")
        self.assertEqual(desktop.text(editor.find("text", "Dateiname")), first)
        self.fill(editor, "text", "Dateiname", second)
        self.click(editor, "push button", "Abbrechen")
        self.gone("Bearbeiten")

        self.assertEqual(main.rows(), [[first, "/www"], [second, "/img/small"]])
        self.assertEqual(self.checks(main), [True, False])
        self.close(main.title)
        self.assertEqual(config.parse(self.read_config())[1], [("/www", first, 1), ("/img/small", second, 0)])

    def test_f6_without_a_ticked_row_says_so(self):
        ticked = [("/www", self.local("a.html", b"a"), 1), ("/www", self.local("b.html", b"b"), 1)]
        # A server that refuses at once: an upload started by mistake ends
        # in its own message instead of hanging.
        cases = {"empty list": ([], []), "every box cleared": (ticked, [0, 1])}
        for name, (entries, untick) in cases.items():
            with self.subTest(name):
                self.write_config(config.config(entries, server="127.0.0.1:1", user="u", password="p"))
                main = self.start("Ftp-Selvaron 127.0.0.1:1")
                for row in untick:
                    self.toggle(main, row)
                self.upload(main)
                self.expect_box("Meldung", "Keine Datei zum Uploaden ausgewählt")
                self.assertEqual(self.program.titles(), [main.title])
                self.close(main.title)
                self.assertEqual([marked for _, _, marked in config.parse(self.read_config())[1]],
                                 [0] * len(entries))

    def test_connect_to_a_server_that_never_answers_shows_and_can_be_given_up(self):
        server = SilentServer()
        self.addCleanup(server.stop)
        address = "127.0.0.1:%d" % server.port
        self.write_config(config.config([("/www", self.local("a.html", b"a"), 1)], server=address, user="u",
                                        password="p"))
        main = self.start("Ftp-Selvaron " + address)

        self.upload(main)
        desktop.wait_for(lambda: {"Verbindung mit " + address, "Verbindung wird aufgebaut …"} <= set(main.texts()),
                         "the connect to show its server and step (showing %r)" % main.texts(), RESPONSE_SECONDS)
        self.assertFalse(self.list_takes_input(main))
        desktop.key_to_window(main.title, "Escape")
        desktop.wait_for(lambda: self.list_takes_input(main), "Escape to give the window back", RESPONSE_SECONDS)
        self.assertEqual(self.program.titles(), [main.title])
        self.assertIsNone(self.program.proc.poll(), "the program ended")

        # Left alone, the connect gives up by itself and says why.
        self.upload(main)
        box = self.program.window("Fehler", 60)
        self.assertEqual(box.texts(),
                         ["Konnte keine Verbindung herstellen!\nZeitüberschreitung: der Server antwortet nicht"])
        box.press("OK")
        self.wait_until_idle(main)
        self.close(main.title)

    def test_login_prompt_fills_an_empty_password_for_one_run(self):
        server = self.server()
        server.make_dir("/in")
        path = self.local("a.txt", b"prompted")
        forget(server.password)
        main = self.settings(self.start(), "127.0.0.1:%d" % server.port, "someone-else", "")
        self.type_entry(self.new_entry(main), path, "/in")
        self.gone("Bearbeiten")

        self.upload(main)
        prompt = self.program.window("Zugangsdaten")
        self.assertEqual(desktop.text(prompt.find("text", "Benutzername")), "someone-else")
        self.assertEqual(prompt.find("password text", "Passwort").queryText().characterCount, 0)
        self.fill(prompt, "text", "Benutzername", server.user)
        self.fill(prompt, "password text", "Passwort", server.password)
        desktop.key_to_window("Zugangsdaten", "Return")
        self.wait_until_idle(main)
        self.assertEqual(server.read("/in/a.txt"), b"prompted")

        # The password served that run only: the next one asks again.
        self.upload(main)
        prompt = self.program.window("Zugangsdaten")
        self.assertEqual(desktop.text(prompt.find("text", "Benutzername")), server.user)
        self.assertEqual(prompt.find("password text", "Passwort").queryText().characterCount, 0,
                         "the password typed before is gone")
        self.click(prompt, "push button", "Abbrechen")
        self.wait_until_idle(main)

        self.close(main.title)
        settings, _ = config.parse(self.read_config())
        self.assertEqual(settings["user"], server.user)
        self.assertEqual(settings["password_bytes"], bytes(256))
        self.assertFalse(keyring_holds(server.password), "the prompt's password went into the keyring")

    def test_read_only_folder_at_close_keeps_the_old_file(self):
        if not SHARED:
            self.skipTest("the accessibility bus admits only root: run this module on its own")
        os.chmod(self.dir, 0o755)
        folder = os.path.join(self.dir, "site")
        os.mkdir(folder)
        old = config.config([("/www", "/srv/site/index.html", 1), ("/img", "/srv/site/logo.png", 0)],
                            server="ftp.example.org", user="anna")
        with open(os.path.join(folder, "trelmo.cfg"), "wb") as f:
            f.write(old)
        user = shared_session.current().user
        for path in (folder, os.path.join(folder, "trelmo.cfg")):
            os.chown(path, user.pw_uid, user.pw_gid)

        self.program = desktop.Program([], folder, user=SHARED_USER, env=shared_session.current().user_environment())
        self.addCleanup(self.program.kill)
        self.addCleanup(os.chmod, folder, 0o755)
        main = self.program.window("Ftp-Selvaron ftp.example.org")
        self.assertEqual(main.rows(), [["/srv/site/index.html", "/www"], ["/srv/site/logo.png", "/img"]])
        os.chmod(folder, 0o555)
        desktop.close_box(main.title, answered=lambda: "Fehler" in self.program.titles())
        self.expect_box("Fehler", "Fehler beim Schreiben der Config-Datei")
        self.assertEqual(self.program.exit_code(), 0)
        self.assertEqual(os.listdir(folder), ["trelmo.cfg"])
        with open(os.path.join(folder, "trelmo.cfg"), "rb") as f:
            self.assertEqual(f.read(), old)


if __name__ == "__main__":
    unittest.main()
