#!/usr/bin/env python3
"""What loss and reordering cost, on the generated 100 MB measurement stream.

For each variant kesto-make-stream removes or moves some of the server's
segments (the same seed removes the same segments whether or not others are
moved as well) and prints how many messages overlap no removed segment: the
ideal. kesto-analyzer then decodes the capture; the table shows the messages
it decoded, those it lost beyond the ideal, the gap lines and the lines of
segments dropped outside the stream's window.

  bench/loss_bench.py --build build [--size 100M] [--seed 1] [--doc docs/loss.md]

With --doc the table replaces the one between the loss-table markers of that
page. The exit status is 1 when a variant decodes more messages than were
sent untouched (a message invented) or, with reordering, loses any message
that the same loss alone keeps.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

from doc_table import replace_between_markers

BEGIN, END = "<!-- loss-table:begin -->", "<!-- loss-table:end -->"
HEADER = re.compile(rb"^\[(C|A|PC|PA|R|PR|S)\] ", re.M)
GAP = re.compile(rb"^>>> TCP stream gap", re.M)
DROPPED = re.compile(rb"outside the stream's window")

VARIANTS = [
    ("1 % removed", ["--loss", "1"]),
    ("5 % removed", ["--loss", "5"]),
    ("1 % moved by up to 50 frames", ["--reorder", "1:50"]),
    ("1 % moved 50 frames past their acknowledgement", ["--past-ack", "1:50"]),
    ("1 % removed, 1 % moved by up to 50 frames", ["--loss", "1", "--reorder", "1:50"]),
    ("1 % removed, 1 % moved 50 frames past their acknowledgement", ["--loss", "1", "--past-ack", "1:50"]),
    ("5 % removed, 1 % moved by up to 50 frames", ["--loss", "5", "--reorder", "1:50"]),
    ("1 % removed, 5 % moved by up to 50 frames", ["--loss", "1", "--reorder", "5:50"]),
]


def generate(build, size, seed, options, path):
    """Writes the capture; returns (removed, moved, untouched) from the generator's report."""
    proc = subprocess.run([os.path.join(build, "tools", "kesto-make-stream"), "--size", size, "--seed", str(seed)] +
                          options + [path], check=True, stderr=subprocess.PIPE, text=True)
    m = re.search(r"(\d+) segments removed, (\d+) moved; (\d+) messages overlap no removed segment", proc.stderr)
    if not m:
        sys.exit("kesto-make-stream did not report its figures:\n" + proc.stderr)
    return tuple(int(g) for g in m.groups())


def decode(build, path):
    """(messages, gap lines, dropped-segment lines) of the text decode."""
    argv = [os.path.join(build, "kesto-analyzer"), "-r", path, "--color=never", "--network-info=off",
            "--measurements=off", "--reflector-pos=off"]
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    messages = gaps = dropped = 0
    tail = b""
    while True:
        chunk = proc.stdout.read(1 << 20)
        if not chunk:
            break
        cut = chunk.rfind(b"\n") + 1
        block = tail + chunk[:cut]
        tail = chunk[cut:]
        messages += len(HEADER.findall(block))
        gaps += len(GAP.findall(block))
        dropped += len(DROPPED.findall(block))
    if proc.wait() != 0:
        sys.exit("%s failed with %d" % (" ".join(argv), proc.returncode))
    return messages, gaps, dropped


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--size", default="100M")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--doc", help="replace the table between the loss-table markers of this page")
    args = parser.parse_args()
    lines = [
        "| server segments | removed | moved | messages overlapping no removed segment | decoded | lost beyond that "
        "| gap lines | segments dropped |",
        "|---|---:|---:|---:|---:|---:|---:|---:|",
    ]
    failures = []
    decoded_with_loss = {}  # by the loss option: what the loss alone decodes
    with tempfile.TemporaryDirectory(prefix="kesto-loss-bench-") as scratch:
        path = os.path.join(scratch, "stream.pcap")
        for name, options in VARIANTS:
            removed, moved, untouched = generate(args.build, args.size, args.seed, options, path)
            messages, gaps, dropped = decode(args.build, path)
            os.unlink(path)
            lines.append("| %s | %s | %s | %s | %s | %s | %s | %s |" % (
                name, "{:,}".format(removed), "{:,}".format(moved), "{:,}".format(untouched),
                "{:,}".format(messages), "{:,}".format(untouched - messages), "{:,}".format(gaps),
                "{:,}".format(dropped)))
            print(lines[-1], flush=True)
            if messages > untouched:
                failures.append("%s: %d messages decoded, only %d sent untouched" % (name, messages, untouched))
            loss = tuple(options[:2]) if options[0] == "--loss" else None
            if loss and len(options) == 2:
                decoded_with_loss[loss] = messages
            elif loss and loss in decoded_with_loss and messages < decoded_with_loss[loss]:
                failures.append("%s: %d messages decoded, %d with the loss alone" % (
                    name, messages, decoded_with_loss[loss]))
    text = "Stream: kesto-make-stream --size %s --seed %d.\n\n%s" % (args.size, args.seed, "\n".join(lines))
    print(text)
    if args.doc:
        replace_between_markers(args.doc, BEGIN, END, text)
    for failure in failures:
        print("FAILED: " + failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
