#!/usr/bin/env python3
"""Answers 0 when a MongoDB-protocol server on HOST:PORT answers {ping: 1} (no login needed)."""
import socket
import struct
import sys


def bson_doc(items):
    body = b""
    for key, value in items:
        name = key.encode() + b"\x00"
        if isinstance(value, int):
            body += b"\x10" + name + struct.pack("<i", value)
        else:
            data = value.encode() + b"\x00"
            body += b"\x02" + name + struct.pack("<i", len(data)) + data
    return struct.pack("<i", len(body) + 5) + body + b"\x00"


def ping(host, port):
    section = b"\x00" + bson_doc([("ping", 1), ("$db", "admin")])
    payload = struct.pack("<I", 0) + section
    header = struct.pack("<iiii", 16 + len(payload), 1, 0, 2013)  # OP_MSG
    with socket.create_connection((host, port), timeout=2) as s:
        s.sendall(header + payload)
        reply = s.recv(4096)
    return len(reply) > 21 and b"ok" in reply


if __name__ == "__main__":
    try:
        sys.exit(0 if ping(sys.argv[1], int(sys.argv[2])) else 1)
    except OSError:
        sys.exit(1)
