#!/usr/bin/env python3
"""Whole-process comparison on generated measurement streams.

In one run, on the same capture: kesto-analyzer at LOW with every switch on
and the network lines off (the full decode), the same with
--measurements=off, with the network lines on, and at --detail=high, against
cat, a pcap_next_ex loop, tcpdump -r -nn, tcpdump -r -nn -X and
tshark -r -d tcp.port==700,data -V. Each is run --runs times back to back
with its output to /dev/null; the table shows the median time, the peak
resident memory, the time as a ratio to the full decode, messages/s and
output MB/s. Then the peak memory of the full decode at each size of
--memory-sizes.

  bench/compare.py --build build [--sizes 100M,1G] [--runs 5] [--doc docs/speed.md]

With --doc the tables replace those between the bench-table markers of that
page (docs/speed.md; the README quotes its headline figures).

tcpdump and tshark are installed with apt-get when missing (a benchmark
machine only: the tests never need them).
"""
import argparse
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import time

from doc_table import replace_between_markers

HERE = os.path.dirname(os.path.abspath(__file__))
BEGIN, END = "<!-- bench-table:begin -->", "<!-- bench-table:end -->"
TIME = "/usr/bin/time"
HEADER = re.compile(rb"^\[(C|A|PC|PA|R|PR|S)\] ", re.M)


def install_missing():
    wanted = [pkg for tool, pkg in (("tcpdump", "tcpdump"), ("tshark", "tshark")) if shutil.which(tool) is None]
    if not os.path.exists(TIME):
        wanted.append("time")
    if not wanted:
        return
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    # tshark's package asks whether non-root users may capture: they may not.
    subprocess.run(["debconf-set-selections"], input=b"wireshark-common wireshark-common/install-setuid boolean false\n",
                   check=False, env=env)
    subprocess.run(["apt-get", "update", "-q"], check=False, env=env, stdout=subprocess.DEVNULL)
    subprocess.run(["apt-get", "install", "-y", "-q", "--no-install-recommends"] + wanted, check=True, env=env,
                   stdout=subprocess.DEVNULL)


def timed(argv, scratch, exit_codes=(0,)):
    """Runs argv with stdout to /dev/null; returns (seconds, peak RSS in KiB);
    an exit code outside `exit_codes` ends the benchmark.
    The peak comes from GNU time, a small process that forks and execs the
    program, so that the figure is the program's own (a child of this Python
    process would count Python's pages from before its exec)."""
    report = os.path.join(scratch, "kesto-bench-rss")
    with open(os.devnull, "wb") as null:
        start = time.monotonic()
        proc = subprocess.run([TIME, "-f", "%M", "-o", report] + argv, stdout=null, stderr=subprocess.DEVNULL)
        elapsed = time.monotonic() - start
    if proc.returncode not in exit_codes:
        sys.exit("%s failed with %d" % (" ".join(argv), proc.returncode))
    with open(report) as f:
        rss = int(f.read().split()[-1])
    os.unlink(report)
    return elapsed, rss


def output_of(argv, count_messages=False):
    """Output size in bytes (and the number of message header lines)."""
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    size, messages, tail = 0, 0, b""
    while True:
        chunk = proc.stdout.read(1 << 20)
        if not chunk:
            break
        size += len(chunk)
        if count_messages:
            cut = chunk.rfind(b"\n") + 1
            block = tail + chunk[:cut]
            messages += len(HEADER.findall(block))
            tail = chunk[cut:]
    proc.wait()
    return size, messages


def generate(build, size, directory, small=False):
    path = os.path.join(directory, "kesto-stream-%s%s.pcap" % (size, "-small" if small else ""))
    if not os.path.exists(path):
        subprocess.run([os.path.join(build, "tools", "kesto-make-stream"), "--size", size, "--seed", "1"] +
                       (["--small"] if small else []) + [path], check=True, stderr=subprocess.DEVNULL)
    return path


def timed_cpu(argv, scratch, into_cat=False):
    """Runs argv with stdout to /dev/null, or into `| cat >/dev/null`;
    returns (wall seconds, CPU seconds of argv, peak RSS in KiB of argv)."""
    report = os.path.join(scratch, "kesto-bench-cpu")
    command = [TIME, "-f", "%U %S %M", "-o", report] + argv
    with open(os.devnull, "wb") as null:
        start = time.monotonic()
        if into_cat:
            producer = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            consumer = subprocess.Popen(["cat"], stdin=producer.stdout, stdout=null)
            producer.stdout.close()
            consumer.wait()
            code = producer.wait()
        else:
            code = subprocess.run(command, stdout=null, stderr=subprocess.DEVNULL).returncode
        elapsed = time.monotonic() - start
    if code != 0:
        sys.exit("%s failed with %d" % (" ".join(argv), code))
    with open(report) as f:
        user, system, rss = f.read().split()[-3:]
    os.unlink(report)
    return elapsed, float(user) + float(system), int(rss)


def pipe_seconds(writer, text_file):
    """The seconds kesto-pipe-writer takes to write `text_file` (held in
    memory) into `| cat >/dev/null`."""
    with open(os.devnull, "wb") as null:
        producer = subprocess.Popen([writer, text_file], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        consumer = subprocess.Popen(["cat"], stdin=producer.stdout, stdout=null)
        producer.stdout.close()
        consumer.wait()
        err = producer.stderr.read()
        code = producer.wait()
    if code != 0:
        sys.exit("%s failed with %d" % (writer, code))
    return float(err.split()[-1])


def render_threads():
    """The program's default: the cores it may run on, up to 8."""
    try:
        cores = len(os.sched_getaffinity(0))
    except AttributeError:
        cores = os.cpu_count() or 1
    return max(1, min(cores, 8))


def threads_table(build, size, runs, scratch):
    """Wall time, CPU time and peak memory on one thread and on the
    default number, on both mixes, with the ratios the rendering on every
    core is held to."""
    ours = os.path.join(build, "kesto-analyzer")
    loop = os.path.join(build, "bench", "kesto-pcap-loop")
    n = render_threads()
    lines = ["Rendering on one thread and on %d (--threads), %d cores on this machine; medians of %d interleaved "
             "runs:" % (n, os.cpu_count() or 0, runs), "",
             "| Stream | Run | 1 thread s | %d threads s | CPU s, 1 | CPU s, %d | Peak RSS MB, %d |" % (n, n, n),
             "|---|---|---:|---:|---:|---:|---:|"]
    targets = []
    writer = os.path.join(build, "bench", "kesto-pipe-writer")
    for mix, small in (("measurement", False), ("small-message mix", True)):
        capture = generate(build, size, scratch, small)
        base = [ours, "-r", capture, "--color=never", "--network-info=off"]
        # The pipe's own speed on the same bytes: the text, read into memory
        # first, written in the program's block size into `| cat`.
        text_file = os.path.join(scratch, "kesto-bench-text")
        with open(text_file, "wb") as out:
            subprocess.run(base + ["--threads=1"], stdout=out, check=True)
        text_size = os.path.getsize(text_file)
        rows = [("text", base, False), ("JSON", base + ["--format=json"], False),
                ("text into cat", base, True), ("--measurements=off", base + ["--measurements=off"], False)]
        samples = {}
        for _ in range(runs):
            samples.setdefault("loop", []).append(timed_cpu([loop, capture], scratch))
            samples.setdefault("pipe into cat", []).append((pipe_seconds(writer, text_file), 0.0))
            for name, argv, into_cat in rows:
                for t in (1, n):
                    samples.setdefault((name, t), []).append(
                        timed_cpu(argv + ["--threads=%d" % t], scratch, into_cat))

        def med(key, i):
            return statistics.median(sample[i] for sample in samples[key])

        os.unlink(text_file)
        loop_s = med("loop", 0)
        lines.append("| %s | pcap_next_ex loop | %.3f | | %.3f | | |" % (mix, loop_s, med("loop", 1)))
        lines.append("| %s | the text (%.0f MB) from memory into cat, the writing alone | %.3f | | | | |" % (
            mix, text_size / 1e6, med("pipe into cat", 0)))
        for name, _, _ in rows:
            lines.append("| %s | %s | %.3f | %.3f | %.3f | %.3f | %.1f |" % (
                mix, name, med((name, 1), 0), med((name, n), 0), med((name, 1), 1), med((name, n), 1),
                max(sample[2] for sample in samples[(name, n)]) / 1024))
        text_n = med(("text", n), 0)
        targets.append(
            "%s: text / loop = %.2f on 1 thread, %.2f on %d (at most %s); JSON / text = %.2f, %.2f (at most 1.3); "
            "into cat / into /dev/null = %.2f, %.2f (at most 1.3; the pipe alone, moving the same text from memory "
            "into cat, takes %.3f s, %.2f times the text into /dev/null on %d threads: no run into cat can take less); "
            "CPU on %d / CPU on 1 = %.2f text, %.2f JSON (at most 1.3); "
            "--measurements=off / loop = %.2f, %.2f; peak memory %.1f MB (at most 64)" % (
                mix, med(("text", 1), 0) / loop_s, text_n / loop_s, n, "4" if small else "2.5",
                med(("JSON", 1), 0) / med(("text", 1), 0), med(("JSON", n), 0) / text_n,
                med(("text into cat", 1), 0) / med(("text", 1), 0), med(("text into cat", n), 0) / text_n,
                med("pipe into cat", 0), med("pipe into cat", 0) / text_n, n,
                n, med(("text", n), 1) / med(("text", 1), 1), med(("JSON", n), 1) / med(("JSON", 1), 1),
                med(("--measurements=off", 1), 0) / loop_s, med(("--measurements=off", n), 0) / loop_s,
                max(sample[2] for key, values in samples.items() if isinstance(key, tuple) for sample in values) / 1024))
    return "\n".join(lines + [""] + ["Targets, " + t + "." for t in targets])


def machine():
    model = ""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return "%d CPUs (nproc), %s, %s %s" % (os.cpu_count() or 0, model or platform.processor(), platform.system(),
                                          platform.release())


def compare(build, capture, runs, scratch):
    ours = os.path.join(build, "kesto-analyzer")
    loop = os.path.join(build, "bench", "kesto-pcap-loop")
    base = [ours, "-r", capture, "--color=never"]
    rows = [
        ("kesto-analyzer, LOW, network lines off (full decode)", base + ["--network-info=off"]),
        ("kesto-analyzer --measurements=off", base + ["--network-info=off", "--measurements=off"]),
        ("kesto-analyzer, network lines on", base),
        ("kesto-analyzer --detail=high", base + ["--network-info=off", "--detail=high"]),
        ("cat", ["cat", capture]),
        ("pcap_next_ex loop", [loop, capture]),
        ("tcpdump -r -nn", ["tcpdump", "-r", capture, "-nn"]),
        ("tcpdump -r -nn -X", ["tcpdump", "-r", capture, "-nn", "-X"]),
        ("tshark -r -d tcp.port==700,data -V", ["tshark", "-r", capture, "-d", "tcp.port==700,data", "-V"]),
    ]
    _, messages = output_of(rows[0][1], count_messages=True)
    sizes = [output_of(argv)[0] for _, argv in rows]
    # Runs interleaved (one of each, then again), so that a change in the
    # machine's load falls on every row alike.
    samples = [[] for _ in rows]
    for _ in range(runs):
        for i, (_, argv) in enumerate(rows):
            samples[i].append(timed(argv, scratch))
    results = []
    for (name, argv), size, s in zip(rows, sizes, samples):
        seconds = statistics.median(t for t, _ in s)
        rss = max(m for _, m in s)
        results.append((name, seconds, rss, size))
    return messages, results


def table(capture, messages, results):
    full = results[0][1]
    loop = results[5][1]
    tshark = results[8][1]
    measurements_off = results[1][1]
    lines = [
        "Capture: %s, %.1f MB, %d messages." % (os.path.basename(capture), os.path.getsize(capture) / 1e6, messages),
        "",
        "| Program | Median s | Peak RSS MB | Time / full decode | Messages/s | Output MB/s |",
        "|---|---:|---:|---:|---:|---:|",
    ]
    for name, seconds, rss, size in results:
        lines.append("| %s | %.3f | %.1f | %.2f | %s | %.0f |" % (
            name, seconds, rss / 1024, seconds / full, "{:,.0f}".format(messages / seconds), size / 1e6 / seconds))
    lines += [
        "",
        "Targets: tshark -V / full decode = %.1f (at least 10); full decode / pcap_next_ex loop = %.1f (at most 2.5); "
        "--measurements=off / loop = %.2f (at most 1.1); peak memory %.1f MB (at most 64, with every render thread)." % (
            tshark / full, full / loop, measurements_off / loop, max(r[2] for r in results[:4]) / 1024),
    ]
    return "\n".join(lines)


def memory_curve(build, sizes, directory):
    ours = os.path.join(build, "kesto-analyzer")
    lines = ["| Capture | Full decode s | Peak RSS MB |", "|---|---:|---:|"]
    for size in sizes:
        capture = generate(build, size, directory)
        seconds, rss = timed([ours, "-r", capture, "--color=never", "--network-info=off"], directory)
        lines.append("| %s | %.2f | %.1f |" % (size, seconds, rss / 1024))
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--sizes", default="100M", help="comma-separated capture sizes to compare on")
    parser.add_argument("--memory-sizes", default="1M,10M,100M,1G")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--dir", default=os.environ.get("TMPDIR", "/tmp"), help="where the captures are kept")
    parser.add_argument("--doc", help="replace the tables between the bench-table markers of this page")
    args = parser.parse_args()
    install_missing()
    sections = ["Machine: %s." % machine(), ""]
    for size in args.sizes.split(","):
        capture = generate(args.build, size, args.dir)
        messages, results = compare(args.build, capture, args.runs, args.dir)
        sections += [table(capture, messages, results), ""]
        print(sections[-2], flush=True)
    sections += [threads_table(args.build, args.sizes.split(",")[0], args.runs, args.dir), ""]
    print(sections[-2], flush=True)
    sections += ["Peak memory of the full decode by capture size:", "",
                 memory_curve(args.build, args.memory_sizes.split(","), args.dir)]
    text = "\n".join(sections)
    print(text)
    if args.doc:
        replace_between_markers(args.doc, BEGIN, END, text)


if __name__ == "__main__":
    main()
