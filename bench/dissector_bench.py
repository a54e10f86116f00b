#!/usr/bin/env python3
"""tshark with the Kesto dissectors against tshark's own data dissector.

In one run, on one generated measurement stream: tshark -r with the stream's
port given to the data dissector (-d tcp.port==700,data), with the Lua
dissector kesto.lua and with the compiled plugin kesto.so, each without and
with -V, in alternating rounds; the table shows the median wall time and the
ratio to the data dissector of the same mode, against the targets (2 without
-V, 4 with it).

  bench/dissector_bench.py --build build [--size 10M] [--runs 5] [--doc docs/speed.md]

With --doc the table replaces the one between the dissector-table markers of
that page. The plugin row is left out where the build has no plugin
(libwireshark-dev was not installed).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import tshark_with_plugin  # noqa: E402
from doc_table import replace_between_markers  # noqa: E402

BEGIN, END = "<!-- dissector-table:begin -->", "<!-- dissector-table:end -->"
TARGETS = {"": 2.0, "-V": 4.0}


def timed(argv, env):
    with open(os.devnull, "wb") as null:
        start = time.monotonic()
        done = subprocess.run(argv, stdout=null, stderr=subprocess.PIPE, env=env, stdin=subprocess.DEVNULL)
        elapsed = time.monotonic() - start
    if done.returncode != 0:
        sys.exit("%s failed with %d: %s" % (" ".join(argv), done.returncode, done.stderr.decode(errors="replace")))
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--size", default="10M")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--doc")
    args = parser.parse_args()
    if shutil.which("tshark") is None:
        print("dissector bench: tshark is not installed (make test installs it); skipped")
        return 0
    scratch = tempfile.mkdtemp(prefix="kesto-dissector-bench-")
    try:
        home = os.path.join(scratch, "home")
        os.makedirs(home)
        # No personal plugin or preference of the user's plays a part.
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), LC_ALL="C.UTF-8")
        capture = os.path.join(scratch, "stream.pcap")
        subprocess.run([os.path.join(args.build, "tools", "kesto-make-stream"), "--size", args.size, "--seed", "1",
                        capture], check=True, stderr=subprocess.DEVNULL)
        lua = os.path.join(scratch, "kesto.lua")
        with open(lua, "w", encoding="utf-8") as f:
            f.write(subprocess.run([os.path.join(args.build, "kesto-analyzer"), "--wireshark-dissector"], check=True,
                                   capture_output=True, text=True).stdout)
        plugin = os.path.join(args.build, "wireshark-plugins")
        found = [os.path.join(d, "kesto.so") for d, _, names in os.walk(plugin) if "kesto.so" in names]
        engines = [("data dissector", ["tshark", "-d", "tcp.port==700,data"]),
                   ("Lua dissector", ["tshark", "-X", "lua_script:" + lua])]
        if found and (os.geteuid() != 0 or tshark_with_plugin.namespaces_work()):
            folder = os.path.join(scratch, "plugin")
            os.makedirs(folder)
            engines.append(("C plugin", tshark_with_plugin.launcher(found[0], folder, env)))
        else:
            print("dissector bench: no plugin built (or no mount namespace for root): the plugin row is left out")
        times = {(name, mode): [] for name, _ in engines for mode in TARGETS}
        for _ in range(args.runs):
            for mode in TARGETS:
                for name, argv in engines:
                    times[(name, mode)].append(timed(argv + ["-r", capture] + ([mode] if mode else []), env))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    lines = ["| tshark -r (%s measurement stream, medians of %d alternating runs) | no -V s | ratio | -V s | ratio |"
             % (args.size, args.runs), "|---|---:|---:|---:|---:|"]
    verdicts = []
    for name, _ in engines:
        row = "| %s |" % name
        for mode in TARGETS:
            median = statistics.median(times[(name, mode)])
            ratio = median / statistics.median(times[("data dissector", mode)])
            row += " %.3f | %.2f |" % (median, ratio)
            if name != "data dissector":
                verdicts.append("%s %s: %.2f (target %g, %s)" % (name, "-V" if mode else "no -V", ratio,
                                                                 TARGETS[mode], "met" if ratio <= TARGETS[mode]
                                                                 else "NOT met"))
        lines.append(row)
    table = "\n".join(lines) + "\n\nRatios to the data dissector: " + "; ".join(verdicts) + "."
    print(table)
    if args.doc:
        replace_between_markers(args.doc, BEGIN, END, table)
    return 0


if __name__ == "__main__":
    sys.exit(main())
