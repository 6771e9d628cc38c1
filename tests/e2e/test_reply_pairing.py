"""selvaron --batch against servers that answer out of order, drop a
command, add a reply nobody asked for, report a broken store twice over or
refuse passive mode: every file reported uploaded is byte-exact on the
server, and every failure quotes the reply of the command that failed.
Real servers where one behaves so (ftp-srv, Twisted), the scripted server
for the rest."""
import os
import unittest

import scripted_ftp
from scripted_ftp import ScriptedFtpServer
from servers import FtpServer, TwistedFtpServer
from test_batch import BatchRunMixin


class ReplyPairingMixin(BatchRunMixin):
    def upload(self, cfg, password, *options):
        """(exit code, output, errors, log) of one run."""
        log = os.path.join(self.dir, "run.log")
        open(log, "w").close()
        code, out, err = self.run_batch(cfg, "--log", log, *options, password=password)
        with open(log) as f:
            return code, out, err, f.read()

    def assert_uploaded_lines_true(self, out, read):
        """Each file the output calls uploaded holds the local bytes on the
        server; `read` gives the server's bytes by the line's server path."""
        for line in self.lines(out, "uploaded"):
            server_path, local = line[len("uploaded "):].split(" <- ")
            with open(local, "rb") as f:
                self.assertEqual(read(server_path), f.read(), line)


class RealServerReplyPairingTest(ReplyPairingMixin, unittest.TestCase):
    def site(self, server, dirs, missing):
        entries, contents = [], {}
        for d in dirs:
            server.make_dir(d)
            for i in range(2):
                data = os.urandom(1000 + 37 * i)
                entries.append((server.remote(d), self.local("src%s/f%d.bin" % (d, i), data), 1))
                contents["%s/f%d.bin" % (d, i)] = data
        entries.insert(1, (server.remote(missing), self.local("src/lost.bin", b"lost"), 1))
        cfg = self.write_config(entries, "127.0.0.1:%d" % server.port, server.user)
        return cfg, contents

    def assert_only_the_missing_directory_failed(self, server, contents, code, out, err, log):
        self.assertEqual(code, 1, out + err)
        failed = self.lines(out, "FAILED")
        self.assertEqual(len(failed), 1, log)
        self.assertIn("/missing/lost.bin", failed[0])
        # The server's own refusal of the directory change.
        self.assertRegex(failed[0], r"cannot change to the server directory: 550 ", out)
        self.assertEqual(len(self.lines(out, "uploaded")), len(contents), out)
        for path, data in contents.items():
            self.assertEqual(server.read(path), data, path)

    def test_ftp_srv_answering_a_directory_change_and_the_passive_command_in_either_order(self):
        server = FtpServer("ftpsrv")
        self.addCleanup(server.stop)
        cfg, contents = self.site(server, ["/d%02d" % n for n in range(12)], "/missing")
        code, out, err, log = self.upload(cfg, server.password, "--retries", "0")
        self.assert_only_the_missing_directory_failed(server, contents, code, out, err, log)
        self.assertNotIn("227", "".join(self.lines(out, "FAILED")))

    def test_twisted_adding_a_reply_after_a_refused_directory_change(self):
        server = TwistedFtpServer()
        self.addCleanup(server.stop)
        cfg, contents = self.site(server, ["/a", "/b"], "/missing")
        code, out, err, log = self.upload(cfg, server.password, "--retries", "0")
        self.assert_only_the_missing_directory_failed(server, contents, code, out, err, log)
        # The directory comes about with --mkdir, and the file with it.
        code, out, err, log = self.upload(cfg, server.password, "--retries", "0", "--mkdir")
        self.assertEqual(code, 0, out + err)
        self.assertEqual(server.read("/missing/lost.bin"), b"lost")
        self.assert_uploaded_lines_true(out, server.read)


class ScriptedReplyPairingTest(ReplyPairingMixin, unittest.TestCase):
    def start(self, replies=None, **options):
        self.server = ScriptedFtpServer(replies, **options)
        self.addCleanup(self.server.stop)
        return "127.0.0.1:%d" % self.server.port

    def site(self, address, count=6):
        """Files in one directory, so that each store but the last has the
        next one's passive command sent ahead of its final reply."""
        contents = {"/a/%d.bin" % i: os.urandom(1000 + i) for i in range(count)}
        entries = [("/" + path.split("/")[1], self.local(path.strip("/"), data), 1) for path, data in contents.items()]
        return self.write_config(entries, address, "user"), contents

    def read(self, path):
        return self.server.files().get(path)

    def test_store_answered_426_and_then_226_fails_and_nothing_else_is_misreported(self):
        def store(session, argument):
            broken = argument == "0.bin"
            (scripted_ftp.store_cut_short_then_226 if broken else scripted_ftp.store)(session, argument)

        cfg, contents = self.site(self.start({"STOR": store}))
        code, out, err, log = self.upload(cfg, "pw", "--retries", "0")
        self.assertEqual(code, 1, out + err)
        failed = self.lines(out, "FAILED")
        self.assertEqual(len(failed), 1, out)
        self.assertIn("/a/0.bin", failed[0])
        self.assertIn(": 426 ", failed[0])
        self.assert_uploaded_lines_true(out, self.read)
        self.assertEqual(len(self.lines(out, "uploaded")), len(contents) - 1, out)

    def test_unsolicited_421_ends_the_connection_and_every_file_arrives(self):
        store, noted = scripted_ftp.store, scripted_ftp.store_then_timeout_note
        cfg, contents = self.site(self.start({"STOR": [store, noted]}))
        code, out, err, log = self.upload(cfg, "pw", "--retries", "1")
        self.assertEqual(code, 0, out + err)
        self.assertEqual(self.server.files(), contents)
        self.assert_uploaded_lines_true(out, self.read)
        # Not one command more on the connection the 421 ended.
        self.server.wait_for_hang_up()
        self.assertEqual(self.server.verbs().count("USER"), 2)

    def test_server_answering_only_the_first_command_of_a_segment_gets_one_at_a_time_from_the_log_in(self):
        cfg, contents = self.site(self.start(first_command_only=True))
        code, out, err, log = self.upload(cfg, "pw", "--retries", "0")
        self.assertEqual(code, 0, out + err)
        self.assertEqual(self.server.files(), contents)
        self.assertIn("did not answer two commands sent together in order", log)
        # Found at the log-in: a second connection did it all, without
        # waiting out any time limit.
        self.assertEqual(self.server.verbs().count("USER"), 2)

    def test_server_refusing_passive_mode_gets_every_file_in_active_mode(self):
        refused = scripted_ftp.UNKNOWN_REPLY
        cfg, contents = self.site(self.start({"PASV": refused, "EPSV": refused}))
        code, out, err, log = self.upload(cfg, "pw", "--retries", "0")
        self.assertEqual(code, 0, out + err)
        self.assertEqual(self.server.files(), contents)
        notes = [line for line in err.splitlines() if "refuses passive mode" in line]
        self.assertEqual(len(notes), 1, err)
        self.assertIn("PASV: 502", notes[0])
        self.assertIn("EPSV: 502", notes[0])
        # Once refused, passive mode is not asked for again.
        verbs = self.server.verbs()
        self.assertEqual(verbs.count("EPSV"), 1, verbs)
        self.assertNotIn("PASV", verbs[verbs.index("EPSV"):], verbs)


if __name__ == "__main__":
    unittest.main()
