"""A small FTP server whose every reply a test chooses, for the replies that
real servers never send: NUL bytes inside a reply, multi-line replies whose
text lines look like codes, a preliminary reply and then silence.

It serves one control connection at a time on 127.0.0.1 and keeps what a
client sent: the command lines (the transcript) and the bytes of each store.

Replies come from a table keyed by the command's verb. A test overrides
entries with:
  bytes            sent exactly as given, line ends and all;
  a callable       called as handler(session, argument), does whatever it likes;
  a list of those  one per time the verb arrives; once they are used up the
                   default entry answers again. The handlers below
                   (store, port, pasv) can stand in such a list for "as usual".
"""
import calendar
import re
import select
import socket
import threading
import time

LINE_END = re.compile(rb"\r\n|\r|\n")
PORT_ARGUMENT = re.compile(r"^\s*(\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\s*$")
DATA_SECONDS = 30
# How long a server that refuses early data watches for it.
EARLY_DATA_SECONDS = 0.5


def port(session, argument):
    match = PORT_ARGUMENT.match(argument)
    if not match:
        session.send(b"501 Syntax error in PORT\r\n")
        return
    n = [int(x) for x in match.groups()]
    session.active_address = ("%d.%d.%d.%d" % tuple(n[:4]), n[4] * 256 + n[5])
    session.close_passive()
    session.send(b"200 PORT command successful\r\n")


def pasv(session, argument):
    session.close_passive()
    listener = socket.create_server(("127.0.0.1", 0))
    listener.settimeout(DATA_SECONDS)
    session.passive_listener = listener
    session.active_address = None
    port = listener.getsockname()[1]
    session.send(b"227 Entering Passive Mode (127,0,0,1,%d,%d)\r\n" % (port // 256, port % 256))


def store(session, argument):
    """A well-behaved store: 150, the data connection the client asked for,
    everything up to its close, then 226."""
    session.send(b"150 Opening BINARY mode data connection\r\n")
    try:
        data = session.open_data()
    except OSError as e:
        session.send(b"425 Can't open data connection\r\n")
        session.server.note_error("data connection for STOR %s: %s" % (argument, e))
        return
    receive_store(session, argument, data)


def store_refusing_early_data(session, argument):
    """As a server that takes no data before its 150: data already waiting
    on the data connection when the store is read makes it drop that
    connection and refuse the store."""
    data = session.open_data()
    early, _, _ = select.select([data], [], [], EARLY_DATA_SECONDS)
    if early:
        data.close()
        session.send(b"425 Data came before the preliminary reply\r\n")
        return
    session.send(b"150 Opening BINARY mode data connection\r\n")
    receive_store(session, argument, data)


def receive_store(session, argument, data):
    """Everything up to the data connection's close, kept, then 226."""
    offset, session.rest_offset = session.rest_offset, 0
    with data:
        received = []
        while True:
            chunk = data.recv(65536)
            if not chunk:
                break
            received.append(chunk)
    path = session.path_of(argument)
    kept = session.server.files().get(path, b"")[:offset] if offset else b""
    session.server.keep_file(path, kept + b"".join(received))
    session.send(b"226 Transfer complete\r\n")


def store_cut_short_then_226(session, argument):
    """Keeps half the file, says 426 and then 226 all the same, as a server
    that reports a broken store twice over."""
    session.send(b"150 Opening BINARY mode data connection\r\n")
    with session.open_data() as data:
        received = b""
        while True:
            chunk = data.recv(65536)
            if not chunk:
                break
            received += chunk
    session.server.keep_file(session.path_of(argument), received[:len(received) // 2])
    session.send(b"426 Connection closed; transfer aborted\r\n226 Transfer complete\r\n")


def store_then_timeout_note(session, argument):
    """A good store, then a 421 nobody asked for, and the connection kept
    open: every later reply comes one place late."""
    store(session, argument)
    session.send(b"421 Timeout\r\n")


def rest(session, argument):
    session.rest_offset = int(argument)
    session.send(b"350 Restarting at %d\r\n" % session.rest_offset)


def cut_off_store(after):
    """A store that takes the first `after` bytes, keeps them as a real
    server would, and then drops the control and data connections."""
    def handler(session, argument):
        session.send(b"150 Opening BINARY mode data connection\r\n")
        received = b""
        with session.open_data() as data:
            while len(received) < after:
                chunk = data.recv(65536)
                if not chunk:
                    break
                received += chunk
        session.server.keep_file(session.path_of(argument), received[:after])
        hang_up(session, argument)
    return handler


def hang_up(session, argument):
    session.conn.shutdown(socket.SHUT_RDWR)
    session.closing = True


def size(session, argument):
    data = session.server.files().get(session.path_of(argument))
    session.send(b"550 No such file\r\n" if data is None else b"213 %d\r\n" % len(data))


MDTM_WITH_TIME = re.compile(r"^(\d{14}) (.+)$")


def ftp_time(seconds):
    return time.strftime("%Y%m%d%H%M%S", time.gmtime(seconds)).encode()


def mdtm(session, argument):
    """A file's time; with a time in front, as vsftpd takes it, sets it."""
    setting = MDTM_WITH_TIME.match(argument)
    if setting:
        seconds = calendar.timegm(time.strptime(setting.group(1), "%Y%m%d%H%M%S"))
        done = session.server.set_file_time(session.path_of(setting.group(2)), seconds)
        session.send(b"213 File modification time set\r\n" if done else b"550 No such file\r\n")
        return
    seconds = session.server.file_time(session.path_of(argument))
    session.send(b"550 No such file\r\n" if seconds is None else b"213 " + ftp_time(seconds) + b"\r\n")


def mfmt_keeping_own_time(session, argument):
    """Takes MFMT as done and keeps the time the file has."""
    _, _, name = argument.partition(" ")
    seconds = session.server.file_time(session.path_of(name))
    session.send(b"550 No such file\r\n" if seconds is None else b"213 Modify=" + ftp_time(seconds) + b"\r\n")


def delete(session, argument):
    removed = session.server.remove_file(session.path_of(argument))
    session.send(b"250 Deleted\r\n" if removed else b"550 No such file\r\n")


def rename_from(session, argument):
    path = session.path_of(argument)
    if path not in session.server.files():
        session.send(b"550 No such file\r\n")
        return
    session.rename_source = path
    session.send(b"350 Ready for RNTO\r\n")


def rename_to(session, argument, over_existing=True):
    source, session.rename_source = session.rename_source, None
    target = session.path_of(argument)
    if source is None:
        session.send(b"503 RNFR first\r\n")
    elif not over_existing and target in session.server.files():
        session.send(b"553 Target exists\r\n")
    else:
        session.server.move_file(source, target)
        session.send(b"250 Renamed\r\n")


def rename_to_free_name_only(session, argument):
    """As servers that will not rename over an existing file."""
    rename_to(session, argument, over_existing=False)


def quit_session(session, argument):
    session.send(b"221 Goodbye\r\n")
    session.closing = True


DEFAULT_REPLIES = {
    "USER": b"331 Password required\r\n",
    "PASS": b"230 Logged in\r\n",
    "SYST": b"215 UNIX Type: L8\r\n",
    "TYPE": b"200 Type set to I\r\n",
    "CWD": b"250 Directory changed\r\n",
    "PWD": b'257 "/" is the current directory\r\n',
    "NOOP": b"200 OK\r\n",
    "PORT": port,
    "PASV": pasv,
    "STOR": store,
    "ABOR": b"226 Abort successful\r\n",
    "REST": rest,
    "DELE": delete,
    "RNFR": rename_from,
    "RNTO": rename_to,
    "QUIT": quit_session,
}
UNKNOWN_REPLY = b"502 Command not implemented\r\n"


class Session:
    """One control connection: its directory, its data-connection plan."""

    def __init__(self, server, conn):
        self.server = server
        self.conn = conn
        self.cwd = "/"
        self.active_address = None
        self.passive_listener = None
        self.closing = False
        self.rename_source = None
        self.rest_offset = 0

    def send(self, raw):
        self.conn.sendall(raw)

    def path_of(self, name):
        if name.startswith("/"):
            return name
        return self.cwd.rstrip("/") + "/" + name

    def open_data(self):
        if self.passive_listener is not None:
            listener, self.passive_listener = self.passive_listener, None
            with listener:
                data, _ = listener.accept()
        elif self.active_address is not None:
            data = socket.create_connection(self.active_address, timeout=DATA_SECONDS)
        else:
            raise OSError("neither PORT nor PASV came before the transfer")
        data.settimeout(DATA_SECONDS)
        return data

    def close_passive(self):
        if self.passive_listener is not None:
            self.passive_listener.close()
            self.passive_listener = None


class ScriptedFtpServer:
    def __init__(self, replies=None, welcome=b"220 Scripted FTP ready\r\n", concurrent=False,
                 first_command_only=False):
        """With `concurrent`, every control connection is served at once in
        a thread of its own (a client with several connections); otherwise
        one after the other. With `first_command_only`, of the commands one
        read brings only the first is served, the rest dropped, as older and
        embedded servers do."""
        self.welcome = welcome
        self.concurrent = concurrent
        self.first_command_only = first_command_only
        self._sessions = []
        self._overrides = {verb.upper(): list(value) if isinstance(value, list) else value
                           for verb, value in (replies or {}).items()}
        self._lock = threading.Lock()
        self._transcript = []
        self._files = {}
        self._times = {}
        self._errors = []
        self._stopping = threading.Event()
        self._hung_up = threading.Event()
        self._listener = socket.create_server(("127.0.0.1", 0))
        self._listener.setblocking(False)
        self.port = self._listener.getsockname()[1]
        self._thread = threading.Thread(target=self._serve, name="scripted-ftp", daemon=True)
        self._thread.start()

    # ---- What the client did ------------------------------------------------

    def transcript(self):
        """The command lines received, in order; a PORT's address is masked,
        since it changes with every run."""
        with self._lock:
            return list(self._transcript)

    def verbs(self):
        return [line.split(" ", 1)[0].upper() for line in self.transcript()]

    def files(self):
        """Server path -> bytes of every completed store."""
        with self._lock:
            return dict(self._files)

    def errors(self):
        with self._lock:
            return list(self._errors)

    def keep_file(self, path, data):
        """A file as a store leaves it: its time is the time of the store."""
        with self._lock:
            self._files[path] = data
            self._times[path] = int(time.time())

    def file_time(self, path):
        with self._lock:
            return self._times.get(path) if path in self._files else None

    def set_file_time(self, path, seconds):
        with self._lock:
            if path not in self._files:
                return False
            self._times[path] = seconds
            return True

    def remove_file(self, path):
        with self._lock:
            return self._files.pop(path, None) is not None

    def move_file(self, source, target):
        with self._lock:
            self._files[target] = self._files.pop(source)
            self._times[target] = self._times.pop(source, int(time.time()))

    def note_error(self, text):
        with self._lock:
            self._errors.append(text)

    def wait_for_hang_up(self, seconds=10):
        """Waits until a client has closed its control connection and
        everything it sent before is in the transcript."""
        if not self._hung_up.wait(seconds):
            raise AssertionError("the client kept its control connection for %d s" % seconds)

    def stop(self):
        self._stopping.set()
        self._thread.join(10)
        self._listener.close()

    # ---- Serving ------------------------------------------------------------

    def _reply_for(self, verb):
        with self._lock:
            override = self._overrides.get(verb)
            if isinstance(override, list):
                if override:
                    return override.pop(0)
            elif override is not None:
                return override
        return DEFAULT_REPLIES.get(verb, UNKNOWN_REPLY)

    def _serve(self):
        while not self._stopping.is_set():
            ready, _, _ = select.select([self._listener], [], [], 0.1)
            if not ready:
                continue
            try:
                conn, _ = self._listener.accept()
            except OSError:
                continue
            conn.setblocking(True)
            if self.concurrent:
                thread = threading.Thread(target=self._serve_one, args=(conn,), daemon=True)
                self._sessions.append(thread)
                thread.start()
            else:
                self._serve_one(conn)
        for thread in self._sessions:
            thread.join(10)

    def _serve_one(self, conn):
        session = Session(self, conn)
        try:
            self._run_session(session)
        except OSError as e:
            self.note_error("control connection: %s" % e)
        finally:
            session.close_passive()
            conn.close()
            self._hung_up.set()

    def _lines(self, session):
        """Command lines as they arrive. Any CR, LF or CRLF ends a line, as
        the most lenient servers have it: a line end smuggled into an
        argument shows up here as a command of its own."""
        pending = b""
        while not self._stopping.is_set() and not session.closing:
            ready, _, _ = select.select([session.conn], [], [], 0.1)
            if not ready:
                continue
            chunk = session.conn.recv(4096)
            if not chunk:
                return
            pending += chunk
            *lines, pending = LINE_END.split(pending)
            if self.first_command_only and lines:
                lines, pending = lines[:1], b""
            for line in lines:
                if line:
                    yield line

    def _run_session(self, session):
        session.send(self.welcome)
        for raw in self._lines(session):
            line = raw.decode("utf-8", "backslashreplace")
            verb, _, argument = line.partition(" ")
            verb = verb.upper()
            with self._lock:
                self._transcript.append("PORT <address>" if verb == "PORT" else line)
            reply = self._reply_for(verb)
            if callable(reply):
                reply(session, argument)
            else:
                session.send(reply)
                # The session follows every directory change it agreed to,
                # whatever words the test put around the code.
                if verb == "CWD" and reply[:1] == b"2":
                    session.cwd = session.path_of(argument)
            if session.closing:
                return
