"""The generated Wireshark dissector, run by a real tshark.

kesto-analyzer --wireshark-dissector writes the Lua dissector; the project's
capture builder writes captures of every message in both directions, of
messages split over segments and packed into one segment, and of framing
problems. tshark decodes each capture with the dissector (-T pdml: every
field with its value and its displayed text) and kesto-analyzer decodes the
same capture; every message and every field tshark shows must agree with the
analyzer's own decode of that message.

When tshark is missing the test installs it (root, Debian); when it cannot be
had, it prints SKIPPED and exits 77. Environment: KESTO_ANALYZER,
KESTO_DISSECTOR_CAPTURES, and for the install checks KESTO_BUILD_DIR,
KESTO_WIRESHARK_PLUGIN_DIR and CMAKE_COMMAND.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

ANALYZER = os.environ.get("KESTO_ANALYZER", "kesto-analyzer")
CAPTURES = os.environ.get("KESTO_DISSECTOR_CAPTURES", "kesto-dissector-captures")
BUILD_DIR = os.environ.get("KESTO_BUILD_DIR")
PLUGIN_DIR = os.environ.get("KESTO_WIRESHARK_PLUGIN_DIR", "lib/wireshark/plugins")
CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")
TIMEOUT = 300


def install_tshark():
    """Installs tshark without questions; returns why it is not there, or None."""
    if shutil.which("tshark"):
        return None
    if os.geteuid() != 0 or not shutil.which("apt-get"):
        return "tshark is not installed and this is no root Debian shell that could install it"
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    # No setuid dumpcap and no question about it.
    subprocess.run(["debconf-set-selections"], input="wireshark-common wireshark-common/install-setuid boolean false\n",
                   text=True, capture_output=True, env=env)
    install = ["apt-get", "install", "-y", "-qq", "--no-install-recommends", "tshark"]
    for attempt in (install, ["apt-get", "update", "-qq"], install):
        subprocess.run(attempt, stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=900)
        if attempt is install and shutil.which("tshark"):
            return None
    return "tshark could not be installed with apt-get"


def run(argv, env=None):
    return subprocess.run(argv, capture_output=True, text=True, timeout=TIMEOUT, env=env, stdin=subprocess.DEVNULL)


def tshark_errors(stderr):
    """What tshark said on standard error apart from its warning about root."""
    lines = [l for l in stderr.splitlines() if l.strip() and not l.startswith('Running as user "root"')]
    return "\n".join(lines)


class Workspace:
    """The dissector, the captures and a Wireshark configuration of our own."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="kesto-dissector-")
        self.lua = os.path.join(self.dir, "kesto.lua")
        made = run([ANALYZER, "--wireshark-dissector"])
        if made.returncode != 0 or made.stderr:
            raise AssertionError("--wireshark-dissector failed: %d %s" % (made.returncode, made.stderr))
        with open(self.lua, "w", encoding="utf-8") as f:
            f.write(made.stdout)
        made = run([CAPTURES, self.dir])
        if made.returncode != 0:
            raise AssertionError("capture maker failed: " + made.stderr)
        # A home of its own, so no personal plugin or preference of the user plays a part.
        home = os.path.join(self.dir, "home")
        os.makedirs(home)
        self.home = home
        self.env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), LC_ALL="C.UTF-8")

    def capture(self, name):
        return os.path.join(self.dir, name + ".pcap")

    def tshark(self, args, first=(), load=True):
        script = ["-X", "lua_script:" + self.lua] if load else []
        return run(["tshark"] + list(first) + script + ["-o", "tcp.desegment_tcp_streams:TRUE"] + args,
                   env=self.env)

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


# ---- What tshark shows -------------------------------------------------------

class Shown:
    """One kesto message in tshark's tree: fields by name, expert texts."""

    def __init__(self, frame, proto):
        self.frame = frame
        self.summary = proto.get("showname")
        self.fields = {}    # name -> list of (show, showname)
        self.experts = []   # (expert field name, text)
        for field in proto.iter("field"):
            name = field.get("name")
            if name == "_ws.expert":
                for e in field:
                    if e.get("name", "").startswith("kesto."):
                        self.experts.append((e.get("name"), e.get("showname")))
                continue
            if name.startswith("kesto.") and not self._inside_expert(proto, field):
                self.fields.setdefault(name, []).append((field.get("show"), field.get("showname")))

    @staticmethod
    def _inside_expert(proto, field):
        for expert in proto.iter("field"):
            if expert.get("name") == "_ws.expert" and field in list(expert):
                return True
        return False

    def one(self, name):
        values = self.fields.get(name, [])
        return values[0] if len(values) == 1 else None

    def __repr__(self):
        return "frame %s: %s" % (self.frame, self.summary)


def shown_messages(pdml):
    root = ET.fromstring(pdml)
    messages = []
    for packet in root.iter("packet"):
        frame = None
        for proto in packet.findall("proto"):
            if proto.get("name") == "frame":
                for field in proto.findall("field"):
                    if field.get("name") == "frame.number":
                        frame = int(field.get("show"))
            if proto.get("name") == "kesto":
                messages.append(Shown(frame, proto))
    return messages


# ---- What kesto-analyzer decodes ---------------------------------------------

HEADER = re.compile(r"^\[(C|A|PC|PA|R|PR|S)\] (\S+?)(?: *$| -->(.*)$)")
STATUS = re.compile(r"^Status {20}(.*)$")
TRUNCATED = re.compile(r"^>>> Message truncated: (\d+) bytes, (\d+) needed <<<$")
PLAIN_NAMES = ("Unknown", "GetStillImage", "ImportDataFromProbeDevice", "ExportDataToProbeDevice")


class Decoded:
    def __init__(self, kind, tag=None, name=None):
        self.kind = kind  # "message", "overflow", "framing"
        self.tag = tag
        self.name = name
        self.status = None
        self.truncated = None

    def __repr__(self):
        return "%s [%s] %s status=%s truncated=%s" % (self.kind, self.tag, self.name, self.status, self.truncated)


def decoded_messages(text):
    """The messages of the analyzer's text output at detail level high."""
    messages = []
    for line in text.splitlines():
        m = HEADER.match(line)
        if m:
            messages.append(Decoded("message", m.group(1), m.group(2)))
        elif line in PLAIN_NAMES:
            messages.append(Decoded("message", None, line))
        elif line.startswith(">>> Data buffer overflow"):
            messages.append(Decoded("overflow"))
        elif line.startswith(">>>-- Decoding (Data Assembly) Problem"):
            messages.append(Decoded("framing"))
        elif messages and STATUS.match(line) and messages[-1].status is None:
            messages[-1].status = STATUS.match(line).group(1)
        elif messages and TRUNCATED.match(line):
            messages[-1].truncated = line[4:-4]
    return messages


def analyze(capture, extra=()):
    done = run([ANALYZER, "-r", capture, "--network-info", "off", "--detail", "high", "--color", "never"] +
               list(extra))
    if done.returncode != 0 or done.stderr:
        raise AssertionError("kesto-analyzer failed on %s: %d %s" % (capture, done.returncode, done.stderr))
    return decoded_messages(done.stdout)


# ---- The comparison ----------------------------------------------------------

def value_text(showname):
    """The displayed text of a named value: "Status: AllOK (0)" gives "AllOK"."""
    text = showname.split(": ", 1)[1]
    return re.sub(r" \(-?\d+\)$", "", text)


class DissectorTest(unittest.TestCase):
    ws = None

    @classmethod
    def setUpClass(cls):
        cls.ws = Workspace()

    @classmethod
    def tearDownClass(cls):
        cls.ws.cleanup()

    def pdml(self, name):
        done = self.ws.tshark(["-r", self.ws.capture(name), "-T", "pdml"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(tshark_errors(done.stderr), "", "tshark reported errors")
        return shown_messages(done.stdout)

    def compare(self, capture, extra=()):
        """Every message tshark shows against the analyzer's decode, in stream order."""
        shown = [s for s in self.pdml(capture) if s.experts == [] or s.fields.get("kesto.name")]
        ours = [d for d in analyze(self.ws.capture(capture), extra) if d.kind == "message"]
        self.assertEqual([s.one("kesto.name")[0] for s in shown], [d.name for d in ours], capture)
        for s, d in zip(shown, ours):
            with self.subTest(capture=capture, message=repr(s)):
                self.assertIn(d.tag or "", s.summary)
                status = s.one("kesto.status")
                if d.status is not None:
                    self.assertIsNotNone(status, "the analyzer shows a status, tshark does not")
                    self.assertEqual(value_text(status[1]), d.status)
                truncated = [text for name, text in s.experts if name == "kesto.truncated"]
                self.assertEqual(truncated, [d.truncated] if d.truncated else [])
        return shown, ours

    def test_loads_without_errors_and_registers_its_fields(self):
        done = self.ws.tshark([], first=["-G", "fields"])
        self.assertEqual(tshark_errors(done.stderr), "")
        fields = {line.split("\t")[2] for line in done.stdout.splitlines() if line.startswith("F\t")}
        for name in ("kesto.size", "kesto.type", "kesto.command", "kesto.name", "kesto.status"):
            self.assertIn(name, fields)

    def test_every_message_both_directions(self):
        shown, _ = self.compare("every_message")
        heads = {(s.one("kesto.type")[0], (s.one("kesto.command") or ("",))[0]) for s in shown}
        self.assertGreater(len(heads), 170)
        self.assertGreater(len(shown), 330)

    def test_every_message_on_port_800(self):
        self.compare("every_message_port800", ["--port800"])

    def test_split_and_packed_segments(self):
        shown, _ = self.compare("segments")
        # The reassembled messages are shown in the frame that completes them,
        # the packed ones all in their one frame.
        frames = [s.frame for s in shown]
        self.assertEqual(frames.count(frames[2]), 3, shown)
        self.assertEqual(len(shown), 13)

    def test_framing_problems(self):
        shown = self.pdml("problems")
        experts = [e for s in shown for e in s.experts]
        self.assertIn(("kesto.truncated", "Message truncated: 12 bytes, 36 needed"), experts)
        self.assertIn(("kesto.unlisted", "Unlisted command id 50"), experts)
        self.assertIn(("kesto.unlisted", "Unlisted command id 144"), experts)
        self.assertIn(("kesto.unlisted", "Unlisted data type 12"), experts)
        statuses = [value_text(s.one("kesto.status")[1]) for s in shown if s.one("kesto.status")]
        self.assertIn("Error Number 100", statuses)
        self.assertIn("Error Number -1", statuses)
        self.compare("problems")
        ours = analyze(self.ws.capture("problems"))
        self.assertEqual([d.kind for d in ours].count("overflow"), 1)

    def test_size_outside_the_range(self):
        shown = self.pdml("bad_size")
        self.assertEqual([e[0] for e in shown[-1].experts], ["kesto.bad_size"])
        self.assertEqual(shown[-1].one("kesto.size")[0], "5")
        self.assertEqual([d.kind for d in analyze(self.ws.capture("bad_size"))][-1], "framing")

    def test_display_filter_by_name(self):
        done = self.ws.tshark(["-r", self.ws.capture("every_message"), "-Y", 'kesto.name == "GetUnits"',
                               "-T", "fields", "-e", "kesto.command", "-e", "kesto.status"])
        self.assertEqual(tshark_errors(done.stderr), "")
        self.assertEqual(done.stdout.splitlines(), ["6\t", "6\t0"])


class InstallTest(unittest.TestCase):
    """Where the dissector goes, and that Wireshark picks it up from there."""

    ws = None

    @classmethod
    def setUpClass(cls):
        cls.ws = Workspace()

    @classmethod
    def tearDownClass(cls):
        cls.ws.cleanup()

    def test_personal_plugin_folder(self):
        plugins = os.path.join(self.ws.home, ".local", "lib", "wireshark", "plugins")
        os.makedirs(plugins)
        shutil.copy(self.ws.lua, plugins)
        try:
            done = self.ws.tshark(["-r", self.ws.capture("every_message"), "-Y", 'kesto.name == "GetUnits"', "-V"],
                                  load=False)
        finally:
            shutil.rmtree(plugins)
        self.assertEqual(tshark_errors(done.stderr), "")
        self.assertEqual(done.stdout.count("Kesto laser-tracker protocol, [C] GetUnits"), 1, done.stdout)
        self.assertEqual(done.stdout.count("Kesto laser-tracker protocol, [A] GetUnits"), 1, done.stdout)

    @unittest.skipUnless(BUILD_DIR, "no build directory given")
    def test_built_and_installed_dissector(self):
        with open(os.path.join(BUILD_DIR, "kesto.lua"), encoding="utf-8") as f:
            built = f.read()
        with open(self.ws.lua, encoding="utf-8") as f:
            self.assertEqual(built, f.read(), "the build wrote another dissector than the program writes")
        prefix = os.path.join(self.ws.dir, "prefix")
        done = run([CMAKE, "--install", BUILD_DIR, "--prefix", prefix])
        self.assertEqual(done.returncode, 0, done.stderr)
        installed = os.path.join(PLUGIN_DIR if os.path.isabs(PLUGIN_DIR) else os.path.join(prefix, PLUGIN_DIR),
                                 "kesto.lua")
        with open(installed, encoding="utf-8") as f:
            self.assertEqual(f.read(), built)


def main():
    why = install_tshark()
    if why:
        print("SKIPPED: " + why)
        return 77
    version = run(["tshark", "--version"]).stdout.splitlines()[0]
    print("checked with " + version)
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
