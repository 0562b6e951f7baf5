#!/usr/bin/env python3
"""Makes the seed corpora from traces of real updates of isp-sim (isp-sim --trace) and from
packed tool files. Run once; the seeds are committed.

  make_seeds.py CORPUS_DIR TRACE:TARGET... --tools FILE... --images FILE...
TRACE:TARGET: a trace file and the index of its device in the cycle target's table."""
import os
import sys


def parse_trace(path):
    events = []  # (direction, byte, seconds)
    for line in open(path):
        parts = line.split()
        if len(parts) == 4 and parts[1] in ("rx", "tx"):
            events.append((parts[1], int(parts[3], 16), float(parts[0])))
    return events


def chunks(events):
    """The device's answers, one chunk per write of the tool: a write is a run of received bytes
    without a pause of 1 ms or more; its chunk is what the device sent before the next one."""
    out, last_rx = [], None
    for direction, byte, t in events:
        if direction == "rx":
            if last_rx is None or t - last_rx >= 0.001 or (out and out[-1]):
                out.append([])
            last_rx = t
        elif out:
            out[-1].append(byte)
    return out


def length_prefixed(groups):
    data = bytearray()
    for g in groups:
        while len(g) > 255:
            data += bytes([255]) + bytes(g[:255])
            g = g[255:]
        data += bytes([len(g)]) + bytes(g)
    return bytes(data)


def hex_frame(data):
    digits = b"%03X" % len(data) + b"".join(b"%02X" % b for b in data)
    s = 7
    for c in digits:
        s = (s + c) & 0xFF
        s = ((s << 1) | (s >> 7)) & 0xFF
    return b"\x00fl" + digits + b"%02X" % s + b"X"


def signed_like_authenticode(chain):
    """A PE32+ header, the chain, zero bytes up to a multiple of 8 and a certificate table
    named by data directory 4: a packed isp.exe after signing, in small."""
    import struct
    header = bytearray(0x40 + 24 + 240)
    header[0:2] = b"MZ"
    struct.pack_into("<I", header, 0x3C, 0x40)
    header[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<H", header, 0x40 + 20, 240)
    struct.pack_into("<HI", header, 0x58, 0x20B, 0)
    struct.pack_into("<I", header, 0x58 + 108, 16)
    data = bytearray(header + chain)
    data += bytes(-len(data) % 8)
    table = len(data)
    data += struct.pack("<IHH", 64, 0x0200, 0x0002) + bytes(56)
    struct.pack_into("<II", data, 0x58 + 112 + 32, table, 64)
    return bytes(data)


def main():
    corpus = sys.argv[1]
    args = sys.argv[2:]
    # TRACE:TARGET... --tools FILE... --images FILE...
    def after(flag):
        if flag not in args:
            return []
        rest = args[args.index(flag) + 1:]
        return rest[:next((i for i, a in enumerate(rest) if a.startswith("--")), len(rest))]
    tools, images = after("--tools"), after("--images")
    traces = args[:next((i for i, a in enumerate(args) if a.startswith("--")), len(args))]
    for name in ("chain", "identity", "hex_receive", "cycle", "sim_records"):
        os.makedirs(os.path.join(corpus, name), exist_ok=True)
    for trace in traces:
        path, target = trace.rsplit(":", 1)
        events = parse_trace(path)
        base = os.path.splitext(os.path.basename(path))[0]
        groups = [g for g in chunks(events)]
        with open(os.path.join(corpus, "cycle", base), "wb") as f:
            f.write(bytes([int(target)]) + length_prefixed(groups)[:60000])
        rx = [b for d, b, _ in events if d == "rx"]
        with open(os.path.join(corpus, "sim_records", base), "wb") as f:
            f.write(bytes([int(target)]) + length_prefixed([rx[i:i + 200] for i in
                                                             range(0, min(len(rx), 60000), 200)]))
    for i, tool in enumerate(tools):
        data = open(tool, "rb").read()
        # The chain lies at the end; keep a small carrier in front of it.
        with open(os.path.join(corpus, "chain", f"tool{i}"), "wb") as f:
            f.write(data[-(min(len(data), 70000)):])
        with open(os.path.join(corpus, "chain", f"signed{i}"), "wb") as f:
            f.write(signed_like_authenticode(data[-(min(len(data), 70000)):]))
    for i, image in enumerate(images):
        data = open(image, "rb").read()
        # A header: the version text a few bytes into it, the date after it.
        version = data.rfind(b"1.05", 0, data.find(b"2026-01-01"))
        if version >= 0:
            start = max(0, version - 8)
            with open(os.path.join(corpus, "identity", f"header{i}"), "wb") as f:
                f.write(data[start:start + 64] + bytes([0x45, 0x9B]) + data[start:start + 64])
    frames = [hex_frame(b"+"), hex_frame(b"v1.05" + bytes([0x30])), hex_frame(bytes(range(40)))]
    with open(os.path.join(corpus, "hex_receive", "frames"), "wb") as f:
        f.write(b"".join(frames))
    with open(os.path.join(corpus, "hex_receive", "broken"), "wb") as f:
        f.write(frames[0][:-1] + frames[1] + b"\x00fl0" + frames[2])


if __name__ == "__main__":
    main()
