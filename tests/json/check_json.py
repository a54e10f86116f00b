#!/usr/bin/env python3
"""Checks the JSON lines of a capture against the text output of the same capture.

From the JSON objects alone and the field registry (kesto-analyzer
--registry-json), renders the text the program prints with the given display
options, and compares it with the text it did print, byte for byte (colour
escapes and the network lines aside; the network lines are checked against
the objects' time and endpoints). So every value the text shows must be in the
JSON, under its key, with the same number at the text's precision and the
same name or text.

Usage: check_json.py REGISTRY TEXT JSON [program options...]
       check_json.py REGISTRY --runs RUNS
RUNS is a JSON list of runs of one or more captures, each
{"text": TEXT, "json": JSON, "options": [program options...]}: every run is
checked, in one process.
"""
import argparse
import json
import re
import sys

OVERFLOW = ">>> Data buffer overflow (ignored) <<<\n>>> ! Try reducing measurement speed ! <<<\n"
NETWORK = re.compile(r"(\d\d:\d\d:\d\d\.\d{6}) Len:\d+ Bytes\nSAddr : (\S+)  DAddr : (\S+)\n")
COLOUR = re.compile(r"\x1b\[[0-9;]*m")
TIME = re.compile(r"^\d{4}-\d\d-\d\dT(\d\d:\d\d:\d\d\.\d{6})Z$")
ENDPOINT = re.compile(r"^(?:(\d+\.\d+\.\d+\.\d+)|\[([0-9a-f:.]+)\]):(\d+)$")


class Truncated(Exception):
    pass


class Failure(Exception):
    pass


def reject_constant(name):
    raise Failure("JSON holds the non-standard number " + name)


class Renderer:
    def __init__(self, registry, detail, measurements, reflector_pos):
        self.commands = {c["id"]: c for c in registry["commands"]}
        self.results = {r["data_type"]: r for r in registry["results"]}
        self.vocabularies = registry["vocabularies"]
        self.detail = detail
        self.measurements = measurements
        self.reflector_pos = reflector_pos

    def gate_open(self, gate, default):
        if gate == "default":
            gate = default
        d = self.detail
        return {"always": True, "high": d == 2, "at-least-high": d >= 2, "low": d == 1,
                "at-least-low": d >= 1, "never": False}[gate]

    # ---- values -------------------------------------------------------------

    def vocabulary_text(self, name, value):
        voc = self.vocabularies[name]
        form = voc["form"]
        if form == "boolean":
            if not isinstance(value, bool):
                raise Failure("boolean %r is not a JSON boolean" % (value,))
            return "True" if value else "False"
        if form == "flags":
            word = value["value"] & 0xFFFFFFFF
            text = ""
            for bit in voc["bits"]:
                part = (word >> bit["shift"]) & ((1 << bit["width"]) - 1)
                if bit["width"] == 1:
                    if value["flags"][bit["key"]] is not bool(part):
                        raise Failure("flag %s of %d is %r" % (bit["key"], word, value["flags"][bit["key"]]))
                    text += bit["set"] if part else bit["clear"]
                else:
                    if value["fields"][bit["key"]] != part:
                        raise Failure("part %s of %d is %r" % (bit["key"], word, value["fields"][bit["key"]]))
                    text += bit["set"] + str(part) + bit["clear"]
            return text
        names = dict((v, t) for v, t in voc["values"])
        number = value["value"]
        expected = names.get(number)
        if expected is None:
            expected = voc["fallback"] + (str(number) if form == "number-fallback" else "")
        if value["name"] != expected:
            raise Failure("%s %d is named %r, not %r" % (name, number, value["name"], expected))
        return value["name"]

    @staticmethod
    def text16(value):
        if not isinstance(value, str):
            raise Failure("text %r is not a JSON string" % (value,))
        out = []
        for ch in value:
            cp = ord(ch)
            if 1 <= cp <= 0x1F or 0x7F <= cp <= 0x9F:
                out.append("\\x%02X" % cp)
            elif cp == 0x061C or 0x200B <= cp <= 0x200F or 0x2028 <= cp <= 0x202E or 0x2066 <= cp <= 0x2069 \
                    or cp == 0xFEFF:
                out.append("\\u{%04X}" % cp)  # characters that reorder or hide text
            else:
                out.append(ch)
        return "".join(out)

    def value_text(self, arg, conversion, precision, value, index):
        kind = arg["type"]
        if kind == "index":
            return str(index)
        if kind in ("i32", "i16"):
            if "vocabulary" in arg and conversion == "s":
                return self.vocabulary_text(arg["vocabulary"], value)
            if isinstance(value, dict):
                value = value["value"]
            if isinstance(value, bool) or not isinstance(value, int):
                raise Failure("integer %r is not a JSON integer" % (value,))
            return str(value)
        if kind in ("f32", "f64"):
            if isinstance(value, str):
                if value not in ("inf", "-inf", "nan"):
                    raise Failure("real %r" % value)
                number = float(value)
            elif isinstance(value, (int, float)) and not isinstance(value, bool):
                number = float(value)
            else:
                raise Failure("real %r is not a JSON number" % (value,))
            return "%.*f" % (precision, number)
        if kind == "wchar":
            return self.text16(value)
        if kind == "version":
            if not re.fullmatch(r"-?\d+\.-?\d+\.-?\d+", value):
                raise Failure("version %r" % (value,))
            return value
        raise Failure("type " + kind)

    def formatted(self, row, values, index):
        fmt = row["format"]
        args = row["args"]
        out = []
        i = 0
        n = 0
        while i < len(fmt):
            c = fmt[i]
            if c != "%":
                j = fmt.find("%", i)
                j = len(fmt) if j < 0 else j
                out.append(fmt[i:j])
                i = j
                continue
            i += 1
            if fmt[i] == "%":
                out.append("%")
                i += 1
                continue
            precision = 6
            if fmt[i] == ".":
                i += 1
                precision = 0
                while fmt[i].isdigit():
                    precision = precision * 10 + int(fmt[i])
                    i += 1
            while fmt[i] == "l":
                i += 1
            conversion = fmt[i]
            i += 1
            arg = args[n]
            n += 1
            value = None
            if arg["type"] != "index":
                if arg["key"] not in values:
                    raise Truncated()
                value = values[arg["key"]]
            out.append(self.value_text(arg, conversion, precision, value, index))
        return "".join(out)

    def rows(self, out, rows, table_gate, values, index=0):
        for row in rows:
            if not self.gate_open(row["gate"], table_gate):
                continue
            line = self.formatted(row, values, index)
            if row["label"]:
                line = row["label"].ljust(26) + line + "\n"
            out.append(line)

    def records(self, out, block, values):
        if block is None or not self.gate_open(block["loop_gate"], "always"):
            return
        count = values.get(block["count_key"])
        if count is None:
            raise Truncated()
        records = values.get(block["key"], [])
        for k in range(max(count, 0)):
            if k >= len(records):
                raise Truncated()
            self.rows(out, block["rows"], "always", records[k], k)
            self.records(out, block["entries"], records[k])

    # ---- messages -----------------------------------------------------------

    def truncation(self, message):
        if message.get("event") != "truncated":
            raise Failure("a field the text shows is missing, and the object is not truncated")
        return ">>> Message truncated: %d bytes, %d needed <<<\n" % (message["size"], message["needed"])

    def command(self, m):
        rule = self.commands[m["command_id"]]
        if m["name"] != rule["name"]:
            raise Failure("name %r" % m["name"])
        end = "\n" if self.reflector_pos else ""
        form = rule["form"]
        if form in ("plain-line", "console-line"):
            return rule["name"] + "\n" + end
        # The role follows the direction; the text of the one form that
        # prints the same both ways is the command's.
        to_server = m["direction"] == "to-server"
        tag = rule["command" if to_server else "answer"]["tag"]
        if m["tag"] != tag:
            raise Failure("tag %r, not %r" % (m["tag"], tag))
        command = to_server or form == "command-always"
        side = rule["command" if command else "answer"]
        out = [side["header"] or "[%s] %s\n" % (side["tag"], rule["name"])]
        head_values = {}
        if "status" in m and not command:
            head_values["Status"] = m["status"]
        try:
            self.rows(out, side["head"], "always", head_values)
            self.rows(out, side["rows"], side["gate"], m["fields"])
        except Truncated:
            out.append(self.truncation(m))
        if side["blank_line"]:
            out.append("\n")
        return "".join(out) + end

    def result(self, m):
        rule = self.results[m["data_type"]]
        if m["name"] != rule["name"] or m["tag"] != rule["tag"]:
            raise Failure("name %r tag %r" % (m["name"], m["tag"]))
        if rule["needs_reflector_pos"] and not self.reflector_pos:
            return ""
        values = dict(m["fields"])
        if "status" in m:
            values["Status"] = m["status"]
        out = []
        try:
            self.rows(out, [rule["header"]], "always", values)
            self.rows(out, rule["head"], "always", values)
            if self.measurements:
                self.rows(out, rule["rows"], "always", values)
                self.records(out, rule["records"], values)
        except Truncated:
            out.append(self.truncation(m))
        return "".join(out) + ("\n" if self.reflector_pos else "")

    def event(self, m):
        kind = m["event"]
        if kind == "framing-problem":
            return "\n>>>-- Decoding (Data Assembly) Problem --<<<\n\n"
        if kind == "overflow":
            return "\n>>> Internal Buffer overflow, try reducing measurement rate <<<\n\n"
        if kind == "gap":
            if "skipped" in m:
                return "\n>>> TCP stream gap: %d bytes missing, %d bytes skipped <<<\n\n" % (m["missing"], m["skipped"])
            return "\n>>> TCP stream gap: %d bytes missing <<<\n\n" % m["missing"]
        if kind == "cut-by-capture":
            return "\n>>> Message cut by the capture: %d of %d bytes captured <<<\n\n" % (m["held"], m["expected"])
        if kind == "segment-dropped":
            return "\n>>> TCP segment outside the stream's window dropped: %d bytes <<<\n\n" % m["bytes"]
        if kind == "evictions":
            return "\n>>> Flow table full: %d TCP directions evicted <<<\n\n" % m["directions"]
        inside = {"closed-inside": "Connection closed inside a message",
                  "idle-inside": "Idle connection dropped inside a message",
                  "evicted-inside": "Connection evicted from the full flow table inside a message"}
        if kind in inside:
            if "expected" in m:
                return "\n>>> %s: %d of %d bytes <<<\n\n" % (inside[kind], m["held"], m["expected"])
            return "\n>>> %s: %d bytes <<<\n\n" % (inside[kind], m["held"])
        if kind == "ended-inside":
            if "expected" in m:
                return "\n>>> Capture ended inside a message: %d of %d bytes <<<\n\n" % (m["held"], m["expected"])
            return "\n>>> Capture ended inside a message: %d bytes <<<\n\n" % m["held"]
        if kind == "unlisted-command":
            return ""
        if kind in ("unanswered", "answer-overdue"):
            return ""  # the text shows the conversation's reports only with --frame-info
        if kind in ("connection-open", "connection-close", "connection-reset", "connection-open-at-end"):
            # The text shows the connections' lives only with --conversation.
            if not isinstance(m.get("stream"), int) or m["stream"] < 0:
                raise Failure("%s without its stream" % kind)
            if kind == "connection-open" and not isinstance(m.get("syn_captured"), bool):
                raise Failure("connection-open without syn_captured")
            if kind in ("connection-close", "connection-reset"):
                if m.get("by") not in ("client", "server"):
                    raise Failure("%s by %r" % (kind, m.get("by")))
                if not isinstance(m.get("waiting"), list) or not all(isinstance(f, int) for f in m["waiting"]):
                    raise Failure("%s waiting %r" % (kind, m.get("waiting")))
            return ""
        if kind == "unlisted-data-type":
            return OVERFLOW + ("\n" if self.reflector_pos else "")
        raise Failure("event %r" % kind)

    def message(self, m):
        if m.get("event") not in (None, "truncated"):
            return self.event(m)
        if m["data_type"] == 0:
            return self.command(m)
        return self.result(m)


def check_envelope(m, segments, server_ports):
    if m.get("schema") != 2:
        raise Failure("schema %r" % m.get("schema"))
    time = TIME.match(m["time"])
    src = ENDPOINT.match(m["src"])
    dst = ENDPOINT.match(m["dst"])
    if not (time and src and dst):
        raise Failure("time or endpoints %r %r %r" % (m["time"], m["src"], m["dst"]))
    to_server = int(dst.group(3)) in server_ports
    if m["direction"] != ("to-server" if to_server else "from-server"):
        raise Failure("direction %r" % m["direction"])
    # Stream events can be reported while another direction's frame is
    # handled (an acknowledgement declares a gap, a connection expires):
    # only messages are tied to a frame of their own direction.
    if segments is not None and m.get("event") in (None, "truncated", "unlisted-command", "unlisted-data-type") and \
            (time.group(1), src.group(1) or src.group(2), dst.group(1) or dst.group(2)) not in segments:
        raise Failure("no frame at %s from %s to %s" % (time.group(1), m["src"], m["dst"]))


def check(registry, text_path, json_path, program_options):
    """Checks one run; prints what differs on standard error and returns 1, or returns 0."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--detail", default="low")
    parser.add_argument("--measurements", default="on")
    parser.add_argument("--reflector-pos", default="on")
    parser.add_argument("--network-info", default="on")
    options, _ = parser.parse_known_args(program_options)
    detail = {"low": 1, "high": 2, "max": 3, "1": 1, "2": 2, "3": 3}[options.detail.lower()]
    renderer = Renderer(registry, detail, options.measurements.lower() == "on",
                        options.reflector_pos.lower() == "on")
    with open(text_path, "rb") as f:
        text = COLOUR.sub("", f.read().decode("utf-8"))
    segments = None
    if options.network_info.lower() == "on":
        segments = set(NETWORK.findall(text))
        text = NETWORK.sub("", text)
    expected = []
    with open(json_path, "rb") as f:
        for number, raw in enumerate(f, 1):
            line = raw.decode("utf-8")  # strict: the lines must be valid UTF-8
            if not line.endswith("}\n") or "\n" in line[:-1]:
                raise Failure("line %d is not one object on one line" % number)
            try:
                m = json.loads(line, parse_constant=reject_constant)
                check_envelope(m, segments, set(registry["server_ports"]))
                expected.append(renderer.message(m))
            except (Failure, KeyError, TypeError) as e:
                print("%s:%d: %r: %s" % (json_path, number, e, line.strip()), file=sys.stderr)
                return 1
    rendered = "".join(expected)
    if rendered != text:
        a = rendered.splitlines(True)
        b = text.splitlines(True)
        for i in range(max(len(a), len(b))):
            if i >= len(a) or i >= len(b) or a[i] != b[i]:
                print("text and JSON differ at line %d:\n  from JSON: %r\n  text:      %r" %
                      (i + 1, a[i] if i < len(a) else None, b[i] if i < len(b) else None), file=sys.stderr)
                break
        return 1
    return 0


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        registry = json.load(f)
    if sys.argv[2] != "--runs":
        return check(registry, sys.argv[2], sys.argv[3], sys.argv[4:])
    # Every run of a list, each checked whatever the others gave.
    with open(sys.argv[3], encoding="utf-8") as f:
        runs = json.load(f)
    if not runs:
        print("%s lists no run" % sys.argv[3], file=sys.stderr)
        return 1
    failed = 0
    for run in runs:
        if check(registry, run["text"], run["json"], run["options"]) != 0:
            print("  (in the run with options: %s)" % " ".join(run["options"]), file=sys.stderr)
            failed = 1
    return failed


if __name__ == "__main__":
    sys.exit(main())
