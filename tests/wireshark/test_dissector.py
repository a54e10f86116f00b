"""The generated Wireshark dissector, run by a real tshark.

kesto-analyzer --wireshark-dissector writes the Lua dissector; the project's
capture builder writes captures of every message in both directions, of
messages split over segments and packed into one segment, and of framing
problems. tshark decodes each capture with the dissector (-T pdml: every
field with its value and its displayed text) and kesto-analyzer decodes the
same capture as JSON lines; every message and every field tshark shows must
equal the analyzer's JSON of that message, and every JSON field must be shown.

The same comparisons run once more with the compiled plugin (kesto.so, built
when libwireshark-dev is installed) in place of the Lua dissector, and the two
must show the same tree (tshark -V) on every capture. Wireshark loads no
personal C plugin for root, so as root tshark runs in a mount namespace of its
own in which Wireshark's global plugin folder holds the plugin beside the
installed ones; otherwise the plugin goes into the workspace's personal folder.

When tshark is missing the test installs it (root, Debian); when it cannot be
had, it prints SKIPPED and exits 77. Environment: KESTO_ANALYZER,
KESTO_DISSECTOR_CAPTURES, KESTO_WIRESHARK_C_PLUGIN (the built kesto.so, when
there is one), and for the install checks KESTO_BUILD_DIR,
KESTO_WIRESHARK_PLUGIN_DIR, KESTO_WIRESHARK_C_PLUGIN_DIR and CMAKE_COMMAND.
"""
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import tshark_with_plugin  # noqa: E402

ANALYZER = os.environ.get("KESTO_ANALYZER", "kesto-analyzer")
CAPTURES = os.environ.get("KESTO_DISSECTOR_CAPTURES", "kesto-dissector-captures")
BUILD_DIR = os.environ.get("KESTO_BUILD_DIR")
PLUGIN_DIR = os.environ.get("KESTO_WIRESHARK_PLUGIN_DIR", "lib/wireshark/plugins")
C_PLUGIN = os.environ.get("KESTO_WIRESHARK_C_PLUGIN") or None
C_PLUGIN_DIR = os.environ.get("KESTO_WIRESHARK_C_PLUGIN_DIR")
CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")
TIMEOUT = 300
# Stands in for the GUI under tshark, so that the dissector's menus can be chosen.
GUI_MENUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gui_menus.lua")
LATENCY_MENU = ["menu Kesto/Command latency", "window Kesto: latency from command to answer"]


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
    """The dissector, the captures and a Wireshark configuration of our own.
    `engine`: "lua" runs tshark with kesto.lua, "c" with the compiled plugin
    (and kesto.lua beside it, which must step aside without a word)."""

    def __init__(self, engine="lua"):
        self.engine = engine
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
        self.launcher = ["tshark"]
        # For the Lua dissector alone: a home without the plugin (which, when
        # the tests do not run as root, goes into the personal folder of `home`).
        self.lua_env = self.env
        if engine == "c":
            lua_home = os.path.join(self.dir, "home-lua")
            os.makedirs(lua_home)
            self.lua_env = dict(self.env, HOME=lua_home, XDG_CONFIG_HOME=os.path.join(lua_home, ".config"))
            scratch = os.path.join(self.dir, "plugin")
            os.makedirs(scratch)
            self.launcher = tshark_with_plugin.launcher(C_PLUGIN, scratch, self.env)

    def capture(self, name):
        return os.path.join(self.dir, name + ".pcap")

    def tshark(self, args, first=(), load=True):
        script = ["-X", "lua_script:" + self.lua] if load else []
        # Reassembly of out-of-order segments is off by default in Wireshark 4.0.
        prefs = ["-o", "tcp.desegment_tcp_streams:TRUE", "-o", "tcp.reassemble_out_of_order:TRUE"]
        launcher = self.launcher if load else ["tshark"]
        return run(launcher + list(first) + script + prefs + args, env=self.env)

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


# ---- What tshark shows -------------------------------------------------------

class Node:
    """One item of tshark's tree: its field name, value, displayed text and children."""

    def __init__(self, element):
        self.name = element.get("name")
        self.show = element.get("show")
        self.showname = element.get("showname")
        self.children = [Node(e) for e in element if e.tag in ("field", "proto")]

    def __repr__(self):
        return "%s=%r" % (self.name, self.show)


class Shown:
    """One kesto message in tshark's tree: its items, its expert texts."""

    def __init__(self, frame, proto):
        self.frame = frame
        self.summary = proto.get("showname")
        root = Node(proto)
        self.items = [n for n in root.children if n.name.startswith("kesto.")]
        self.experts = [(e.name, e.showname) for n in root.children if n.name == "_ws.expert"
                        for e in n.children if e.name.startswith("kesto.")]

    def head(self, name):
        items = [n for n in self.items if n.name == name]
        if len(items) > 1:
            raise AssertionError("%s shown %d times in %r" % (name, len(items), self))
        return items[0] if items else None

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
            # A Lua error is reported in the packet's tree, not on standard error.
            if "Lua Error" in (proto.get("showname") or "") or any(
                    "Lua Error" in (f.get("showname") or "") for f in proto.iter("field")):
                raise AssertionError("Lua error in frame %s: %s" % (frame, ET.tostring(proto, encoding="unicode")))
    return messages


# ---- What kesto-analyzer decodes ---------------------------------------------

def analyze(capture, extra=()):
    """The analyzer's JSON lines of a capture, parsed."""
    done = run([ANALYZER, "-r", capture, "--format=json"] + list(extra))
    if done.returncode != 0 or done.stderr:
        raise AssertionError("kesto-analyzer failed on %s: %d %s" % (capture, done.returncode, done.stderr))
    return [json.loads(line) for line in done.stdout.splitlines()]


# ---- The comparison ----------------------------------------------------------

HEAD_FIELDS = ("kesto.size", "kesto.type", "kesto.command", "kesto.name", "kesto.status", "kesto.status_name",
               "kesto.request_in", "kesto.response_in", "kesto.time")
# The analyzer's answer timeout, seconds: a later answer is reported on its command.
ANSWER_TIMEOUT = 5.0
# Stream events of the analyzer that no message of tshark's stands for.
STREAM_EVENTS = ("gap", "ended-inside", "overflow", "cut-by-capture", "segment-dropped", "closed-inside",
                 "idle-inside", "evicted-inside", "evictions", "unanswered", "answer-overdue",
                 "connection-open", "connection-close", "connection-reset", "connection-open-at-end")


def value_text(showname):
    """The displayed text of a named value: "Status: AllOK (0)" gives "AllOK"."""
    text = showname.split(": ", 1)[1]
    return re.sub(r" \(-?\d+\)$", "", text)


def as_tshark_shows(text):
    """A text as PDML's show attribute carries it once parsed: tshark writes C0
    controls and DEL as \\x<hex>, tab, line feed and carriage return as they
    are, which an XML parser reads as blanks."""
    return "".join(" " if c in "\t\n\r" else "\\x%x" % ord(c) if ord(c) < 0x20 or ord(c) == 0x7F else c
                   for c in text)


def same_number(shown, value):
    if isinstance(value, str):  # the non-finite reals; a NaN's sign is no value
        return shown.lower() == value or (value == "nan" and shown.lower() == "-nan")
    if isinstance(value, bool):
        return shown == ("1" if value else "0")
    if isinstance(value, int) and re.fullmatch(r"-?\d+", shown):
        return int(shown) == value
    return math.isclose(float(shown), float(value), rel_tol=1e-14, abs_tol=0.0)


def seconds_as_ms(show):
    """kesto.time (seconds, nanosecond digits) as the analyzer's latency_ms."""
    return "%.3f" % (float(show) * 1000)


class Comparison:
    """Walks one message of tshark's tree and the analyzer's JSON object together.
    `two_pass`: tshark read the capture twice (-2), so commands know their answers."""

    def __init__(self, test, two_pass=False):
        self.test = test
        self.two_pass = two_pass

    def exchange(self, s, j, where):
        """The pairing shown against the analyzer's: the answer's command and latency,
        the command's answer (on the second pass)."""
        t = self.test
        request = s.head("kesto.request_in")
        t.assertEqual(request.show if request else None,
                      str(j["request_frame"]) if "request_frame" in j else None, where + " request_in")
        response = s.head("kesto.response_in")
        expected = str(j["response_frame"]) if self.two_pass and "response_frame" in j else None
        t.assertEqual(response.show if response else None, expected, where + " response_in")
        latency = s.head("kesto.time")
        # Segments out of order: the analyzer dates a message by the segment
        # that carries its last bytes, Wireshark by the one that completes it.
        if s.frame != j.get("frame"):
            return
        t.assertEqual(seconds_as_ms(latency.show) if latency else None,
                      "%.3f" % j["latency_ms"] if "latency_ms" in j else None, where + " time")

    def expected_experts(self, j, answered_after):
        """The expert infos the analyzer's view of a message calls for (besides the
        framing's), sorted."""
        experts = []
        status = j.get("status")
        if status is not None and status["value"] != 0:
            experts.append(("kesto.status.not_ok", "Status " + status["name"]))
        if j.get("tag") == "S" and "Event" in j.get("fields", {}):
            experts.append(("kesto.status_change", "System status change " + j["fields"]["Event"]["name"]))
        if self.two_pass and j.get("unanswered"):
            experts.append(("kesto.unanswered", None))
        if self.two_pass and answered_after is not None and answered_after > ANSWER_TIMEOUT * 1000:
            experts.append(("kesto.overdue", "Answered after %.3f s, later than the answer timeout of %.3f s"
                            % (answered_after / 1000, ANSWER_TIMEOUT)))
        if j.get("latency_ms", 0) > ANSWER_TIMEOUT * 1000:
            experts.append(("kesto.overdue", "Answer after %.3f s, later than the answer timeout of %.3f s"
                            % (j["latency_ms"] / 1000, ANSWER_TIMEOUT)))
        # The records' own statuses, those not AllOK by name in the order met.
        for records in j.get("fields", {}).values():
            if not isinstance(records, list) or not records or "MeasStatus" not in records[0]:
                continue
            bad = [r["MeasStatus"]["name"] for r in records if r["MeasStatus"]["value"] != 0]
            if bad:
                named = []
                for name in bad:
                    if name not in named:
                        named.append(name)
                experts.append(("kesto.record_status.not_ok", "%d of %d records not AllOK: %s" % (
                    len(bad), len(records), ", ".join("%d %s" % (bad.count(n), n) for n in named))))
        return experts

    def value(self, node, value, where):
        t = self.test
        if isinstance(value, dict) and "flags" in value:
            t.assertEqual(int(node.show, 16), value["value"] & 0xFFFFFFFF, where)
            parts = dict(value["flags"], **value.get("fields", {}))
            t.assertEqual(sorted(c.name for c in node.children), sorted(node.name + "." + k for k in parts), where)
            for child in node.children:
                self.value(child, parts[child.name[len(node.name) + 1:]], where + " " + child.name)
        elif isinstance(value, dict):
            t.assertEqual(int(node.show), value["value"], where)
            t.assertEqual(value_text(node.showname), value["name"], where)
        elif isinstance(value, str) and value not in ("nan", "inf", "-inf"):
            t.assertEqual(node.show, as_tshark_shows(value), where)
        else:
            t.assertTrue(same_number(node.show, value), "%s: tshark %s, analyzer %r" % (where, node.show, value))

    def fields(self, nodes, fields, prefix, where):
        """Every field of the JSON object is shown once (records once each), and nothing else;
        reserved bytes are always shown, and are in the JSON only when they are not zero."""
        t = self.test
        reserved = [n for n in nodes if n.name.rsplit(".", 1)[-1].startswith("Reserved")]
        for node in reserved:
            key = node.name.rsplit(".", 1)[-1]
            shown = node.show.replace(":", "")
            if key in fields:
                t.assertEqual(shown, fields[key], where + " " + node.name)
            else:
                t.assertEqual(shown.strip("0"), "", where + " " + node.name + ": zero bytes")
        nodes = [n for n in nodes if n not in reserved]
        fields = {k: v for k, v in fields.items() if not k.startswith("Reserved")}
        expected = []
        for key, value in fields.items():
            expected += [prefix + "." + key] * (len(value) if isinstance(value, list) else 1)
        t.assertEqual(sorted(n.name for n in nodes), sorted(expected), where)
        for key, value in fields.items():
            name = prefix + "." + key
            shown = [n for n in nodes if n.name == name]
            if isinstance(value, list):
                for k, (node, record) in enumerate(zip(shown, value)):
                    self.fields(node.children, record, name, "%s %s[%d]" % (where, key, k))
            else:
                self.value(shown[0], value, where + " " + name)

    def message(self, s, j, answered_after=None):
        t = self.test
        where = repr(s)
        t.assertEqual(s.head("kesto.size").show, str(j["size"]), where)
        t.assertEqual(s.head("kesto.type").show, str(j["data_type"]), where)
        command = s.head("kesto.command")
        t.assertEqual(command.show if command else None,
                      str(j["command_id"]) if "command_id" in j else None, where)
        event = j.get("event")
        if event in ("unlisted-command", "unlisted-data-type"):
            text = ("Unlisted command id %d" % j["command_id"] if event == "unlisted-command"
                    else "Unlisted data type %d" % j["data_type"])
            t.assertEqual(s.experts, [("kesto.unlisted", text)], where)
            t.assertIsNone(s.head("kesto.name"), where)
            return
        t.assertEqual(s.head("kesto.name").show, j["name"], where)
        t.assertIn("[%s] %s" % (j["tag"], j["name"]), s.summary)
        status = s.head("kesto.status")
        status_name = s.head("kesto.status_name")
        if "status" in j:
            t.assertIsNotNone(status, where + ": the analyzer has a status, tshark shows none")
            self.value(status, j["status"], where + " status")
            t.assertEqual(status_name.show, j["status"]["name"], where + " status_name")
        else:
            t.assertIsNone(status, where)
            t.assertIsNone(status_name, where)
        self.exchange(s, j, where)
        truncated = []
        if event == "truncated":
            truncated = [("kesto.truncated", "Message truncated: %d bytes, %d needed" % (j["size"], j["needed"]))]
        else:
            t.assertIsNone(event, where)
        framing = ("kesto.truncated", "kesto.bad_size", "kesto.unlisted")
        t.assertEqual([e for e in s.experts if e[0] in framing], truncated, where)
        # The texts of the unanswered are checked against the analyzer's reasons elsewhere.
        others = sorted((name, None if name == "kesto.unanswered" else text)
                        for name, text in s.experts if name not in framing)
        t.assertEqual(others, sorted(self.expected_experts(j, answered_after)), where)
        body = [n for n in s.items if n.name not in HEAD_FIELDS]
        self.fields(body, j["fields"], "kesto." + j["name"], where)


class WorkspaceTest(unittest.TestCase):
    """A test class with one workspace of built captures for all its tests,
    run with the dissector of its `engine`."""

    ws = None
    engine = "lua"

    @classmethod
    def setUpClass(cls):
        cls.ws = Workspace(cls.engine)

    @classmethod
    def tearDownClass(cls):
        cls.ws.cleanup()

    def bundled(self, name):
        """A capture of examples/, copied into the workspace under its own name."""
        path = self.ws.capture(name)
        if not os.path.exists(path):
            shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples",
                                     name + ".pcap"), path)
        return name


class DissectorTest(WorkspaceTest):
    def pdml(self, name, two_pass=False):
        done = self.ws.tshark(["-r", self.ws.capture(name), "-T", "pdml"] + (["-2"] if two_pass else []))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(tshark_errors(done.stderr), "", "tshark reported errors")
        return shown_messages(done.stdout)

    def compare(self, capture, extra=(), two_pass=False):
        """Every message tshark shows against the analyzer's JSON of it, in stream order."""
        shown = self.pdml(capture, two_pass)
        ours = [j for j in analyze(self.ws.capture(capture), extra) if j.get("event") not in STREAM_EVENTS]
        self.assertEqual(len(shown), len(ours), "%s: tshark %r, analyzer %r" % (capture, shown, ours))
        # How long each command waited for its answer, by the command's frame.
        waited = {(j["request_frame"], j["command_id"]): j["latency_ms"] for j in ours if "latency_ms" in j}
        for s, j in zip(shown, ours):
            if j.get("event") == "framing-problem":
                self.assertEqual([e[0] for e in s.experts], ["kesto.bad_size"], repr(s))
                continue
            answered_after = waited.get((j.get("frame"), j.get("command_id"))) if j.get("tag") == "C" else None
            Comparison(self, two_pass).message(s, j, answered_after)
        return shown, ours

    def test_loads_without_errors_and_registers_its_fields(self):
        done = self.ws.tshark([], first=["-G", "fields"])
        self.assertEqual(tshark_errors(done.stderr), "")
        fields = {line.split("\t")[2] for line in done.stdout.splitlines() if line.startswith("F\t")}
        for name in HEAD_FIELDS + ("kesto.GetUnits.LengthUnit", "kesto.MultiMeasurement.Results.Val1",
                                   "kesto.RawContinuousProbeResult.Results.Markers.PosX",
                                   "kesto.GetMeasurementStatusInfo.MeasurementStatusInfo.TrackerFound"):
            self.assertIn(name, fields)

    def test_every_message_both_directions(self):
        shown, ours = self.compare("every_message")
        self.assertGreater(len({(j["data_type"], j.get("command_id")) for j in ours}), 170)
        # Every kind of value was there to compare.
        kinds = {type(v).__name__ + ("flags" if isinstance(v, dict) and "flags" in v else "")
                 for j in ours for v in j["fields"].values()}
        self.assertLessEqual({"int", "float", "str", "bool", "dict", "dictflags", "list"}, kinds)

    def test_every_message_on_port_800(self):
        self.compare("every_message_port800", ["--port800"])

    def test_split_and_packed_segments(self):
        shown, _ = self.compare("segments")
        # The reassembled messages are shown in the frame that completes them,
        # the packed ones all in their one frame.
        frames = [s.frame for s in shown]
        self.assertEqual(frames.count(frames[2]), 3, shown)
        self.assertEqual(len(shown), 13)

    def test_reordered_and_retransmitted_segments(self):
        shown, _ = self.compare("reordered")
        self.assertEqual([s.head("kesto.name").show for s in shown],
                         ["GetUnits", "GetUnits", "SingleMeasResult", "GetUnits", "GetUnits"])

    def test_messages_of_random_bytes(self):
        shown, ours = self.compare("random_bytes")
        self.assertIn("truncated", [j.get("event") for j in ours])
        self.assertTrue(any(isinstance(v, list) and v for j in ours for v in j.get("fields", {}).values()))

    def test_framing_problems(self):
        shown, ours = self.compare("problems")
        self.assertEqual([j.get("event") for j in ours],
                         [None, "truncated", "truncated", None, "unlisted-command", "unlisted-command",
                          "unlisted-data-type", None])
        self.assertEqual([value_text(s.head("kesto.status").showname) for s in shown if s.head("kesto.status")],
                         ["Error Number 100", "Error Number -1"])

    def test_size_outside_the_range(self):
        shown, ours = self.compare("bad_size")
        self.assertEqual(ours[-1]["event"], "framing-problem")
        self.assertEqual(shown[-1].head("kesto.size").show, "5")

    def test_display_filter_by_name(self):
        done = self.ws.tshark(["-r", self.ws.capture("every_message"), "-Y", 'kesto.name == "GetUnits"',
                               "-T", "fields", "-e", "kesto.command", "-e", "kesto.status",
                               "-e", "kesto.GetUnits.LengthUnit"])
        self.assertEqual(tshark_errors(done.stderr), "")
        self.assertEqual(done.stdout.splitlines(), ["6\t\t", "6\t0\t1", "6\t\t", "6\t0\t20001"])


    def test_display_filter_on_a_record_field(self):
        # The frames whose measurements hold a record: filters reach every
        # record's fields, with a tree tshark does not show.
        ours = sorted({j["frame"] for j in analyze(self.ws.capture("every_message"))
                       if j.get("name") == "MultiMeasurement" and j.get("fields", {}).get("Results")})
        self.assertTrue(ours)
        done = self.ws.tshark(["-r", self.ws.capture("every_message"), "-Y", "kesto.MultiMeasurement.Results.Val1",
                               "-T", "fields", "-e", "frame.number"])
        self.assertEqual(tshark_errors(done.stderr), "")
        self.assertEqual([int(f) for f in done.stdout.split()], ours)


# The Info column of the conversation capture, frame by frame, once tshark has
# read it all (-2): a failed answer, a command left behind by a later one of
# its id, pipelined commands answered two in one segment, the server's own
# messages packed into one segment, a late answer, ExitApplication, and a
# command the capture ends before the answer of.
CONVERSATION_INFO = [
    (4, "[C] GetUnits"), (5, "[A] GetUnits"),
    (6, "[C] SetUnits"), (7, "[A] SetUnits: WrongParameter"),
    (8, "[C] GetSystemStatus (no answer)"), (9, "[C] GetSystemStatus"), (10, "[A] GetSystemStatus"),
    (11, "[C] GetUnits"), (12, "[C] GetUnits"), (13, "[C] GetUnits"),
    (14, "[A] GetUnits, [A] GetUnits"), (15, "[A] GetUnits"),
    (16, "[S] SystemStatusChange: KV_SSC_LaserWarmedUp, [R] MultiMeasurement: 2 of 2 records not AllOK, "
         "[R] SingleMeasResult: WrongParameter4"),
    (17, "[C] SetUnits"), (18, "[A] SetUnits"),
    (19, "[C] ExitApplication"), (20, "[A] ExitApplication"),
    (21, "[C] GetUnits (no answer)"),
]


class ConversationTest(WorkspaceTest):
    """What tshark's packet list, expert infos and field exports tell of a session."""

    def exported(self, capture, fields, args=(), two_pass=True):
        """tshark -T fields of the kesto frames: one list of values per frame."""
        argv = ["-r", self.ws.capture(capture), "-Y", "kesto", "-T", "fields"]
        for field in fields:
            argv += ["-e", field]
        done = self.ws.tshark(argv + (["-2"] if two_pass else []) + list(args))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(tshark_errors(done.stderr), "")
        return [line.split("\t") for line in done.stdout.splitlines()]

    def info(self, capture, args=(), two_pass=True):
        return [(int(frame), info) for frame, info in self.exported(capture, ["frame.number", "_ws.col.Info"],
                                                                     args, two_pass)]

    def test_every_message_against_the_analyzer_on_both_passes(self):
        for two_pass in (False, True):
            with self.subTest(two_pass=two_pass):
                DissectorTest.compare(self, "conversation", two_pass=two_pass)
                DissectorTest.compare(self, "segments", two_pass=two_pass)
                DissectorTest.compare(self, "problems", two_pass=two_pass)

    pdml = DissectorTest.pdml

    def test_info_column_tells_the_story(self):
        self.assertEqual(self.info("conversation"), CONVERSATION_INFO)
        # Read once, the dissector cannot yet know which commands stay unanswered.
        self.assertEqual(self.info("conversation", two_pass=False),
                         [(f, i.replace(" (no answer)", "")) for f, i in CONVERSATION_INFO])
        self.assertEqual(self.info("problems"), [
            (4, "[C] GetUnits"), (5, "[A] GetUnits (truncated)"),
            (6, "[C] SetUnits (truncated)"), (7, "[A] SetUnits: Error Number 100"),
            (8, "Unlisted command id 50"), (9, "Unlisted command id 144"), (10, "Unlisted data type 12"),
            (11, "[A] Initialize: Error Number -1")])

    def test_info_column_joins_the_messages_of_a_frame_however_they_were_rejoined(self):
        # Frame 12 begins with the end of an answer rejoined from frame 11;
        # frame 10 carries three whole commands, frame 16 four results; frame
        # 7 ends a command begun three segments before.
        expected = [(7, "[C] GetUnits"), (9, "[A] GetUnits"), (10, "[C] SetUnits, [C] GetUnits, [C] SetUnits"),
                    (12, "[A] SetUnits, [A] GetUnits"), (13, "[A] GetUnits"), (15, "[A] GetCompensations2"),
                    (16, "[R] SingleMeasResult, [R] MultiMeasurement: 2 of 2 records not AllOK, "
                         "[S] SystemStatusChange: KV_SSC_LaserWarmedUp, [R] SingleMeasResult")]
        self.assertEqual(self.info("segments", two_pass=False), expected)
        # Of the two SetUnits, one is answered.
        expected[2] = (10, "[C] SetUnits, [C] GetUnits, [C] SetUnits (no answer)")
        self.assertEqual(self.info("segments"), expected)

    def expert_infos(self, capture):
        """The kesto lines of tshark -z expert: (severity, group, summary, frequency)."""
        done = self.ws.tshark(["-r", self.ws.capture(capture), "-2", "-q", "-z", "expert"])
        self.assertEqual(tshark_errors(done.stderr), "")
        found, severity = [], None
        for line in done.stdout.splitlines():
            heading = re.match(r"^(Errors|Warns|Notes|Chats|Comments) \(\d+\)$", line)
            if heading:
                severity = heading.group(1)
            row = re.match(r"^\s+(\d+)\s+(\S+)\s+KESTO\s+(.*?)\s*$", line)
            if row:
                found.append((severity, row.group(2), row.group(3), int(row.group(1))))
        return found

    def test_expert_infos(self):
        self.assertEqual(self.expert_infos("conversation"), [
            ("Warns", "Response", "Status WrongParameter", 1),
            ("Warns", "Sequence", "No answer: left behind by a later one of its id", 1),
            ("Warns", "Response", "2 of 2 records not AllOK: 1 SpeedExeeded, 1 PrismError", 1),
            ("Warns", "Response", "Status WrongParameter4", 1),
            ("Warns", "Sequence", "Answered after 6.000 s, later than the answer timeout of 5.000 s", 1),
            ("Warns", "Sequence", "Answer after 6.000 s, later than the answer timeout of 5.000 s", 1),
            ("Warns", "Sequence", "No answer: none by the end of the capture", 1),
            ("Notes", "Sequence", "System status change KV_SSC_LaserWarmedUp", 1)])
        self.assertEqual(self.expert_infos("problems"), [
            ("Errors", "Malformed", "Message truncated: 12 bytes, 36 needed", 1),
            ("Errors", "Malformed", "Message truncated: 16 bytes, 32 needed", 1),
            ("Warns", "Response", "Status Error Number 100", 1),
            ("Warns", "Undecoded", "Unlisted command id 50", 1),
            ("Warns", "Undecoded", "Unlisted command id 144", 1),
            ("Warns", "Undecoded", "Unlisted data type 12", 1),
            ("Warns", "Response", "Status Error Number -1", 1)])
        # Each has a field of its own for display filters.
        for field, frames in (("kesto.unanswered", ["8", "21"]), ("kesto.overdue", ["17", "18"]),
                              ("kesto.record_status.not_ok", ["16"]),
                              ("kesto.status.not_ok", ["7", "16"]), ("kesto.status_change", ["16"])):
            done = self.ws.tshark(["-r", self.ws.capture("conversation"), "-2", "-Y", field,
                                   "-T", "fields", "-e", "frame.number"])
            self.assertEqual(done.stdout.split(), frames, field)

    def test_pairs_are_the_analyzers(self):
        for capture in ("conversation", "segments", "every_message", "problems", "random_bytes", "same_id"):
            with self.subTest(capture=capture):
                ours = analyze(self.ws.capture(capture))
                expected = {"request": {}, "response": {}, "latency": {}, "unanswered": []}
                for j in ours:
                    if "latency_ms" in j:
                        expected["request"].setdefault(j["frame"], []).append(str(j["request_frame"]))
                        expected["latency"].setdefault(j["frame"], []).append("%.3f" % j["latency_ms"])
                    if "response_frame" in j:
                        expected["response"].setdefault(j["frame"], []).append(str(j["response_frame"]))
                    if j.get("event") == "unanswered":
                        expected["unanswered"].append(j["request_frame"])
                shown = {"request": {}, "response": {}, "latency": {}, "unanswered": []}
                for frame, request, response, time, unanswered in self.exported(
                        capture, ["frame.number", "kesto.request_in", "kesto.response_in", "kesto.time",
                                  "kesto.unanswered"]):
                    frame = int(frame)
                    for key, value in (("request", request), ("response", response)):
                        if value:
                            shown[key][frame] = value.split(",")
                    if time:
                        shown["latency"][frame] = [seconds_as_ms(t) for t in time.split(",")]
                    if unanswered:
                        shown["unanswered"].append(frame)
                expected["unanswered"].sort()
                self.assertEqual(shown, expected)
                if capture == "conversation":
                    self.assertEqual(sum(len(r) for r in expected["request"].values()), 8)
                    self.assertEqual(expected["unanswered"], [8, 21])
                if capture == "same_id":
                    # Every answer but the one acknowledging nothing has its command;
                    # only the command whose answer never came is left behind, and
                    # the corrected guess's commands are answered in order.
                    self.assertEqual(sum(len(r) for r in expected["request"].values()), 3 + 5 + 20 + 4)
                    self.assertEqual(len(expected["unanswered"]), 2)

    def test_pairs_past_the_bound_of_waiting_commands(self):
        # More commands waiting than the pairing keeps: the oldest are given
        # up as unanswered and the first answers taken as theirs, as the
        # analyzer does.
        path = self.ws.capture("too_many_waiting")
        ours = analyze(path)
        expected = {}
        for j in ours:
            if j.get("tag") == "A" and "request_frame" in j:
                expected.setdefault(j["frame"], []).append(str(j["request_frame"]))
        given_up = sorted({j["request_frame"] for j in ours if j.get("event") == "unanswered"})
        self.assertEqual(len([j for j in ours if j.get("event") == "unanswered"]), 5)
        done = self.ws.tshark(["-r", path, "-2", "-Y", "kesto.request_in", "-T", "fields", "-e", "frame.number",
                               "-e", "kesto.request_in"])
        self.assertEqual(tshark_errors(done.stderr), "")
        shown = {int(frame): ins.split(",") for frame, ins in (line.split("\t") for line in done.stdout.splitlines())}
        self.assertEqual(shown, expected)
        done = self.ws.tshark(["-r", path, "-2", "-Y", "kesto.unanswered", "-T", "fields", "-e", "frame.number"])
        self.assertEqual([int(f) for f in done.stdout.split()], given_up)

    def test_status_name_in_field_exports(self):
        self.assertEqual(self.exported("problems", ["kesto.status", "kesto.status_name"]),
                         [["", ""], ["", ""], ["", ""], ["100", "Error Number 100"], ["", ""], ["", ""], ["", ""],
                          ["-1", "Error Number -1"]])

    def test_statistics_are_the_analyzers(self):
        for capture in ("conversation", "segments", "every_message", "problems", "random_bytes", "same_id"):
            with self.subTest(capture=capture):
                done = run([ANALYZER, "-r", self.ws.capture(capture), "--stats"])
                self.assertEqual(done.returncode, 0, done.stderr)
                lines = done.stderr.splitlines()
                start = lines.index("latency from command to answer, ms:")
                end = start + 2
                while end < len(lines) and lines[end].startswith("  "):
                    end += 1
                expected = lines[start:end] + [l for l in lines if l.startswith("answers without a command: ")]
                # tshark builds no protocol tree on the first of two passes unless
                # a filter needs one, and without it the TCP acknowledgement
                # numbers the pairing reads are not there: the answer that
                # acknowledges none of its command's bytes is told apart only
                # with a filter.
                two_passes = ["-2", "-Y", "kesto"] if capture == "same_id" else ["-2"]
                for two_pass in ([], two_passes):
                    shown = self.ws.tshark(["-r", self.ws.capture(capture), "-q", "-z", "kesto,srt"] + two_pass)
                    self.assertEqual(tshark_errors(shown.stderr), "")
                    self.assertEqual(shown.stdout.splitlines(), expected)
                if capture == "conversation":
                    self.assertEqual(expected[2:], [
                        "          1      2.000      2.000      2.000      2.000           0  ExitApplication",
                        "          1      1.000      1.000      1.000      1.000           1  GetSystemStatus",
                        "          4      2.000      9.500     10.000     10.000           1  GetUnits",
                        "          2      2.500      2.500   6000.000   6000.000           0  SetUnits"])

    def menu(self, capture, first=()):
        """What the menus show once tshark has read the capture twice, as the GUI
        shows them once it has read the file."""
        done = self.ws.tshark(["-r", self.ws.capture(capture), "-2", "-q", "-Y", "kesto"],
                              first=["-X", "lua_script:" + GUI_MENUS] + list(first))
        self.assertEqual(tshark_errors(done.stderr), "")
        return done.stdout.splitlines()

    def test_latency_menu_shows_the_statistics_table(self):
        # Statistics > Kesto > Command latency: the table of tshark -z
        # kesto,srt (the analyzer's, as checked above) of the whole capture.
        for capture in ("conversation", "segments", "every_message", "problems", "random_bytes", "same_id",
                        self.bundled("two-trackers")):
            with self.subTest(capture=capture):
                two_passes = ["-2", "-Y", "kesto"] if capture == "same_id" else []
                table = self.ws.tshark(["-r", self.ws.capture(capture), "-q", "-z", "kesto,srt"] + two_passes)
                self.assertEqual(tshark_errors(table.stderr), "")
                self.assertTrue(table.stdout)
                self.assertEqual(self.menu(capture), LATENCY_MENU + table.stdout.splitlines())

    def test_records_not_allok_in_info_and_expert_infos(self):
        capture = self.bundled("two-trackers")
        expected, statuses = {}, {}
        for j in analyze(self.ws.capture(capture)):
            records = j.get("fields", {}).get("Results")
            if not records:
                continue
            bad = [r["MeasStatus"]["name"] for r in records if r["MeasStatus"]["value"] != 0]
            if bad:
                expected[j["frame"]] = "[R] MultiMeasurement: %d of %d records not AllOK" % (len(bad), len(records))
                named = []
                for name in bad:
                    if name not in named:
                        named.append(name)
                key = "%d of %d records not AllOK: %s" % (len(bad), len(records),
                                                           ", ".join("%d %s" % (bad.count(n), n) for n in named))
                statuses[key] = statuses.get(key, 0) + 1
        self.assertEqual(len(expected), 24)
        shown = {frame: info for frame, info in self.info(capture) if "AllOK" in info}
        self.assertEqual(shown, expected)
        experts = [(severity, group, summary, count) for severity, group, summary, count in self.expert_infos(capture)
                   if "records not AllOK" in summary]
        self.assertEqual(sorted(experts), sorted(("Warns", "Response", k, n) for k, n in statuses.items()))
        done = self.ws.tshark(["-r", self.ws.capture(capture), "-Y", "kesto.record_status.not_ok",
                               "-T", "fields", "-e", "frame.number"])
        self.assertEqual([int(f) for f in done.stdout.split()], sorted(expected))

    def test_overdue_answers_and_their_timeout_preference(self):
        def overdue(args=()):
            done = self.ws.tshark(["-r", self.ws.capture("conversation"), "-2", "-Y", "kesto.overdue",
                                   "-T", "fields", "-e", "frame.number"] + list(args))
            self.assertEqual(tshark_errors(done.stderr), "")
            return done.stdout.split()
        # The late answer and its command; with a longer timeout neither, with none neither.
        self.assertEqual(overdue(), ["17", "18"])
        self.assertEqual(overdue(["-o", "kesto.answer_timeout:7000"]), [])
        self.assertEqual(overdue(["-o", "kesto.answer_timeout:0"]), [])

    def test_statistics_honour_their_filter_and_split_by_server(self):
        capture = self.bundled("two-trackers")
        path = self.ws.capture(capture)
        done = run([ANALYZER, "-r", path, "--stats", "--format=json"])
        self.assertEqual(done.returncode, 0, done.stderr)
        servers = {s["server"]: s for s in json.loads(done.stderr)["by_server"]}
        self.assertEqual(len(servers), 2)

        def table(args):
            shown = self.ws.tshark(["-r", path, "-q", "-z", "kesto,srt" + args])
            self.assertEqual(tshark_errors(shown.stderr), "")
            return shown.stdout.splitlines()

        def us(ms):
            return int(round(float(ms) * 1000))

        for server, row in servers.items():
            lines = table(",ip.addr==" + server.split(":")[0])
            self.assertEqual(len(lines), 3, lines)
            answered, _, median, p99, greatest, unanswered, _ = lines[2].split()
            self.assertEqual((int(answered), us(median), us(p99), us(greatest), int(unanswered)),
                             (row["answered"], row["latency_median_us"], row["latency_p99_us"],
                              row["latency_max_us"], row["unanswered"]), server)
        # The slow server's table is not the whole capture's.
        self.assertNotEqual(table(",ip.addr==192.168.10.6"), table(""))
        expected = []
        for server in sorted(servers):
            expected += ["server " + server + ":"] + table(",ip.addr==" + server.split(":")[0])
        self.assertEqual(table(",server"), expected)
        self.assertEqual(table(",server,ip.addr==192.168.10.6"),
                         ["server 192.168.10.6:700:"] + table(",ip.addr==192.168.10.6"))

    def test_server_on_another_port(self):
        # Port 7000 belongs to another of Wireshark's dissectors, so the
        # heuristic is asked first.
        heuristic = ["-o", "kesto.heuristic:TRUE", "-o", "tcp.try_heuristic_first:TRUE"]
        self.assertEqual(self.info("conversation_port7000"), [])
        for args in (heuristic, ["-o", "kesto.ports:7000"], ["-o", "kesto.ports:700,7000-7002"],
                     ["-d", "tcp.port==7000,kesto"]):
            with self.subTest(args=args):
                self.assertEqual(self.info("conversation_port7000", args), CONVERSATION_INFO)
        # Not on the ports of the preference any more.
        self.assertEqual(self.info("conversation", ["-o", "kesto.ports:7000"]), [])
        # Bytes of another protocol are no tracker's, even when asked first:
        # a document database's length-framed messages, random bytes, HTTP.
        for capture in ("other_protocol", "document_database", "random_stream"):
            self.assertEqual(self.info(capture, heuristic), [], capture)
        done = self.ws.tshark(["-r", self.ws.capture("document_database"), "-Y", "tcp.len > 0"] + heuristic)
        self.assertGreaterEqual(len(done.stdout.splitlines()), 1200, done.stdout[-500:])
        # Every capture of this protocol is still found, on any port (a
        # connection claimed in the middle of a message shows that message
        # as it was met: the segments capture's first answer).
        for capture in ("every_message", "segments", "problems", "reordered", "random_bytes"):
            with self.subTest(capture=capture):
                on_700 = self.info(capture)
                found = self.info(capture, heuristic + ["-o", "kesto.ports:1"])
                self.assertTrue(found, capture)
                if capture != "segments":
                    self.assertTrue(set(found) <= set(on_700), capture)
        done = self.ws.tshark(["-r", self.ws.capture("other_protocol"), "-Y", "http"] + heuristic)
        self.assertEqual(len(done.stdout.splitlines()), 2, done.stdout)


# ---- The compiled plugin --------------------------------------------------------

NO_PLUGIN = "no compiled plugin was built (libwireshark-dev is not installed)"


@unittest.skipUnless(C_PLUGIN, NO_PLUGIN)
class PluginDissectorTest(DissectorTest):
    """Every comparison with the analyzer, with the compiled plugin."""

    engine = "c"

    def test_the_plugin_has_the_protocol_and_the_lua_steps_aside(self):
        plugins = self.ws.tshark([], first=["-G", "plugins"])
        self.assertEqual(tshark_errors(plugins.stderr), "")
        self.assertIn("kesto.so", [line.split("\t")[0].strip() for line in plugins.stdout.splitlines()])
        # The Lua dissector, loaded beside it, registered nothing of its own.
        protocols = self.ws.tshark([], first=["-G", "protocols"])
        self.assertEqual(tshark_errors(protocols.stderr), "")
        names = [line.split("\t")[2] for line in protocols.stdout.splitlines() if line.count("\t") >= 2]
        self.assertIn("kesto", names)
        self.assertNotIn("kesto_frame_end", names)


@unittest.skipUnless(C_PLUGIN, NO_PLUGIN)
class PluginConversationTest(ConversationTest):
    """The pairing, the Info column, the expert infos, the preferences and the
    statistics, with the compiled plugin."""

    engine = "c"

    def test_one_latency_menu_however_many_copies_step_aside(self):
        # Two copies of the Lua dissector beside the plugin: both step aside
        # without a word, and the menu is there once.
        shown = self.menu("conversation", first=["-X", "lua_script:" + self.ws.lua])
        self.assertEqual([line for line in shown if line.startswith("menu ")], LATENCY_MENU[:1])
        self.assertIn("          4      2.000      9.500     10.000     10.000           1  GetUnits", shown)

# Captures of every kind, and the runs whose trees the Lua dissector and the
# plugin must show alike: one pass, and two passes with a filter (without
# one, the Lua dissector sees no TCP acknowledgements on the first pass).
AGREEMENT_CAPTURES = ("every_message", "every_message_port800", "segments", "reordered", "random_bytes", "problems",
                      "bad_size", "conversation", "same_id", "other_protocol")
# And two of the bundled examples: a session, and two trackers with
# measurements whose records are not all AllOK.
AGREEMENT_EXAMPLES = ("sample-session", "two-trackers")
AGREEMENT_RUNS = (["-V"], ["-2", "-V", "-Y", "kesto"], ["-2", "-Y", "kesto"])


@unittest.skipUnless(C_PLUGIN, NO_PLUGIN)
class EnginesAgreeTest(WorkspaceTest):
    """The Lua dissector and the plugin show the same tree, item for item."""

    engine = "c"

    @staticmethod
    def tree(text):
        # Which protocols a frame holds: the Lua dissector also lists itself in
        # a frame that carries only part of a message, the plugin only where
        # it shows one.
        return [line for line in text.splitlines() if not line.strip().startswith("[Protocols in frame:")]

    def test_same_tree_on_every_capture(self):
        for capture in AGREEMENT_CAPTURES + tuple(self.bundled(name) for name in AGREEMENT_EXAMPLES):
            for args in AGREEMENT_RUNS:
                with self.subTest(capture=capture, args=args):
                    argv = ["-o", "tcp.desegment_tcp_streams:TRUE", "-o", "tcp.reassemble_out_of_order:TRUE",
                            "-r", self.ws.capture(capture)] + args
                    # Each alone: the plugin without the Lua dissector, the Lua dissector without the plugin.
                    plugin = run(self.ws.launcher + argv, env=self.ws.env)
                    lua = run(["tshark", "-X", "lua_script:" + self.ws.lua] + argv, env=self.ws.lua_env)
                    self.assertEqual(tshark_errors(plugin.stderr), "")
                    self.assertEqual(tshark_errors(lua.stderr), "")
                    if capture != "other_protocol":
                        self.assertTrue("Kesto laser-tracker protocol" in plugin.stdout or " KESTO " in plugin.stdout,
                                        "the plugin did not decode " + capture)
                    self.assertEqual(self.tree(plugin.stdout), self.tree(lua.stdout))

    def test_same_latency_menu_on_every_capture(self):
        # The plugin's menu reads the exchanges back from its trees, the Lua
        # dissector's from its own pairing: the same table.
        # Also past the bound of waiting commands.
        captures = AGREEMENT_CAPTURES + ("too_many_waiting",) + tuple(self.bundled(n) for n in AGREEMENT_EXAMPLES)
        for capture in captures:
            with self.subTest(capture=capture):
                argv = ["-X", "lua_script:" + GUI_MENUS, "-X", "lua_script:" + self.ws.lua,
                        "-o", "tcp.desegment_tcp_streams:TRUE", "-o", "tcp.reassemble_out_of_order:TRUE",
                        "-r", self.ws.capture(capture), "-2", "-q", "-Y", "kesto"]
                plugin = run(self.ws.launcher + argv, env=self.ws.env)
                lua = run(["tshark"] + argv, env=self.ws.lua_env)
                self.assertEqual(tshark_errors(plugin.stderr), "")
                self.assertEqual(tshark_errors(lua.stderr), "")
                self.assertEqual(plugin.stdout.splitlines()[:2], LATENCY_MENU)
                self.assertEqual(plugin.stdout, lua.stdout)

    def test_same_fields_and_preferences(self):
        def fields(done):
            return sorted(line for line in done.stdout.splitlines() if "\tkesto" in line)
        plugin = self.ws.tshark([], first=["-G", "fields"])
        lua = run(["tshark", "-G", "fields", "-X", "lua_script:" + self.ws.lua], env=self.ws.lua_env)
        # Each was the one asked for: the Lua dissector's frame-end protocol is its alone.
        self.assertIn("\tkesto_frame_end", lua.stdout)
        self.assertNotIn("\tkesto_frame_end", plugin.stdout)
        shown = [line.split("\t")[2] for line in fields(plugin) if line.startswith("F\t")]
        self.assertGreater(len(shown), 1000)
        self.assertEqual([line for line in fields(plugin) if line.startswith("F\t")],
                         [line for line in fields(lua) if line.startswith("F\t")])
        prefs = self.ws.tshark([], first=["-G", "defaultprefs"])
        for line in ("#kesto.ports: 700,800", "#kesto.heuristic: FALSE", "#kesto.answer_timeout: 5000"):
            self.assertIn(line, prefs.stdout.splitlines())


class InstallTest(WorkspaceTest):
    """Where the dissector goes, and that Wireshark picks it up from there."""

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
        self.assertEqual(done.stdout.count("Kesto laser-tracker protocol, [C] GetUnits"), 2, done.stdout)
        self.assertEqual(done.stdout.count("Kesto laser-tracker protocol, [A] GetUnits"), 2, done.stdout)
        self.assertIn("LengthUnit: Unknown 20001 (20001)", done.stdout)

    @unittest.skipUnless(BUILD_DIR, "no build directory given")
    def test_built_and_installed_dissector(self):
        with open(os.path.join(BUILD_DIR, "kesto.lua"), encoding="utf-8") as f:
            built = f.read()
        with open(self.ws.lua, encoding="utf-8") as f:
            self.assertEqual(built, f.read(), "the build wrote another dissector than the program writes")
        prefix = os.path.join(self.ws.dir, "prefix")
        done = run([CMAKE, "--install", BUILD_DIR, "--prefix", prefix])
        self.assertEqual(done.returncode, 0, done.stderr)
        folder = PLUGIN_DIR if os.path.isabs(PLUGIN_DIR) else os.path.join(prefix, PLUGIN_DIR)
        installed = os.path.join(folder, "kesto.lua")
        with open(installed, encoding="utf-8") as f:
            self.assertEqual(f.read(), built)
        # The compiled plugin, where it was built, in the epan folder of its
        # Wireshark version beside the Lua dissector.
        if C_PLUGIN:
            plugin = os.path.join(prefix, C_PLUGIN_DIR, "kesto.so")
            self.assertTrue(os.path.isfile(plugin), plugin + " not installed")
            self.assertEqual(os.path.dirname(os.path.dirname(os.path.dirname(plugin))), folder)
        # Wireshark does not read plugins under this prefix: the install says
        # how to link the dissector into the user's own folder.
        self.assertIn("Wireshark does not read %s " % folder, done.stdout)
        link = "  mkdir -p ~/.local/lib/wireshark/plugins && ln -sf %s ~/.local/lib/wireshark/plugins/\n" % installed
        self.assertIn(link, done.stdout)
        plugins = os.path.join(self.ws.home, ".local", "lib", "wireshark", "plugins")
        done = subprocess.run(link, shell=True, env=self.ws.env, capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        try:
            done = self.ws.tshark(["-r", self.ws.capture("conversation"), "-Y", "kesto.status_name != \"AllOK\""],
                                  load=False)
        finally:
            shutil.rmtree(plugins)
        self.assertEqual(tshark_errors(done.stderr), "")
        self.assertIn("[A] SetUnits: WrongParameter", done.stdout)

    def test_a_second_copy_steps_aside(self):
        # A personal copy and another one (the package's, or -X lua_script):
        # one line on standard error, and the protocol works as with one copy.
        plugins = os.path.join(self.ws.home, ".local", "lib", "wireshark", "plugins")
        os.makedirs(plugins)
        shutil.copy(self.ws.lua, plugins)
        try:
            twice = self.ws.tshark(["-r", self.ws.capture("conversation"), "-2"])
            once = self.ws.tshark(["-r", self.ws.capture("conversation"), "-2"], load=False)
        finally:
            shutil.rmtree(plugins)
        self.assertEqual(tshark_errors(twice.stderr),
                         "kesto.lua: a Kesto dissector is loaded already; this copy steps aside")
        self.assertEqual(tshark_errors(once.stderr), "")
        self.assertNotIn("Lua", twice.stdout)
        self.assertEqual(twice.stdout, once.stdout)
        self.assertIn("[C] GetUnits (no answer)", twice.stdout)

    @unittest.skipUnless(BUILD_DIR and shutil.which("cpack") and shutil.which("dpkg-deb"),
                         "no build directory, cpack or dpkg-deb")
    def test_package_puts_it_where_wireshark_looks(self):
        folders = run(["tshark", "-G", "folders"], env=self.ws.env).stdout
        global_lua = [line.split("\t")[-1].strip() for line in folders.splitlines()
                      if line.startswith("Global Lua Plugins:")]
        self.assertEqual(len(global_lua), 1, folders)
        out = os.path.join(self.ws.dir, "deb")
        done = run(["cpack", "-G", "DEB", "-B", out, "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake")])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        debs = [f for f in os.listdir(out) if f.endswith(".deb")]
        self.assertEqual(len(debs), 1, os.listdir(out))
        root = os.path.join(self.ws.dir, "root")
        done = run(["dpkg-deb", "-x", os.path.join(out, debs[0]), root])
        self.assertEqual(done.returncode, 0, done.stderr)
        packaged = os.path.join(root, global_lua[0].lstrip("/"), "kesto.lua")
        self.assertTrue(os.path.isfile(packaged), "%s not in the package" % packaged)
        with open(packaged, encoding="utf-8") as f, open(self.ws.lua, encoding="utf-8") as g:
            self.assertEqual(f.read(), g.read())
        # No compiled plugin: it would make the package depend on Wireshark's libraries.
        shipped = [name for _, _, names in os.walk(root) for name in names]
        self.assertNotIn("kesto.so", shipped)
        depends = run(["dpkg-deb", "-f", os.path.join(out, debs[0]), "Depends"]).stdout
        self.assertNotIn("wireshark", depends)


def main():
    why = install_tshark()
    if why:
        print("SKIPPED: " + why)
        return 77
    # A kesto dissector in Wireshark's global plugin folder (make install)
    # would be loaded beside the one under test, and Wireshark takes one
    # protocol name once.
    with tempfile.TemporaryDirectory() as home:
        protocols = run(["tshark", "-G", "protocols"], env=dict(os.environ, HOME=home)).stdout
    if any(line.split("\t")[2:3] == ["kesto"] for line in protocols.splitlines()):
        print("SKIPPED: Wireshark already loads a kesto dissector from its global plugin folder "
              "(tshark -G folders shows where); remove it to test the one of this build")
        return 77
    version = run(["tshark", "--version"]).stdout.splitlines()[0]
    print("checked with " + version)
    # The test classes named on the command line, or all but those named after
    # --all-but (ctest runs the slow install checks beside the others).
    classes = [c for c in globals().values() if isinstance(c, type) and issubclass(c, unittest.TestCase)]
    names = sys.argv[1:]
    if names[:1] == ["--all-but"]:
        classes = [c for c in classes if c.__name__ not in names[1:]]
    elif names:
        classes = [c for c in classes if c.__name__ in names]
        if len(classes) != len(names):
            print("no such test class among %s" % names)
            return 1
    # As root the plugin is loaded through a mount namespace; where none can
    # be made, its classes are left out (and a run of them alone is skipped).
    if C_PLUGIN and os.geteuid() == 0 and any(c.engine == "c" for c in classes) and \
            not tshark_with_plugin.namespaces_work():
        print("the compiled plugin is tested in a mount namespace of tshark's own, and none can be made here: "
              "its tests are left out")
        classes = [c for c in classes if c.engine != "c"]
        if not classes:
            print("SKIPPED: no test left to run")
            return 77
    loader = unittest.TestLoader()
    suite = unittest.TestSuite(loader.loadTestsFromTestCase(c) for c in classes)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
