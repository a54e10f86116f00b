#!/usr/bin/env python3
"""What --stats costs, in time and memory, with its bounds.

On the measurement stream of compare.py (100 MB by default): the text
decode (network lines off) against the same with --stats, and with
--stats-interval=0.001 (an interval every millisecond of capture time, each
written as it closes), run back to back --runs times; and on one connection
of 2,000,000 commands never answered, --stats: its peak memory and the
size of its text. Each figure is printed with its bound, and the run fails
when one is beyond it.

  bench/stats_bench.py --build build [--size 100M] [--runs 5]
"""
import argparse
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare  # noqa: E402  (the stream and the timing of the comparison)

RATIO_BOUND = 1.15       # --stats against the text decode
INTERVALS_MB = 64        # --stats-interval over any capture
UNANSWERED_MB = 96       # --stats of 2,000,000 commands never answered
UNANSWERED_TEXT_MB = 1   # ... and its text


def stderr_size(argv):
    with open(os.devnull, "wb") as null:
        done = subprocess.run(argv, stdout=null, stderr=subprocess.PIPE, check=True)
    return len(done.stderr)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--size", default="100M")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--dir", default=os.environ.get("TMPDIR", "/tmp"))
    args = parser.parse_args()
    ours = os.path.join(args.build, "kesto-analyzer")
    stream = compare.generate(args.build, args.size, args.dir)
    base = [ours, "-r", stream, "--color=never", "--network-info=off"]
    rows = [("text decode", base), ("--stats", base + ["--stats"]),
            ("--stats-interval=0.001", base + ["--stats-interval=0.001"])]
    samples = [[] for _ in rows]
    for _ in range(args.runs):
        for i, (_, argv) in enumerate(rows):
            samples[i].append(compare.timed(argv, args.dir))
    figures = [(name, statistics.median(t for t, _ in s), max(m for _, m in s) / 1024)
               for (name, _), s in zip(rows, samples)]
    failed = []
    print("Capture: %s, %.1f MB." % (os.path.basename(stream), os.path.getsize(stream) / 1e6))
    print("| Run | Median s | Peak RSS MB | Time / text decode | Bound |")
    print("|---|---:|---:|---:|---|")
    text_seconds = figures[0][1]
    for name, seconds, rss in figures:
        bound = ""
        if name == "--stats":
            bound = "time at most %.2f x" % RATIO_BOUND
            if seconds / text_seconds > RATIO_BOUND:
                failed.append(name)
        elif name.startswith("--stats-interval"):
            bound = "at most %d MB" % INTERVALS_MB
            if rss > INTERVALS_MB:
                failed.append(name)
        print("| %s | %.3f | %.1f | %.3f | %s |" % (name, seconds, rss, seconds / text_seconds, bound))

    unanswered = os.path.join(args.dir, "kesto-unanswered-2000000.pcap")
    if not os.path.exists(unanswered):
        subprocess.run([os.path.join(args.build, "tools", "kesto-make-unanswered"), "2000000", unanswered], check=True)
    seconds, rss = compare.timed([ours, "-r", unanswered, "--stats"], args.dir)
    text = stderr_size([ours, "-r", unanswered, "--stats"])
    print()
    print("2,000,000 commands never answered on one connection, --stats: %.2f s, peak RSS %.1f MB (at most %d), "
          "%.3f MB of text (at most %d)." % (seconds, rss / 1024, UNANSWERED_MB, text / 1e6, UNANSWERED_TEXT_MB))
    if rss / 1024 > UNANSWERED_MB or text / 1e6 > UNANSWERED_TEXT_MB:
        failed.append("2,000,000 unanswered")
    if failed:
        sys.exit("beyond the bound: " + ", ".join(failed))


if __name__ == "__main__":
    main()
