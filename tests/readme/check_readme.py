#!/usr/bin/env python3
"""Runs the examples of README.md and compares what they print with the text
the README shows below them.

In a fenced code block of the README, a line that begins with "$ " is a
command; the lines after it, up to the next command or the end of the block,
are what it prints (standard output and standard error as they come, in one
stream). In what it prints:

  - a line "..." stands for any number of lines (none included);
  - every other line must be printed exactly as shown, blank lines too, but
    for blank lines at the end (a code block ends without them).

A command whose comment begins "# not run" (a reason may follow, "# not run:
needs root") is not run: it needs root, an interface, a browser or files a
reader has and the repository has not.

Every command runs in bash from a copy of the repository's top (a temporary
folder holding a link to each of its entries, so that what a command writes
stays out of the repository), with TZ=UTC, HOME a fresh folder, and the
program under test first on PATH as kesto-analyzer (an example that calls it
by the build's path, build/kesto-analyzer, fails: the README uses one name).
A command must end with exit code 0 (a pipe's code is its last program's). A command whose tools are
missing (tshark, jq, tcpdump) is skipped with a message, and the run then
exits 77 (skipped) once everything else passed. Two lines tshark writes
because of the machine, not the example (its warning when run as root, the
dissector's note when the package's copy is installed too), are not compared.

  check_readme.py README.md PROGRAM
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

NOT_RUN = re.compile(r"\s#\s*not run\b")
# The examples call the program by one name, kesto-analyzer (the README says
# where the build puts it), never by the build's path.
BUILD_PATH_CALL = re.compile(r"(^|[|;&(]\s*|sudo\s+)(\./)?build/kesto-analyzer\b")
ANY_LINES = "..."
OPTIONAL_TOOLS = ("tshark", "jq", "tcpdump")
# Lines of the machine, not of the example, on tshark's standard error: its
# warning when it runs as root, and the dissector's note when a copy installed
# with the package is loaded beside the personal one the example installs.
MACHINE_LINES = re.compile(r'^(Running as user "root" and group "root"\. This could be dangerous\.'
                           r'|kesto\.lua: a Kesto dissector is loaded already; this copy steps aside)$')


class Example:
    def __init__(self, line, command):
        self.line = line          # the line number of the command in the README
        self.command = command
        self.expected = []


def examples(readme_text):
    """The commands of the README's fenced code blocks with their shown output."""
    found = []
    in_block = False
    current = None
    for number, line in enumerate(readme_text.split("\n"), 1):
        stripped = line.strip()
        if stripped.startswith("```"):
            in_block = not in_block
            current = None
            continue
        if not in_block:
            continue
        if line.startswith("$ "):
            current = Example(number, line[2:])
            found.append(current)
        elif current is not None:
            current.expected.append(line)
    return found


def matches(expected, actual):
    """Whether the lines printed match the lines shown, "..." lines standing
    for any run of lines."""
    # A small dynamic programme: reachable[j] after expected[:i] means
    # actual[:j] can be matched.
    reachable = [True] + [False] * len(actual)
    for want in expected:
        step = [False] * (len(actual) + 1)
        if want == ANY_LINES:
            seen = False
            for j in range(len(actual) + 1):
                seen = seen or reachable[j]
                step[j] = seen
        else:
            for j in range(len(actual)):
                if reachable[j] and actual[j] == want:
                    step[j + 1] = True
        reachable = step
    return reachable[len(actual)]


def tools_missing(command):
    missing = []
    for tool in OPTIONAL_TOOLS:
        if re.search(r"(^|[|;&(]\s*|\s)" + tool + r"\b", command) and shutil.which(tool) is None:
            missing.append(tool)
    return missing


def check_the_checker():
    """The matching and the parsing on small cases, so that a fault of the
    checker cannot pass every example unseen."""
    cases = [
        # shown, printed, match
        (["a", "b"], ["a", "b"], True),
        (["a", "b"], ["a", "b", "c"], False),
        (["a", "b"], ["a"], False),
        (["a", "b"], ["a", "B"], False),
        (["a", "", "b"], ["a", "b"], False),
        (["a", "...", "z"], ["a", "z"], True),
        (["a", "...", "z"], ["a", "b", "c", "z"], True),
        (["a", "...", "z"], ["a", "b", "c"], False),
        (["...", "z"], ["x", "z", "y", "z"], True),
        (["..."], [], True),
        ([], ["a"], False),
        (["a ... b"], ["a x b"], False),
    ]
    for shown, printed, match in cases:
        if matches(shown, printed) != match:
            sys.exit(f"check_readme.py: {shown} against {printed} should {'' if match else 'not '}match")
    found = examples("text\n```\n$ one\nout 1\n\n$ two  # not run: needs root\nignored\n```\n$ outside\n"
                     "```\nkesto-analyzer -r your.pcap\n```\n")
    if [(e.command, e.expected) for e in found] != [("one", ["out 1", ""]), ("two  # not run: needs root", ["ignored"])]:
        sys.exit(f"check_readme.py: the examples of the small README are {[(e.command, e.expected) for e in found]}")
    if [bool(NOT_RUN.search(e.command)) for e in found] != [False, True] or NOT_RUN.search("echo '#not running'"):
        sys.exit("check_readme.py: the '# not run' mark is not recognised as it should be")
    calls = ["build/kesto-analyzer -r x", "sudo ./build/kesto-analyzer -D", "cat x | build/kesto-analyzer -r -",
             "sudo setcap cap_net_raw=eip build/kesto-analyzer", "kesto-analyzer -r x"]
    if [bool(BUILD_PATH_CALL.search(c)) for c in calls] != [True, True, True, False, False]:
        sys.exit("check_readme.py: a call of the program by the build's path is not told apart")


def main():
    check_the_checker()
    readme_path, program = sys.argv[1], os.path.abspath(sys.argv[2])
    top = os.path.dirname(os.path.abspath(readme_path))
    name = os.path.basename(readme_path)
    with open(readme_path, encoding="utf-8") as f:
        found = examples(f.read())
    to_run = [e for e in found if not NOT_RUN.search(e.command)]
    if not to_run:
        print(f"{readme_path}: no command to run")
        return 1

    failures = [f"{name}:{e.line}: $ {e.command}\n  call the program kesto-analyzer, as every example does"
                for e in found if BUILD_PATH_CALL.search(e.command)]
    skipped = []
    passed = 0
    with tempfile.TemporaryDirectory(prefix="readme-") as scratch:
        work = os.path.join(scratch, "repo")
        home = os.path.join(scratch, "home")
        bindir = os.path.join(scratch, "bin")
        for folder in (work, home, bindir):
            os.mkdir(folder)
        for entry in os.listdir(top):
            if entry != ".git":
                os.symlink(os.path.join(top, entry), os.path.join(work, entry))
        os.symlink(program, os.path.join(bindir, "kesto-analyzer"))
        env = dict(os.environ, TZ="UTC", HOME=home, PATH=bindir + os.pathsep + os.environ.get("PATH", ""))
        env.pop("NO_COLOR", None)
        env.pop("XDG_CONFIG_HOME", None)
        for example in to_run:
            missing = tools_missing(example.command)
            if missing:
                skipped.append(f"{name}:{example.line}: skipped, {', '.join(missing)} not installed")
                continue
            try:
                run = subprocess.run(["bash", "-c", example.command], cwd=work, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
                output, code = run.stdout.decode("utf-8", "replace"), run.returncode
            except subprocess.TimeoutExpired:
                output, code = "(timed out after 120 s)\n", -1
            lines = output.split("\n")
            if lines and lines[-1] == "":
                lines.pop()
            lines = [line for line in lines if not MACHINE_LINES.match(line)]
            expected = list(example.expected)
            while expected and expected[-1] == "":
                expected.pop()
            while lines and lines[-1] == "":
                lines.pop()
            if code == 0 and matches(expected, lines):
                passed += 1
            else:
                shown = "\n".join("    " + line for line in expected)
                printed = "\n".join("    " + line for line in lines)
                failures.append(f"{name}:{example.line}: $ {example.command}\n  exit code {code}\n"
                                f"  shown:\n{shown}\n  printed:\n{printed}")
    for message in skipped:
        print(message)
    for message in failures:
        print(message)
    print(f"{passed} of {len(to_run)} commands print what the README shows"
          f" ({len(found) - len(to_run)} marked not run, {len(skipped)} skipped)")
    if failures:
        return 1
    return 77 if skipped else 0


if __name__ == "__main__":
    sys.exit(main())
