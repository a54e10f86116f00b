#!/usr/bin/env python3
"""What --compare costs, on generated measurement streams.

For each size and mix of messages (the default mix of multi-measurement
results; small messages only: about 15 times as many messages, a command
one time in ten; and commands only: a client that sends SetEnvironmentParams
with values never sent before, forty to a segment, each answered, the most
that the command sequences and the latencies can hold), two captures
written with different seeds (so that their command sequences differ all
along and the alignment gives up at its bound): the text decode of the first (-r A > /dev/null), the comparison
of the two (-r A --compare=B > /dev/null), the ratio of the two, and the
peak resident memory of each (GNU time). The decodes and comparisons
alternate; the table gives the medians of --runs runs and the median of the
ratios of each pair. The bounds: the ratio at most 2.5, the peak at most
64 MB; the script exits 1 when a bound is not kept.

  bench/compare_bench.py --build build [--sizes 100M] [--mixes default,small,commands] [--runs 5]
"""
import argparse
import os
import random
import statistics
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare import TIME, timed  # noqa: E402  (the same measurement as the decode comparison)
MAX_RATIO = 2.5
MAX_PEAK_KIB = 64 * 1024


def write_commands(path, size, seed):
    """A capture of `size` bytes of SetEnvironmentParams commands, each with
    values of its own, forty to a segment, and their answers; returns the
    number of messages."""
    rng = random.Random(seed)
    client, server = bytes([192, 168, 30, 2]), bytes([192, 168, 30, 1])
    seq = {True: 1000, False: 900000}
    out = open(path, "wb")
    out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
    written, messages, t = 24, 0, 0

    def frame(to_server, payload):
        nonlocal written, t
        src, dst = (client, server) if to_server else (server, client)
        sport, dport = (50000, 700) if to_server else (700, 50000)
        ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 40 + len(payload), 0, 0x4000, 64, 6, 0, src, dst)
        tcp = struct.pack(">HHIIBBHHH", sport, dport, seq[to_server] & 0xFFFFFFFF, seq[not to_server] & 0xFFFFFFFF,
                          0x50, 0x18, 65535, 0, 0)
        seq[to_server] += len(payload)
        body = b"\x00\x11\x22\x33\x44\x55\x00\x66\x77\x88\x99\xaa\x08\x00" + ip + tcp + payload
        t += 100
        out.write(struct.pack("<IIII", t // 1000000, t % 1000000, len(body), len(body)) + body)
        written += 16 + len(body)

    while written < size:
        commands = b"".join(struct.pack("<iii3d", 36, 0, 20, rng.uniform(15, 25), rng.uniform(950, 1050),
                                        rng.uniform(20, 80)) for _ in range(40))
        frame(True, commands)
        frame(False, struct.pack("<iiii", 16, 0, 20, 0) * 40)
        messages += 80
    out.close()
    return str(messages)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--sizes", default="100M")
    parser.add_argument("--mixes", default="default,small,commands")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    if not os.path.exists(TIME):
        sys.exit("GNU time (%s) is needed: apt-get install time" % TIME)
    binary = os.path.join(args.build, "kesto-analyzer")
    print("compare benchmark: size, mix, messages of A, text decode of A s (peak MB), "
          "--compare A B s (peak MB), ratio")
    kept = True
    with tempfile.TemporaryDirectory(prefix="kesto-compare-bench-") as scratch:
        for size, mix in ((s, m) for s in args.sizes.split(",") for m in args.mixes.split(",")):
            captures = []
            for seed in ("1", "2"):
                capture = os.path.join(scratch, f"stream-{size}-{mix}-{seed}.pcap")
                if mix == "commands":
                    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
                    bytes_ = int(size[:-1]) * units[size[-1]] if size[-1] in units else int(size)
                    captures.append((capture, write_commands(capture, bytes_, int(seed))))
                    continue
                made = subprocess.run([os.path.join(args.build, "tools", "kesto-make-stream"), "--size", size,
                                       "--seed", seed, capture] + (["--small"] if mix == "small" else []),
                                      check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                captures.append((capture, made.stderr.split(" messages")[0].rsplit(" ", 1)[-1]))
            (a, messages), (b, _) = captures
            decodes, compares, ratios = [], [], []
            for _ in range(args.runs):
                decode = timed([binary, "-r", a], scratch)
                # --compare exits 1 when the captures differ, as these do.
                compare = timed([binary, "-r", a, "--compare=" + b], scratch, exit_codes=(0, 1))
                decodes.append(decode)
                compares.append(compare)
                ratios.append(compare[0] / decode[0])
            decode_s = statistics.median(d[0] for d in decodes)
            compare_s = statistics.median(c[0] for c in compares)
            decode_peak = max(d[1] for d in decodes) / 1024
            compare_peak = max(c[1] for c in compares) / 1024
            ratio = statistics.median(ratios)
            print("  %s  %-7s  %9s  %6.3f s (%5.1f MB)  %6.3f s (%5.1f MB)  %.2f" %
                  (size, mix, messages, decode_s, decode_peak, compare_s, compare_peak, ratio))
            if ratio > MAX_RATIO or compare_peak * 1024 > MAX_PEAK_KIB:
                print("  over a bound: ratio at most %.1f, peak at most %d MB" % (MAX_RATIO, MAX_PEAK_KIB // 1024))
                kept = False
    return 0 if kept else 1


if __name__ == "__main__":
    sys.exit(main())
