#!/usr/bin/env python3
"""Live capture at a given frame rate: two network namespaces joined by a veth
pair; tcpreplay replays a generated measurement stream into one end at a
fixed rate (or "top": as fast as tcpreplay can), kesto-analyzer captures on
the other end and writes its text at LOW (network lines off), or its JSON
lines (--format=json), to a file. A run passes when the analyzer reports
zero frames dropped and its output equals that of -r on the same capture
(for JSON, every member but those of the capture clock, which is the
replay's and not the file's: "time", "ts", "latency_ms", "waited_ms").

For each rate of --rates, --repeat runs; the highest rate at which every run
passed is reported, and the same for tcpdump -nn (text to a file) on the
same setup, for comparison. Needs root; installs tcpreplay (and tcpdump)
with apt-get when missing.

  bench/live_bench.py --build build [--size 100M] [--rates 50000,100000,top] [--repeat 3] [--format json]
"""
import argparse
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "..", "tests", "live", "peer.py")
TAG = "kb%d" % os.getpid()
NS_CAPTURE, NS_REPLAY = TAG + "-cap", TAG + "-rep"
IF_CAPTURE, IF_REPLAY = TAG + "c", TAG + "r"
COUNTS = re.compile(r"(\d+) frames received, (\d+) dropped by the capture")
TCPDUMP_COUNTS = re.compile(r"(\d+) packets received by filter\n(\d+) packets dropped by kernel")


def run(*argv, **kw):
    return subprocess.run(list(argv), check=True, capture_output=True, text=True, **kw)


def in_ns(ns, *argv):
    return ["ip", "netns", "exec", ns] + list(argv)


def install_missing():
    wanted = [tool for tool in ("tcpreplay", "tcpdump") if shutil.which(tool) is None]
    if not wanted:
        return
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(["apt-get", "update", "-q"], check=False, env=env, stdout=subprocess.DEVNULL)
    subprocess.run(["apt-get", "install", "-y", "-q", "--no-install-recommends"] + wanted, check=True, env=env,
                   stdout=subprocess.DEVNULL)


def make_network():
    run("ip", "netns", "add", NS_CAPTURE)
    run("ip", "netns", "add", NS_REPLAY)
    run("ip", "link", "add", IF_CAPTURE, "netns", NS_CAPTURE, "type", "veth", "peer", "name", IF_REPLAY, "netns",
        NS_REPLAY)
    for ns, iface in ((NS_CAPTURE, IF_CAPTURE), (NS_REPLAY, IF_REPLAY)):
        run("ip", "-n", ns, "link", "set", "lo", "up")
        run("ip", "-n", ns, "link", "set", iface, "mtu", "1500", "up")
        run(*in_ns(ns, sys.executable, PEER, "no-offload", iface))


def remove_network():
    for ns in (NS_CAPTURE, NS_REPLAY):
        subprocess.run(["ip", "netns", "del", ns], capture_output=True)


def replay(capture, rate):
    speed = "--topspeed" if rate == "top" else "--pps=%s" % rate
    return run(*in_ns(NS_REPLAY, "tcpreplay", "-i", IF_REPLAY, speed, capture)).stdout


# The members a live capture writes by its own clock.
CLOCK_MEMBERS = ("time", "ts", "latency_ms", "waited_ms")


# A member of the capture clock and its value, with the comma after it.
CLOCK = re.compile(rb'"(?:%s)":(?:"[^"]*"|[-0-9.]+),?' % b"|".join(k.encode() for k in CLOCK_MEMBERS))


def digest(stream, form):
    """A digest of the output (a binary file object) with what depends on
    the capture clock left out; read as it streams, so that gigabytes of
    output are never held."""
    sha = hashlib.sha256()
    tail = b""
    while True:
        chunk = stream.read(1 << 22)
        if not chunk:
            break
        cut = chunk.rfind(b"\n") + 1  # whole lines only: a member is never cut in two
        block = tail + chunk[:cut]
        tail = chunk[cut:]
        sha.update(CLOCK.sub(b"", block) if form == "json" else block)
    sha.update(CLOCK.sub(b"", tail) if form == "json" else tail)
    return sha.hexdigest()


REPLAY_RATE = re.compile(r"Rated: [\d.]+ Bps, [\d.]+ Mbps, ([\d.]+) pps")


def wait_for_listening(proc, pattern):
    """Reads stderr until the capture is open; returns what was read."""
    seen = ""
    while pattern not in seen:
        line = proc.stderr.readline()
        if not line:
            break
        seen += line
    return seen


def stop(proc, first):
    time.sleep(0.5)  # the last frames reach the ring
    proc.send_signal(signal.SIGINT)
    _, err = proc.communicate(timeout=60)
    return first + err


def analyzer_run(build, capture, rate, out_path, expected, extra, form):
    with open(out_path, "wb") as out:
        proc = subprocess.Popen(in_ns(NS_CAPTURE, os.path.join(build, "kesto-analyzer"), "-i", IF_CAPTURE,
                                      "--network-info=off", "--color=never", *extra),
                                stdout=out, stderr=subprocess.PIPE, text=True)
        first = wait_for_listening(proc, "listening on")
        started = time.monotonic()
        report = replay(capture, rate)
        seconds = time.monotonic() - started
        err = stop(proc, first)
    m = COUNTS.search(err)
    received, dropped = (int(m.group(1)), int(m.group(2))) if m else (-1, -1)
    with open(out_path, "rb") as f:
        same = digest(f, form) == expected
    m = REPLAY_RATE.search(report)
    return received, dropped, same, seconds, float(m.group(1)) if m else 0.0


def tcpdump_run(capture, rate, out_path):
    with open(out_path, "w") as out:
        proc = subprocess.Popen(in_ns(NS_CAPTURE, "tcpdump", "-i", IF_CAPTURE, "-nn", "tcp port 700"), stdout=out,
                                stderr=subprocess.PIPE, text=True)
        first = wait_for_listening(proc, "listening on")
        replay(capture, rate)
        err = stop(proc, first)
    m = TCPDUMP_COUNTS.search(err)
    return (int(m.group(1)), int(m.group(2))) if m else (-1, -1)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--size", default="100M")
    parser.add_argument("--rates", default="50000,100000,150000,200000",
                        help='frames/s, comma-separated; "top": as fast as tcpreplay can')
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--dir", default=os.environ.get("TMPDIR", "/tmp"))
    parser.add_argument("--buffer-size", help="the analyzer's -B (KiB); its default when not given")
    parser.add_argument("--no-tcpdump", action="store_true", help="only the analyzer")
    parser.add_argument("--format", choices=("text", "json"), default="text")
    parser.add_argument("--threads", help="the analyzer's --threads; its default when not given")
    args = parser.parse_args()
    extra = ["--buffer-size=" + args.buffer_size] if args.buffer_size else []
    extra += ["--format=" + args.format]
    extra += ["--threads=" + args.threads] if args.threads else []
    if os.geteuid() != 0:
        sys.exit("live_bench.py needs root (network namespaces, raw capture)")
    # A benchmark ended by SIGTERM still removes its namespaces.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped"))
    install_missing()
    build = os.path.abspath(args.build)
    capture = os.path.join(args.dir, "kesto-stream-%s.pcap" % args.size)
    if not os.path.exists(capture):
        run(os.path.join(build, "tools", "kesto-make-stream"), "--size", args.size, "--seed", "1", capture)
    reference = subprocess.Popen([os.path.join(build, "kesto-analyzer"), "-r", capture, "--network-info=off",
                                  "--color=never", "--format=" + args.format], stdout=subprocess.PIPE)
    expected = digest(reference.stdout, args.format)
    if reference.wait() != 0:
        sys.exit("kesto-analyzer -r %s failed" % capture)
    scratch = tempfile.mkdtemp(prefix="kesto-live-bench-")
    best, best_tcpdump = 0, 0
    try:
        make_network()
        print("Output: %s; capture: %s.\n" % (args.format, os.path.basename(capture)))
        print("| Rate asked (frames/s) | Run | Replay s | Rate reached (frames/s) | "
              "kesto-analyzer received | dropped | output = -r | tcpdump -nn received | dropped |")
        print("|---:|---:|---:|---:|---:|---:|---|---:|---:|")
        for rate in args.rates.split(","):
            ours_ok = theirs_ok = True
            reached = []
            for n in range(args.repeat):
                received, dropped, same, seconds, pps = analyzer_run(
                    build, capture, rate, os.path.join(scratch, "live.txt"), expected, extra, args.format)
                reached.append(pps)
                t_received, t_dropped = (-1, -1) if args.no_tcpdump else tcpdump_run(
                    capture, rate, os.path.join(scratch, "tcpdump.txt"))
                ours_ok = ours_ok and dropped == 0 and same
                theirs_ok = theirs_ok and t_dropped == 0
                print("| %s | %d | %.2f | %.0f | %d | %d | %s | %d | %d |" % (
                    rate, n + 1, seconds, pps, received, dropped, "yes" if same else "NO", t_received, t_dropped),
                    flush=True)
            if ours_ok:
                best = max(best, min(reached))
            if theirs_ok:
                best_tcpdump = max(best_tcpdump, min(reached))
    finally:
        remove_network()
        shutil.rmtree(scratch, ignore_errors=True)
    print("\nHighest rate reached without drops and with the output of -r: kesto-analyzer %d frames/s, "
          "tcpdump -nn %d frames/s (of the rates tried)." % (best, best_tcpdump))


if __name__ == "__main__":
    main()
