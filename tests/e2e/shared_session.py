"""A D-Bus session, an accessibility bus and a keyring that admit one
unprivileged user besides root.

A bus lets in only the user who owns it unless its configuration names
others, and the virtual desktop's buses belong to root: a program run as
another user reaches neither the keyring nor the accessibility tree the
tests read, so a test could not see its windows. This session names the
user in its bus configuration, and the accessibility bus belongs to that
user (root may always join it).

pyatspi binds to one accessibility bus when it is imported, so `enter` must
run before anything imports it; the programs the tests start inherit the
session through the environment."""
import atexit
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time

from Xlib import Xatom, display

_SESSION_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <include>/usr/share/dbus-1/session.conf</include>
  <policy context="default">
    <allow user="root"/>
    <allow user="{user}"/>
  </policy>
</busconfig>
"""

KEYRING_PASSWORD = b"selvaron-test-keyring"

_session = None


class _Session:
    def __init__(self, user):
        self.user = pwd.getpwnam(user)
        self.scratch = tempfile.mkdtemp(prefix="selvaron-session-")
        os.chmod(self.scratch, 0o755)
        self.procs = []
        self.old_bus_property = None
        try:
            self._start()
        except BaseException:
            self.stop()
            raise

    def _dir(self, name, owner=None):
        path = os.path.join(self.scratch, name)
        os.makedirs(path, mode=0o700)
        if owner:
            os.chown(path, owner.pw_uid, owner.pw_gid)
        return path

    def _spawn(self, args, env, log, **kwargs):
        with open(os.path.join(self.scratch, log), "wb") as out:
            kwargs.setdefault("stdout", out)
            proc = subprocess.Popen(args, env=env, stderr=out, **kwargs)
        self.procs.append(proc)
        return proc

    def _send(self, dest, path, method, *args):
        return subprocess.run(["dbus-send", "--bus=" + self.address, "--print-reply=literal", "--dest=" + dest,
                               path, method] + list(args), capture_output=True, text=True, timeout=10)

    def _has_owner(self, name):
        reply = self._send("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                           "string:" + name)
        return "true" in reply.stdout

    def _wait_for_name(self, name):
        deadline = time.monotonic() + 20
        while not self._has_owner(name):
            if time.monotonic() > deadline:
                raise RuntimeError("%s did not join the shared session; logs in %s" % (name, self.scratch))
            time.sleep(0.1)

    def _start(self):
        config = os.path.join(self.scratch, "session.conf")
        with open(config, "w") as f:
            f.write(_SESSION_CONFIG.format(user=self.user.pw_name))
        socket = os.path.join(self.scratch, "bus")
        bus = self._spawn(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1",
                           "--address=unix:path=" + socket], None, "dbus.log", stdout=subprocess.PIPE)
        self.address = bus.stdout.readline().decode().strip()
        if not self.address:
            raise RuntimeError("the shared D-Bus session did not start")

        # The accessibility bus belongs to the user; its configuration lets
        # root in as well.
        user_env = self.user_environment()
        self._spawn(["setpriv", "--reuid=%d" % self.user.pw_uid, "--regid=%d" % self.user.pw_gid, "--clear-groups",
                     "/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], user_env, "atspi.log")
        self._wait_for_name("org.a11y.Bus")
        reply = self._send("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress")
        a11y_address = reply.stdout.strip()
        if not a11y_address:
            raise RuntimeError("no accessibility bus address: %s" % reply.stderr)
        # pyatspi looks for the accessibility bus on the display before it
        # asks the session, and the desktop's own launcher has put its bus
        # there. AT_SPI_BUS_ADDRESS would serve pyatspi too, but the programs
        # inherit it, and Qt 6.4 given that variable joins the bus without
        # ever announcing the application to the registry.
        d = display.Display()
        try:
            atom = d.intern_atom("AT_SPI_BUS")
            old = d.screen().root.get_full_property(atom, Xatom.STRING)
            self.old_bus_property = old.value if old else b""
            d.screen().root.change_property(atom, Xatom.STRING, 8, a11y_address.encode())
            d.sync()
        finally:
            d.close()

        keyring_env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address, HOME=self._dir("keyring-home"),
                           XDG_RUNTIME_DIR=self._dir("keyring-run"))
        keyring_env["XDG_DATA_HOME"] = os.path.join(keyring_env["HOME"], "data")
        keyring = self._spawn(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                              keyring_env, "keyring.log", stdin=subprocess.PIPE)
        keyring.stdin.write(KEYRING_PASSWORD)
        keyring.stdin.close()
        self._wait_for_name("org.freedesktop.secrets")

        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.address
        # A program registers with the accessibility registry when it
        # starts; the registry must already answer.
        subprocess.run([sys.executable, "-c", "import pyatspi; pyatspi.Registry.getDesktop(0).childCount"],
                       capture_output=True, timeout=20)

    def user_environment(self):
        """The environment for a program run as the user: the display, this
        session and a runtime folder of its own."""
        run = os.path.join(self.scratch, "run-" + self.user.pw_name)
        if not os.path.isdir(run):
            self._dir("run-" + self.user.pw_name, self.user)
        return {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "DISPLAY": os.environ["DISPLAY"],
            "DBUS_SESSION_BUS_ADDRESS": self.address,
            "XDG_RUNTIME_DIR": run,
            "HOME": run,
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
        }

    def stop(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        if self.old_bus_property is not None:
            try:
                d = display.Display()
                atom = d.intern_atom("AT_SPI_BUS")
                if self.old_bus_property:
                    d.screen().root.change_property(atom, Xatom.STRING, 8, self.old_bus_property)
                else:
                    d.screen().root.delete_property(atom)
                d.close()
            except Exception:
                pass
        shutil.rmtree(self.scratch, ignore_errors=True)


def enter(user):
    """Moves this process and the programs it starts into a session shared
    with `user`. Returns false when pyatspi is already bound to another bus,
    so a program run as `user` would stay out of sight."""
    global _session
    if _session is not None:
        return _session.user.pw_name == user
    if "pyatspi" in sys.modules:
        return False
    _session = _Session(user)
    atexit.register(_session.stop)
    return True


def current():
    return _session
