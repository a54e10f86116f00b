#!/usr/bin/env python3
"""The HTML report's cost on generated measurement streams.

For each size and mix of messages (the default mix of multi-measurement
results, about 600,000 messages to the gigabyte, and small messages only,
about 9 million to the gigabyte): the text decode (-r FILE > /dev/null), the
same with --report=FILE.html, the ratio of the two, on the default number
of threads (what a user runs) and with --threads=1; the report's size, and
the time headless Chromium takes to open it until every view is drawn.
The same for the floods of kesto-make-flood (--floods): a million connection
attempts, two million unanswered commands, 20,000 short connections.
The decodes: the median of --runs runs of each, the two alternating, and
the median of the ratios of each pair; the opening: the median of --runs.

  bench/report_bench.py --build build [--sizes 100M,1G] [--mixes default,small] [--floods syn,unanswered,connections] [--runs 5]
"""
import argparse
import os
import statistics
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def timed(argv):
    with open(os.devnull, "wb") as null:
        start = time.monotonic()
        subprocess.run(argv, stdout=null, stderr=subprocess.DEVNULL, check=True)
        return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--sizes", default="100M")
    parser.add_argument("--mixes", default="default,small")
    parser.add_argument("--floods", default="syn,unanswered,connections")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    binary = os.path.join(args.build, "kesto-analyzer")
    print("report benchmark: size, mix, messages, threads, text decode s, with --report s, ratio, report MB, "
          "opening in Chromium ms")
    floods = {"syn": ["--syn", "1000000"], "unanswered": ["--unanswered", "2000000"],
              "connections": ["--connections", "20000"]}
    with tempfile.TemporaryDirectory(prefix="kesto-report-bench-") as scratch:
        cases = [(s, m) for s in args.sizes.split(",") if s for m in args.mixes.split(",") if m]
        cases += [("flood", f) for f in args.floods.split(",") if f]
        for size, mix in cases:
            capture = os.path.join(scratch, f"stream-{size}-{mix}.pcap")
            if size == "flood":
                subprocess.run([os.path.join(args.build, "tools", "kesto-make-flood")] + floods[mix] + [capture], check=True)
                messages = "-"
            else:
                made = subprocess.run([os.path.join(args.build, "tools", "kesto-make-stream"), "--size", size, "--seed", "1",
                                       capture] + (["--small"] if mix == "small" else []), check=True,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                messages = made.stderr.split(" messages")[0].rsplit(" ", 1)[-1]
            report = os.path.join(scratch, "report.html")
            # The two runs alternate, so that a change in the machine's speed
            # (it is shared) falls on both runs of a pair; the medians count,
            # and the ratio is the median of the pairs' ratios.
            # The page is the same on any number of threads: it is opened once.
            for threads in ([], ["--threads=1"]):
                texts, reports = [], []
                for _ in range(args.runs):
                    texts.append(timed([binary, "-r", capture] + threads))
                    reports.append(timed([binary, "-r", capture, "--report=" + report] + threads))
                text, with_report = statistics.median(texts), statistics.median(reports)
                ratio = statistics.median(r / t for r, t in zip(reports, texts))
                if not threads:
                    opening = statistics.median(
                        int(subprocess.run(["node", os.path.join(HERE, "report_open.mjs"), report], check=True,
                                           capture_output=True, text=True).stdout) for _ in range(args.runs))
                print(f"  {size:>6}  {mix:>11}  {messages:>9}  {'1' if threads else 'default':>7}  {text:8.2f}  "
                      f"{with_report:8.2f}  {ratio:5.2f}x  {os.path.getsize(report) / 1e6:7.1f}  {opening:7d}",
                      flush=True)
            os.remove(capture)


if __name__ == "__main__":
    main()
