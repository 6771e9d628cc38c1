"""Drives the real selvaron program on a virtual desktop the way a person
would: reads what its windows show through the accessibility tree, presses
buttons, types keys, closes windows through their close box."""
import atexit
import os
import shutil
import subprocess
import tempfile
import time

import pyatspi
from Xlib import X, display, protocol

BINARY = os.environ.get("SELVARON_BINARY", "selvaron")
WAIT_SECONDS = 30


class Timeout(AssertionError):
    pass


def wait_for(condition, what, seconds=WAIT_SECONDS):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        result = condition()
        if result:
            return result
        time.sleep(0.1)
    raise Timeout("timed out waiting for " + what)


def _children(acc):
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            yield child


def _walk(acc):
    yield acc
    for child in _children(acc):
        yield from _walk(child)


class Window:
    """A top-level window (frame, dialog or message box) of the program."""

    def __init__(self, acc):
        self.acc = acc

    @property
    def title(self):
        return self.acc.name

    @property
    def role(self):
        return self.acc.getRoleName()

    def texts(self):
        """Texts of the labels, in tree order; none once the window is gone."""
        try:
            return [a.name for a in _walk(self.acc) if a.getRoleName() == "label" and a.name]
        except Exception:  # the program ended under the query
            return []

    def find(self, role, name=None):
        for a in _walk(self.acc):
            if a.getRoleName() == role and (name is None or a.name == name):
                return a
        return None

    def press(self, button_name):
        button = self.find("push button", button_name)
        assert button is not None, "no button %r in %r" % (button_name, self.title)
        action = button.queryAction()
        for i in range(action.nActions):
            if action.getName(i) in ("Press", "press", "click", "SetFocus") and action.getName(i) != "SetFocus":
                action.doAction(i)
                return
        action.doAction(0)

    def rows(self):
        """Rows of the first table or tree: lists of cell texts."""
        table = self.find("tree") or self.find("table") or self.find("tree table")
        if table is None:
            return []
        t = table.queryTable()
        return [[t.getAccessibleAt(r, c).name for c in range(t.nColumns)] for r in range(t.nRows)]


_reachable_copies = {}


# libfaketime moves the program's clocks, the monotonic one its time limits
# run on included, `rate` times as fast: a case about a limit of minutes
# runs the unmodified program in seconds.
FAKETIME_LIBRARY = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"


def _with_clock_rate(rate):
    if rate is None:
        return None
    env = dict(os.environ)
    env["LD_PRELOAD"] = FAKETIME_LIBRARY
    env["FAKETIME"] = "+0 x%d" % rate
    return env


def reachable_copy(program):
    """A copy of `program` that every user may run, in a folder of its own
    under /tmp that goes at exit: the build tree may lie in a folder other
    users cannot enter (a home of mode 0700, a mktemp -d)."""
    if program not in _reachable_copies:
        folder = tempfile.mkdtemp(prefix="selvaron-as-user-", dir="/tmp")
        atexit.register(shutil.rmtree, folder, True)
        os.chmod(folder, 0o755)
        copy = os.path.join(folder, os.path.basename(program))
        shutil.copyfile(shutil.which(program), copy)
        os.chmod(copy, 0o755)
        _reachable_copies[program] = copy
    return _reachable_copies[program]


class Program:
    """The real binary started with the given arguments in `cwd`; as `user`
    with exactly the environment `env` when a user is given."""

    def __init__(self, args, cwd, user=None, env=None, clock_rate=None):
        command = [BINARY] + list(args)
        if user:
            command = (["runuser", "-u", user, "--", "env", "-i"] + ["%s=%s" % kv for kv in env.items()] +
                       [reachable_copy(BINARY)] + list(args))
        self.proc = subprocess.Popen(command, cwd=cwd, env=_with_clock_rate(clock_rate))

    def _pids(self):
        # runuser stays as the parent of the program it starts.
        pids = {self.proc.pid}
        try:
            with open("/proc/%d/task/%d/children" % (self.proc.pid, self.proc.pid)) as f:
                pids.update(int(p) for p in f.read().split())
        except OSError:
            pass
        return pids

    def app(self):
        desktop = pyatspi.Registry.getDesktop(0)
        pids = self._pids()
        for app in _children(desktop):
            try:
                if app.get_process_id() in pids:
                    return app
            except Exception:
                continue
        return None

    def windows(self):
        app = self.app()
        if app is None:
            return []
        result = []
        for w in _children(app):
            try:
                if w.getState().contains(pyatspi.STATE_SHOWING):
                    result.append(Window(w))
            except Exception:
                continue
        return result

    def window(self, title, seconds=WAIT_SECONDS):
        def found():
            for w in self.windows():
                if w.title == title:
                    return w
            return None
        return wait_for(found, "window %r (showing: %r)" % (title, [w.title for w in self.windows()]), seconds)

    def titles(self):
        return [w.title for w in self.windows()]

    def exit_code(self, seconds=WAIT_SECONDS):
        try:
            return self.proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            raise Timeout("program did not end; showing %r" % self.titles())

    def kill(self):
        if self.proc.poll() is None:
            for pid in self._pids():
                try:
                    os.kill(pid, 9)
                except OSError:
                    pass
            self.proc.wait()


def close_box(title, answered=None):
    """Clicks the close box of the X window with this title: the window
    manager's WM_DELETE_WINDOW message, which is what a close box sends.
    Sent again while the window stays: a message that arrives while the
    program is still settling its new window can go unanswered. A window
    that answers with a message box of its own stays open; `answered` tells
    when that has happened."""
    d = display.Display()
    root = d.screen().root
    wm_protocols = d.intern_atom("WM_PROTOCOLS")
    wm_delete = d.intern_atom("WM_DELETE_WINDOW")

    def search(win):
        try:
            if win.get_wm_name() == title and win.get_attributes().map_state == X.IsViewable:
                return win
            for child in win.query_tree().children:
                found = search(child)
                if found:
                    return found
        except Exception:
            return None
        return None

    try:
        target = wait_for(lambda: search(root), "X window %r" % title)
        for _ in range(10):
            event = protocol.event.ClientMessage(window=target, client_type=wm_protocols,
                                                 data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
            target.send_event(event, event_mask=X.NoEventMask)
            d.flush()
            try:
                wait_for(lambda: search(root) is None or (answered and answered()), "window %r to close" % title, 2)
                return
            except Timeout:
                continue
    finally:
        d.close()


def focus_window(title):
    """Gives the X window with this title the keyboard focus (there is no
    window manager to do it)."""
    subprocess.run(["xdotool", "search", "--sync", "--name", "^%s$" % title, "windowfocus", "--sync"],
                   check=True, timeout=WAIT_SECONDS)


def text(acc):
    """What an edit field holds; a password field tells only its length,
    through queryText().characterCount."""
    return acc.queryText().getText(0, -1)


def click(title, acc, count=1):
    """Clicks, with the mouse, the middle of a control in the window with
    this title. A button that opens a modal window must be clicked: pressed
    through the accessibility action, it answers only once that window has
    closed again."""
    extents = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    x, y = extents.x + extents.width // 2, extents.y + extents.height // 2
    focus_window(title)
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "--repeat", str(count),
                    "--delay", "80", "1"], check=True, timeout=WAIT_SECONDS)


# Keys go through XTEST to the focused window: Qt ignores the synthetic events
# that xdotool sends when it is given a target window.
def key_to_window(title, keys):
    focus_window(title)
    subprocess.run(["xdotool", "key", "--clearmodifiers"] + keys.split(), check=True, timeout=WAIT_SECONDS)


def type_to_window(title, text):
    focus_window(title)
    subprocess.run(["xdotool", "type", "--delay", "10", text], check=True, timeout=WAIT_SECONDS)
