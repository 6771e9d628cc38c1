"""An FTP over TLS server that misbehaves in one chosen way, for what real
servers rarely do: plain text where the TLS handshake belongs, a reset or
silence in the middle of the handshake, a TLS close in the middle of a
store, a download that ends without close_notify, plain bytes or a close
on a protected data connection; and the two orders of a data connection's
handshake and the preliminary reply that servers insist on.

    /usr/bin/python3 scripted_tls_ftp.py --case NAME --certificate CERT --key KEY
        --port-file FILE --clear-file FILE [--store-file FILE]

It serves one control connection on 127.0.0.1 and then exits. The port goes
to --port-file once the server listens (written whole, by a rename). Every
byte the client sent on the control connection before a TLS session was up
goes to --clear-file, so a test can show that nothing of the log-in crossed
in clear. What a store received goes to --store-file. Commands read inside
TLS are logged to stdout.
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
# How long the servers that take the handshake before their preliminary
# reply wait for it, as ftp-srv does.
HANDSHAKE_WAIT = 5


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

    def accept_data(self):
        data, _ = self.passive.accept()
        data.settimeout(SECONDS)
        self.passive.close()
        self.passive = None
        return data

    def open_data(self):
        self.send(b"150 Opening BINARY mode data connection\r\n")
        return self.context.wrap_socket(self.accept_data(), server_side=True)

    def receive_store(self, data):
        """Reads a store to its end and keeps it; then the final reply."""
        received = b""
        while True:
            chunk = data.recv(65536)
            if not chunk:
                break
            received += chunk
        with open(self.args.store_file, "wb") as f:
            f.write(received)
        log("store: %d bytes" % len(received))
        data.close()
        self.send(b"226 Transfer complete\r\n")

    def serve_after_auth(self, transfers):
        if self.until_auth_tls():
            self.send(b"234 Proceed with negotiation\r\n")
            self.start_tls()
            self.serve_logged_in(transfers)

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

    s.serve_after_auth({"STOR": stor})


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

    s.serve_after_auth({"RETR": retr})


def handshake_before_150(s):
    """Answers a transfer command only once the data connection's handshake
    is done, and gives up on it after a few seconds."""
    def stor(s):
        data = s.accept_data()
        data.settimeout(HANDSHAKE_WAIT)
        try:
            data = s.context.wrap_socket(data, server_side=True)
        except (OSError, ssl.SSLError) as e:
            log("no handshake: %s" % e)
            data.close()
            s.send(b"425 No TLS handshake on the data connection\r\n")
            return
        data.settimeout(SECONDS)
        s.send(b"150 Opening BINARY mode data connection\r\n")
        s.receive_store(data)

    s.serve_after_auth({"STOR": stor})


def command_before_handshake(s):
    """Resets a data connection whose handshake came before the transfer
    command, and answers that command only after a while."""
    def stor(s):
        data = s.accept_data()
        # A handshake begun with the connection was sent before the command.
        data.setblocking(False)
        try:
            early = data.recv(1, socket.MSG_PEEK)
        except BlockingIOError:
            early = b""
        data.settimeout(SECONDS)
        if early:
            log("handshake before the command: reset")
            data.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            data.close()
            s.send(b"425 Data connection reset\r\n")
            return
        time.sleep(0.5)
        s.send(b"150 Opening BINARY mode data connection\r\n")
        s.receive_store(s.context.wrap_socket(data, server_side=True))

    s.serve_after_auth({"STOR": stor})


def clear_bytes_in_retrieve(s):
    def retr(s):
        data = s.accept_data()
        data.sendall(b"plain bytes where the TLS handshake belongs\r\n")
        data.close()
        time.sleep(0.2)
        s.send(b"150 Opening BINARY mode data connection\r\n226 Transfer complete\r\n")

    s.serve_after_auth({"RETR": retr})


def close_before_handshake_in_retrieve(s):
    def retr(s):
        data = s.accept_data()
        data.close()
        time.sleep(0.2)
        s.send(b"150 Opening BINARY mode data connection\r\n226 Transfer complete\r\n")

    s.serve_after_auth({"RETR": retr})


CASES = {f.__name__: f for f in (garbage_after_234, garbage_with_234, reset_in_handshake,
                                  silent_handshake, close_notify_in_store, fin_in_retrieve,
                                  handshake_before_150, command_before_handshake, clear_bytes_in_retrieve,
                                  close_before_handshake_in_retrieve)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    parser.add_argument("--certificate", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--clear-file", required=True)
    parser.add_argument("--store-file", default=os.devnull)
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
