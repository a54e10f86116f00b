#!/usr/bin/env python3
"""The pace of --serve: a recorded run of results at 1,000 per second,
served to one client and to 100 clients at once. For every result the
lateness is its arrival after the client sent the StartMeasurement, less
its recorded offset from that command (the recorded pace is the reference:
0 is exact; the loopback's own delay is in it).

  serve_bench.py --build BUILD [--results N] [--clients N]
"""
import argparse
import os
import re
import selectors
import socket
import struct
import subprocess
import sys
import tempfile
import time


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def frame(src, dst, sport, dport, seq, ack, flags, payload):
    tcp = struct.pack("!HHIIBBHHH", sport, dport, seq, ack, 5 << 4, flags, 65535, 0, 0) + payload
    pseudo = src + dst + struct.pack("!BBH", 0, 6, len(tcp))
    tcp = tcp[:16] + struct.pack("!H", checksum(pseudo + tcp)) + tcp[18:]
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(tcp), 0, 0x4000, 64, 6, 0, src, dst)
    ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
    return b"\x02\0\0\0\0\x01\x02\0\0\0\0\x02\x08\x00" + ip + tcp


def write_capture(path, results, interval_us):
    client, server = bytes([10, 0, 0, 2]), bytes([10, 0, 0, 1])
    cseq, sseq = 1000, 5000
    records = []
    t = 1_700_000_000_000_000

    def put(from_client, flags, payload=b""):
        nonlocal cseq, sseq
        if from_client:
            records.append((t, frame(client, server, 50000, 700, cseq, sseq, flags, payload)))
            cseq += len(payload) + (1 if flags & 0x03 else 0)
        else:
            records.append((t, frame(server, client, 700, 50000, sseq, cseq, flags, payload)))
            sseq += len(payload) + (1 if flags & 0x03 else 0)

    put(True, 0x02)
    put(False, 0x12)
    put(True, 0x10)
    t += 1000
    put(True, 0x18, struct.pack("<iii", 12, 0, 49))        # StartMeasurement
    t += 1000
    put(False, 0x18, struct.pack("<iiii", 16, 0, 49, 0))   # its answer
    for i in range(results):
        t += interval_us
        put(False, 0x18, struct.pack("<iiii", 56, 2, 0, i) + bytes(40))  # a single result
    t += 1000
    put(True, 0x18, struct.pack("<iii", 12, 0, 52))        # StopMeasurement
    t += 1000
    put(False, 0x18, struct.pack("<iiii", 16, 0, 52, 0))
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        for ts, data in records:
            f.write(struct.pack("<IIII", ts // 1_000_000, ts % 1_000_000, len(data), len(data)))
            f.write(data)


def serve(binary, capture):
    server = subprocess.Popen([binary, "--serve=" + capture, "--listen=127.0.0.1:0", "--network-info=off",
                               "--measurements=off"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    line = server.stderr.readline()
    port = int(re.search(r"127\.0\.0\.1:(\d+)", line).group(1))
    return server, port


def cpu_seconds(pid):
    """The user and system time a process has used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run(port, clients, results, interval_us):
    """The lateness of every result of every client, microseconds."""
    sockets = [socket.create_connection(("127.0.0.1", port)) for _ in range(clients)]
    selector = selectors.DefaultSelector()
    state = {}
    for s in sockets:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.setblocking(False)
        selector.register(s, selectors.EVENT_READ)
        state[s] = {"held": b"", "first": None, "count": 0, "late": []}
    for s in sockets:
        state[s]["first"] = time.monotonic_ns() // 1000
        s.sendall(struct.pack("<iii", 12, 0, 49))
    done = 0
    while done < clients:
        for key, _ in selector.select(timeout=10):
            s = key.fileobj
            data = s.recv(1 << 20)
            now = time.monotonic_ns() // 1000
            st = state[s]
            st["held"] += data
            held = st["held"]
            at = 0
            while len(held) - at >= 4:
                size = struct.unpack_from("<i", held, at)[0]
                if len(held) - at < size:
                    break
                if struct.unpack_from("<i", held, at + 4)[0] == 2:
                    # Recorded: the answer 1 ms after the command, the results from 1 ms after it.
                    st["late"].append(now - st["first"] - 1000 - (st["count"] + 1) * interval_us)
                    st["count"] += 1
                    if st["count"] == results:
                        done += 1
                at += size
            st["held"] = held[at:]
    late = [v for st in state.values() for v in st["late"]]
    for s in sockets:
        s.close()
    return late


def figures(late):
    late = sorted(late)
    pick = lambda q: late[min(len(late) - 1, int(q * len(late)))]
    return "median %.3f ms, p99 %.3f ms, max %.3f ms; within 1 ms: %.2f %%" % (
        pick(0.5) / 1000, pick(0.99) / 1000, late[-1] / 1000, 100.0 * sum(1 for v in late if v <= 1000) / len(late))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--results", type=int, default=3000)
    parser.add_argument("--clients", type=int, default=100)
    args = parser.parse_args()
    binary = os.path.join(args.build, "kesto-analyzer")
    with tempfile.TemporaryDirectory() as folder:
        capture = os.path.join(folder, "stream.pcap")
        write_capture(capture, args.results, 1000)
        server, port = serve(binary, capture)
        try:
            one = run(port, 1, args.results, 1000)
            before = cpu_seconds(server.pid)
            started = time.monotonic()
            many = run(port, args.clients, args.results, 1000)
            busy = (cpu_seconds(server.pid) - before) / (time.monotonic() - started)
        finally:
            server.terminate()
            server.wait()
    print("--serve, a run of %d results at 1,000/s, lateness against the recorded pace:" % args.results)
    print("  1 client:    " + figures(one))
    print("  %d clients: " % args.clients + figures(many))
    print("  the server's processor time while it served the %d clients: %.0f %% of one core" % (args.clients, 100 * busy))
    return 0


if __name__ == "__main__":
    sys.exit(main())
