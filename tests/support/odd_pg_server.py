#!/usr/bin/env python3
"""A server that speaks PostgreSQL's wire protocol on a unix socket and answers every query
that returns rows with rows of a shape the query did not ask for, as a broken or hostile
server (or something in front of one) may. It takes any login without a password.

    odd_pg_server.py FOLDER PORT SHAPE
SHAPE: "no-row" (one column, no row) or "one-column" (one row of one column, "1").
It listens on FOLDER/.s.PGSQL.PORT, prints "ready" and serves until killed.
"""
import os
import socket
import struct
import sys
import threading


def message(kind, body=b""):
    return kind + struct.pack("!i", len(body) + 4) + body


def row_description(columns):
    body = struct.pack("!h", columns)
    for n in range(columns):
        # name, table oid, column number, type oid (text), size, modifier, text format
        body += b"c%d\0" % n + struct.pack("!ihihih", 0, 0, 25, -1, -1, 0)
    return message(b"T", body)


def data_row(values):
    body = struct.pack("!h", len(values))
    for value in values:
        body += struct.pack("!i", len(value)) + value
    return message(b"D", body)


def read_exact(conn, size):
    data = b""
    while len(data) < size:
        chunk = conn.recv(size - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def serve(conn, shape):
    length = struct.unpack("!i", read_exact(conn, 4))[0]
    read_exact(conn, length - 4)  # the start-up message: any user, any database
    reply = message(b"R", struct.pack("!i", 0))
    for name, value in (("server_version", "15.0"), ("client_encoding", "UTF8"),
                        ("standard_conforming_strings", "on"), ("integer_datetimes", "on"),
                        ("DateStyle", "ISO, MDY")):
        reply += message(b"S", name.encode() + b"\0" + value.encode() + b"\0")
    reply += message(b"K", struct.pack("!ii", os.getpid(), 1))
    reply += message(b"Z", b"I")
    conn.sendall(reply)
    query = b""
    while True:
        kind = read_exact(conn, 1)
        length = struct.unpack("!i", read_exact(conn, 4))[0]
        body = read_exact(conn, length - 4)
        upper = query.upper()
        rows = upper.startswith(b"SELECT") or b"RETURNING" in upper
        if kind == b"X":
            return
        if kind == b"Q":
            conn.sendall(message(b"C", b"OK\0") + message(b"Z", b"I"))
        elif kind == b"P":
            query = body.split(b"\0")[1].strip()
            conn.sendall(message(b"1"))
        elif kind == b"B":
            conn.sendall(message(b"2"))
        elif kind == b"D":
            conn.sendall(row_description(1) if rows else message(b"n"))
        elif kind == b"E":
            out = b""
            if rows and shape == "one-column":
                out += data_row([b"1"])
            conn.sendall(out + message(b"C", b"OK\0"))
        elif kind == b"S":
            conn.sendall(message(b"Z", b"I"))


def main():
    folder, port, shape = sys.argv[1], sys.argv[2], sys.argv[3]
    path = os.path.join(folder, ".s.PGSQL." + port)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(8)
    print("ready", flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=lambda c=conn: run(c, shape), daemon=True).start()


def run(conn, shape):
    try:
        serve(conn, shape)
    except (EOFError, OSError):
        pass
    finally:
        conn.close()


if __name__ == "__main__":
    main()
