"""Configuration files built byte by byte, independent of the program."""
import struct

HEAD = 776
RECORD = 2049


def _field(text, size):
    data = text.encode("utf-8")
    assert len(data) < size
    return data + b"\0" * (size - len(data))


def head(server="", user="", password="", count=0, marker=1):
    return (bytes([marker]) + _field(user, 256) + _field(password, 256) + _field(server, 256)
            + b"\0" + b"\0\0" + struct.pack("<I", count))


def record(server_dir, local_file, marked=1):
    return _field(server_dir, 1024) + _field(local_file, 1024) + bytes([marked])


def config(entries, server="127.0.0.1", user="", password=""):
    """entries: (server_dir, local_file, marked) tuples."""
    return head(server, user, password, len(entries)) + b"".join(record(*e) for e in entries)


def parse(data):
    """(settings dict, [(server_dir, local_file, marked)]) of a file's bytes."""
    def text(raw):
        return raw.split(b"\0", 1)[0].decode("utf-8")
    count = struct.unpack_from("<I", data, 772)[0]
    settings = {"marker": data[0], "user": text(data[1:257]), "password_bytes": data[257:513],
                "server": text(data[513:769]), "count": count}
    entries = []
    for i in range(count):
        r = data[HEAD + i * RECORD: HEAD + (i + 1) * RECORD]
        entries.append((text(r[:1024]), text(r[1024:2048]), r[2048]))
    return settings, entries
