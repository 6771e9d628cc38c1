"""The upload-only mode over the network paths users have: a router that
blocks active mode, and a server reached over IPv6 by its bracketed
address. The site arrives byte for byte either way."""
import os

import desktop

from servers import NatRelay
from test_upload import UploadRun


class NetworkPathTest(UploadRun):
    def site(self):
        self.server.make_dir("/www")
        files = {"index.html": os.urandom(1514 * 3 + 7), "logo.png": os.urandom(2 * 1024 * 1024 + 3)}
        paths = {name: self.local(name, data) for name, data in files.items()}
        return files, [("/www", paths["index.html"], 1), ("/www", paths["logo.png"], 1)]

    def expect_site(self, files):
        self.assertEqual(self.server.files(), ["/www/index.html", "/www/logo.png"])
        for name, data in files.items():
            self.assertEqual(self.server.read("/www/" + name), data, name)


class BlockedActiveModeTest(NetworkPathTest):
    def test_site_arrives_through_a_router_that_blocks_active_mode(self):
        relay = NatRelay(self.server, block_active=True)
        self.addCleanup(relay.stop)
        files, entries = self.site()
        self.run_upload(entries, server="127.0.0.1:%d" % relay.port)
        self.finish()
        self.expect_site(files)


class IPv6Test(NetworkPathTest):
    ipv6 = True

    def test_site_arrives_over_ipv6(self):
        files, entries = self.site()
        self.run_upload(entries, server="[::1]:%d" % self.server.port)
        self.finish()
        self.expect_site(files)



class ForgetfulRouterTest(NetworkPathTest):
    """A router that forgets a connection after 65 s without a packet, and a
    file that takes 80 s to upload at the server's 32 KiB/s: the control
    connection says nothing meanwhile, and only the program's keep-alive (a
    probe after 60 s of silence) keeps the router from dropping it before the
    final reply."""
    kind = "pyftpdlib"
    server_options = ("--read-limit", "32768")

    def test_long_file_arrives_through_a_router_that_forgets_idle_connections(self):
        relay = NatRelay(self.server, idle_ms=65000)
        self.addCleanup(relay.stop)
        self.server.make_dir("/www")
        data = os.urandom(80 * 32768)
        self.run_upload([("/www", self.local("long.bin", data), 1)], server="127.0.0.1:%d" % relay.port)
        desktop.wait_for(lambda: self.program.proc.poll() is not None or "Fehler" in self.program.titles(),
                         "the end of the run", 240)
        if "Fehler" in self.program.titles():
            self.fail("the run failed: %r" % self.program.window("Fehler").texts())
        self.assertEqual(self.program.exit_code(), 0)
        self.assertEqual(self.server.files(), ["/www/long.bin"])
        self.assertEqual(self.server.read("/www/long.bin"), data)
