#!/usr/bin/env python3
"""What the program keeps per connection, against the bounds it must keep.

Builds captures of many connections with kesto-make-connections and
decodes each with the program (output to /dev/null), under GNU time for
the peak resident memory:

  - 6,000 and 60,000 short connections (handshake, five exchanges, FINs):
    the time of 60,000 within 15 times that of 6,000, at most 96 MB;
  - 1,000,000 connections each holding the first bytes of a message when
    the capture ends: within 30 s, at most 128 MB;
  - 50,000 connections each holding 1.4 kB of a message: its peak memory;
  - the cost per frame with 50,000 connections open against one connection
    carrying the same exchanges, text and JSON: within 1.5 times.

  bench/connections_bench.py --build build [--before OTHER-kesto-analyzer] [--runs 3]

With --before, the same captures are decoded by that binary too (a build of
another revision) and its figures printed alongside.
"""
import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare import TIME, timed  # noqa: E402  (the same measurement as the decode comparison)


def best(argv, scratch, runs):
    """The median time and the largest peak of `runs` runs."""
    results = [timed(argv, scratch) for _ in range(runs)]
    return statistics.median(t for t, _ in results), max(m for _, m in results) / 1024.0


def frames_of(path):
    count, at = 0, 24
    with open(path, "rb") as f:
        data = f.read()
    while at + 16 <= len(data):
        at += 16 + struct.unpack_from("<I", data, at + 8)[0]
        count += 1
    return count


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--before", help="another kesto-analyzer to measure alongside")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    if not os.path.exists(TIME):
        sys.exit("GNU time (%s) is needed: apt-get install time" % TIME)
    program = os.path.join(args.build, "kesto-analyzer")
    make = os.path.join(args.build, "tools", "kesto-make-connections")
    programs = [("this build", program)] + ([("before", args.before)] if args.before else [])
    scratch = tempfile.mkdtemp(prefix="kesto-connections-")
    failed = []
    try:
        captures = {}
        for name, kind, n, extra in (("short-6k", "short", 6000, []), ("short-60k", "short", 60000, []),
                                     ("partial-1M", "partial", 1000000, []), ("held-50k", "held", 50000, []),
                                     ("busy-50k", "busy", 50000, ["--exchanges", "500000"]),
                                     ("busy-1", "busy", 1, ["--exchanges", "575000"])):
            path = os.path.join(scratch, name + ".pcap")
            subprocess.run([make, "--kind", kind, "--connections", str(n)] + extra + [path], check=True)
            captures[name] = path
        frames = {name: frames_of(path) for name, path in captures.items() if name.startswith("busy")}
        print("| capture | program | output | time s | peak MB |")
        print("|---|---|---|---:|---:|")
        measured = {}
        for label, binary in programs:
            for name, path in captures.items():
                outputs = [("text", ["--network-info=off"])]
                if name.startswith("busy"):
                    outputs.append(("json", ["--format=json"]))
                for output, flags in outputs:
                    seconds, peak = best([binary, "-r", path] + flags, scratch, args.runs)
                    measured[(label, name, output)] = (seconds, peak)
                    print("| %s | %s | %s | %.2f | %.1f |" % (name, label, output, seconds, peak))
                    sys.stdout.flush()
        print()
        for label, _ in programs:
            m = lambda name, output="text": measured[(label, name, output)]  # noqa: E731
            checks = [
                ("60,000 short connections: time against 6,000", m("short-60k")[0] / m("short-6k")[0], 15.0, "x"),
                ("60,000 short connections: peak memory", m("short-60k")[1], 96.0, "MB"),
                ("1,000,000 connections holding part of a message: time", m("partial-1M")[0], 30.0, "s"),
                ("1,000,000 connections holding part of a message: peak memory", m("partial-1M")[1], 128.0, "MB"),
            ]
            for output in ("text", "json"):
                per_frame = (m("busy-50k", output)[0] / frames["busy-50k"]) / (m("busy-1", output)[0] / frames["busy-1"])
                checks.append(("cost per frame, 50,000 connections against one (%s)" % output, per_frame, 1.5, "x"))
            print("%s:" % label)
            print("  50,000 connections holding 1.4 kB each: %.1f MB" % m("held-50k")[1])
            for what, value, bound, unit in checks:
                verdict = "ok" if value <= bound else "OVER"
                print("  %-66s %8.2f %s (bound %g %s) %s" % (what, value, unit, bound, unit, verdict))
                if verdict != "ok" and label == "this build":
                    failed.append(what)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if failed:
        print("over the bound: " + "; ".join(failed))


if __name__ == "__main__":
    main()
