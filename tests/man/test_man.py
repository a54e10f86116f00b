"""The manual page: it renders without a warning, it lists the same options
as --help, and the parser takes every one of them (the parser and --help are
both made from the program's one option table). Environment: KESTO_ANALYZER,
KESTO_MAN_PAGE."""
import os
import re
import shutil
import subprocess
import sys
import unittest

ANALYZER = os.environ.get("KESTO_ANALYZER", "kesto-analyzer")
MAN_PAGE = os.environ.get("KESTO_MAN_PAGE", "kesto-analyzer.1")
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

    def test_renders_without_warnings(self):
        r = self.render()
        self.assertEqual(r.stderr, "")
        self.assertIn("EXIT STATUS", r.stdout)
        for part in ("INTERACTIVE KEYS", "FILES", "KestoAnalyzer.log", "KestoAnalyzer.cap", "kesto-analyzer.ini",
                     "MODES"):
            self.assertIn(part, r.stdout)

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
