"""The manual page: it renders without a warning (groff and man), it lists
the same options as --help, the parser takes every one of them (the parser
and --help are both made from the program's one option table), and every
example renders as it must be typed, quotes included, and runs.
Environment: KESTO_ANALYZER, KESTO_MAN_PAGE, KESTO_MAKE_SAMPLE."""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

ANALYZER = os.environ.get("KESTO_ANALYZER", "kesto-analyzer")
MAN_PAGE = os.environ.get("KESTO_MAN_PAGE", "kesto-analyzer.1")
MAKE_SAMPLE = os.environ.get("KESTO_MAKE_SAMPLE", "kesto-make-sample")
# The escapes the examples use, as the reader sees them.
ESCAPES = {r"\-": "-", r"\(dq": '"', r"\(aq": "'", r"\(ti": "~", r"\(ha": "^"}
QUOTES = "'\"`"


def example_lines(source):
    """The lines of every example block (.EX to .EE) of the page's source."""
    lines, inside = [], False
    for line in source.splitlines():
        if line.startswith(".EX"):
            inside = True
        elif line.startswith(".EE"):
            inside = False
        elif inside:
            lines.append(line)
    return lines


def as_typed(line):
    """An example line of the source as the reader must type it."""
    text = line
    for escape, char in ESCAPES.items():
        text = text.replace(escape, char)
    return text
OPTION = re.compile(r"^\s+(-[A-Za-z]|--[a-z][a-z0-9-]*)\b")


def options_of(lines):
    found = set()
    for line in lines:
        m = OPTION.match(line)
        if m:
            found.add(m.group(1))
            for extra in re.findall(r",\s+(--?[a-z][a-z0-9-]*)", line[:line.find("  ", m.end()) if "  " in line[m.end():] else None]):
                found.add(extra)
    return found


def section(lines, start, stop):
    inside, taken = False, []
    for line in lines:
        if line.rstrip() == start:
            inside = True
            continue
        if inside and re.match(r"^[A-Z][A-Z ]+$", line.rstrip()) and line.rstrip() in stop:
            break
        if inside:
            taken.append(line)
    return taken


class ManPage(unittest.TestCase):
    def render(self):
        return subprocess.run(["groff", "-ww", "-man", "-Tutf8", "-P-cbou", MAN_PAGE],
                              capture_output=True, text=True, check=True)

    def source(self):
        with open(MAN_PAGE) as f:
            return f.read()

    def man(self):
        # man as a reader runs it (no terminal: plain text), with groff's warnings.
        return subprocess.run(["man", "--warnings=w", "-l", MAN_PAGE], capture_output=True, text=True, check=True,
                              env=dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="", LC_ALL="C.UTF-8"))

    def test_renders_without_warnings(self):
        r = self.render()
        self.assertEqual(r.stderr, "")
        if shutil.which("man") is not None:
            self.assertEqual(self.man().stderr, "")
        self.assertIn("EXIT STATUS", r.stdout)
        for part in ("INTERACTIVE KEYS", "FILES", "KestoAnalyzer.log", "KestoAnalyzer.cap", "kesto-analyzer.ini",
                     "MODES"):
            self.assertIn(part, r.stdout)

    def test_examples_render_as_typed_with_their_quotes(self):
        source = self.source()
        examples = example_lines(source)
        self.assertGreater(len(examples), 10)
        # Every command of the EXAMPLES section is in an example block: a
        # macro line such as .B takes straight double quotes as its own.
        section_source = source[source.index(".SH EXAMPLES"):]
        section_source = section_source[:section_source.index("\n.SH ", 1)]
        for line in section_source.splitlines():
            if line.startswith(".") and not line.startswith((".EX", ".EE", ".RS", ".RE", ".PP", ".SH")):
                self.fail("a macro in EXAMPLES, outside an example block: " + line)
        renderings = {"groff": self.render().stdout}
        if shutil.which("man") is not None:
            renderings["man -l"] = self.man().stdout
        quoted = 0
        for by, text in renderings.items():
            rendered = [line.strip() for line in text.splitlines()]
            for line in examples:
                typed = as_typed(line)
                with self.subTest(by=by, example=typed):
                    self.assertNotIn("\\", typed, "an escape this test does not know")
                    self.assertIn(typed, rendered)
                    found = next(r for r in rendered if r == typed)
                    self.assertEqual([c for c in found if c in QUOTES], [c for c in typed if c in QUOTES])
                    quoted += any(c in QUOTES for c in typed)
        self.assertGreater(quoted, 5, "the examples with quotes were seen")

    def test_examples_run(self):
        """Every example of -r, on a built capture file: the options and
        the filter it gives are current."""
        folder = tempfile.mkdtemp(prefix="kesto-man-")
        self.addCleanup(shutil.rmtree, folder, True)
        capture = os.path.join(folder, "trace.pcap")
        subprocess.run([MAKE_SAMPLE, capture], check=True)
        ran = 0
        for line in example_lines(self.source()):
            words = shlex.split(as_typed(line))
            if words[:3] != ["kesto-analyzer", "-r", "trace.pcap"]:
                continue
            # The command itself, without what its output is piped or sent to.
            for stop in ("|", ">"):
                if stop in words:
                    words = words[:words.index(stop)]
            with self.subTest(example=line):
                r = subprocess.run([ANALYZER] + words[1:], cwd=folder, capture_output=True, text=True,
                                   stdin=subprocess.DEVNULL)
                self.assertEqual(r.returncode, 0, r.stderr)
                # The hint that the protocol runs on another port than those given is no error.
                said = [l for l in r.stderr.splitlines() if not l.startswith("kesto-analyzer: nothing on port")]
                self.assertNotIn("kesto-analyzer:", "\n".join(said))
                ran += 1
        self.assertGreater(ran, 7)

    def test_lists_the_options_of_help(self):
        man = self.render().stdout.splitlines()
        in_man = options_of(section(man, "OPTIONS", ("INTERACTIVE KEYS",)))
        help_text = subprocess.run([ANALYZER, "--help"], capture_output=True, text=True, check=True).stdout
        lines = help_text.splitlines()
        in_help = set()
        for name in ("Capture:", "Display:", "Other:"):
            in_help |= options_of(section(lines, name, ("Capture:", "Display:", "Other:", "")))
        self.assertGreater(len(in_help), 20)
        self.assertEqual(in_man, in_help)

    def test_the_parser_takes_every_option_of_the_page(self):
        man = self.render().stdout.splitlines()
        options = options_of(section(man, "OPTIONS", ("INTERACTIVE KEYS",)))
        self.assertGreater(len(options), 20)

        def version_after(option):
            # --version answers once the options are parsed; a value that
            # does not fit the option is no parse error.
            return subprocess.run([ANALYZER, option, "1", "--version"], capture_output=True, text=True)

        for option in sorted(options):
            with self.subTest(option=option):
                r = version_after(option)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                # --help comes before --version.
                self.assertTrue(r.stdout.startswith("Usage:" if option in ("-h", "--help") else "kesto-analyzer "),
                                r.stdout)
        unknown = version_after("--no-such-option")
        self.assertEqual(unknown.returncode, 2)
        self.assertIn("unknown option --no-such-option", unknown.stderr)


if __name__ == "__main__":
    if shutil.which("groff") is None:
        print("SKIPPED: groff is not installed")
        sys.exit(77)
    unittest.main(verbosity=2)
