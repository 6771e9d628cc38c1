"""An FTP over TLS server that misbehaves in one chosen way, for what real
servers rarely do: plain text where the TLS handshake belongs, a reset or
silence in the middle of the handshake, a TLS close in the middle of a
store, a download that ends without close_notify.

    /usr/bin/python3 scripted_tls_ftp.py --case NAME --certificate CERT --key KEY
        --port-file FILE --clear-file FILE

It serves one control connection on 127.0.0.1 and then exits. The port goes
to --port-file once the server listens (written whole, by a rename). Every
byte the client sent on the control connection before a TLS session was up
goes to --clear-file, so a test can show that nothing of the log-in crossed
in clear. Commands read inside TLS are logged to stdout.
"""
import argparse
import os
import socket
import ssl
import struct
import sys
import time

SECONDS = 30
# More than any socket buffer pair holds, so a store is still sending when
# the server ends the data connection.
STORE_READ_BEFORE_CLOSE = 64 * 1024
RETRIEVE_BYTES_BEFORE_FIN = 5000


def log(text):
    print(text, flush=True)


class Session:
    def __init__(self, args, control):
        self.args = args
        self.raw = control
        self.control = control
        self.buffer = b""
        self.passive = None
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(args.certificate, args.key)

    # ---- the clear part of the control connection ----

    def record_clear(self, data):
        with open(self.args.clear_file, "ab") as f:
            f.write(data)

    def send(self, data):
        log("> %r" % data)
        self.control.sendall(data)

    def read_line(self):
        while b"\r\n" not in self.buffer:
            chunk = self.control.recv(4096)
            if not chunk:
                return None
            if self.control is self.raw:
                self.record_clear(chunk)
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        text = line.decode("latin-1")
        log("< %s" % text)
        return text

    def drain_clear(self):
        """Keeps whatever the client still sends in clear until it closes."""
        self.control.settimeout(SECONDS)
        try:
            while True:
                chunk = self.raw.recv(4096)
                if not chunk:
                    return
                self.record_clear(chunk)
        except OSError:
            return

    def until_auth_tls(self):
        self.send(b"220 Scripted TLS server\r\n")
        while True:
            line = self.read_line()
            if line is None:
                return False
            if line.upper() == "AUTH TLS":
                return True
            self.send(b"530 Please use AUTH TLS first\r\n")

    def reset(self):
        # SO_LINGER with a zero time makes close() send RST, not FIN.
        self.raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.raw.close()

    # ---- inside TLS ----

    def start_tls(self):
        self.control = self.context.wrap_socket(self.raw, server_side=True)

    def pasv(self):
        self.passive = socket.create_server(("127.0.0.1", 0))
        self.passive.settimeout(SECONDS)
        port = self.passive.getsockname()[1]
        self.send(b"227 Entering Passive Mode (127,0,0,1,%d,%d)\r\n" % (port // 256, port % 256))

    def open_data(self):
        self.send(b"150 Opening BINARY mode data connection\r\n")
        data, _ = self.passive.accept()
        data.settimeout(SECONDS)
        self.passive.close()
        self.passive = None
        return self.context.wrap_socket(data, server_side=True)

    def serve_logged_in(self, transfers):
        """Answers the log-in and the set-up as a well-behaved server does;
        STOR and RETR go to the case's own handler."""
        plain = {"USER": b"331 Password required\r\n", "PASS": b"230 Logged in\r\n",
                 "PBSZ": b"200 PBSZ=0\r\n", "PROT": b"200 Protection set to Private\r\n",
                 "TYPE": b"200 Type set\r\n", "SYST": b"215 UNIX Type: L8\r\n",
                 "NOOP": b"200 NOOP ok\r\n"}
        while True:
            line = self.read_line()
            if line is None:
                return
            verb = line.split(" ", 1)[0].upper()
            if verb == "QUIT":
                self.send(b"221 Goodbye\r\n")
                return
            if verb == "PASV":
                self.pasv()
            elif verb in transfers:
                transfers[verb](self)
            else:
                self.send(plain.get(verb, b"502 Not implemented\r\n"))


# ---- the cases ----

def garbage_after_234(s):
    if not s.until_auth_tls():
        return
    s.send(b"234 Proceed with negotiation\r\n")
    time.sleep(0.2)
    s.send(b"this is no TLS record, only text\r\n")
    s.drain_clear()


def garbage_with_234(s):
    if not s.until_auth_tls():
        return
    # One send, so the text arrives with the reply, as an attacker on the
    # path would inject it.
    s.send(b"234 Proceed with negotiation\r\n230 Logged in, no TLS needed\r\n")
    s.drain_clear()


def reset_in_handshake(s):
    if not s.until_auth_tls():
        return
    s.send(b"234 Proceed with negotiation\r\n")
    s.raw.settimeout(SECONDS)
    hello = s.raw.recv(4096)  # the client's first handshake bytes
    s.record_clear(hello)
    s.reset()


def silent_handshake(s):
    if not s.until_auth_tls():
        return
    s.send(b"234 Proceed with negotiation\r\n")
    s.drain_clear()


def close_notify_in_store(s):
    def stor(s):
        data = s.open_data()
        received = 0
        while received < STORE_READ_BEFORE_CLOSE:
            chunk = data.recv(65536)
            if not chunk:
                break
            received += len(chunk)
        log("store: %d bytes, then close_notify" % received)
        # unwrap() sends close_notify, then waits for the client's, which a
        # client still sending may never send.
        data.settimeout(0.5)
        try:
            data.unwrap().close()
        except (OSError, ssl.SSLError) as e:
            log("unwrap: %s" % e)
            data.close()
        s.send(b"226 Transfer complete\r\n")

    if s.until_auth_tls():
        s.send(b"234 Proceed with negotiation\r\n")
        s.start_tls()
        s.serve_logged_in({"STOR": stor})


def fin_in_retrieve(s):
    def retr(s):
        data = s.open_data()
        data.sendall(b"r" * RETRIEVE_BYTES_BEFORE_FIN)
        time.sleep(0.2)
        # Dropping the TLS object before the TCP shutdown sends FIN without
        # close_notify.
        raw = socket.socket(fileno=data.detach())
        raw.shutdown(socket.SHUT_RDWR)
        raw.close()
        s.send(b"226 Transfer complete\r\n")

    if s.until_auth_tls():
        s.send(b"234 Proceed with negotiation\r\n")
        s.start_tls()
        s.serve_logged_in({"RETR": retr})


CASES = {f.__name__: f for f in (garbage_after_234, garbage_with_234, reset_in_handshake,
                                  silent_handshake, close_notify_in_store, fin_in_retrieve)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    parser.add_argument("--certificate", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--clear-file", required=True)
    args = parser.parse_args()

    open(args.clear_file, "wb").close()
    listener = socket.create_server(("127.0.0.1", 0))
    listener.settimeout(SECONDS)
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(args.port_file + ".tmp", args.port_file)

    control, _ = listener.accept()
    control.settimeout(SECONDS)
    session = Session(args, control)
    try:
        CASES[args.case](session)
    except (OSError, ssl.SSLError) as e:
        log("session ended: %r" % e)
    log("case %s done" % args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
