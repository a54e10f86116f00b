#!/usr/bin/env python3
"""The JSON lines of a built capture, loaded as they are into a database.

Usage: test_databases.py duckdb|sqlite|pandas
Environment: KESTO_ANALYZER (the program), KESTO_JSON_CAPTURE (the program
that writes the capture, make_capture.cpp).

Each loader reads the file kesto-analyzer --format=json wrote, with no schema
given: DuckDB's read_json (through its Node.js package, installed by
tools/install-deps.sh in node_modules here), SQLite's JSON functions (Python's
sqlite3) and pandas' read_json (Debian's python3-pandas, imported by Debian's
interpreter when the one running this has no pandas). Each checks the types
the loader inferred or reports (reals as reals even where every value is a
whole number, as 20.0 is; frame numbers as integers; booleans), and the values
against the text output of the same capture: the reals as --detail=high
prints them, the answer's command and latency as --frame-info prints them.

Exits 77 (the test's SKIP_RETURN_CODE) only when the loader cannot be had.
"""
import json
import math
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))

# The reals the comparison with the text covers, by JSON key (the text's
# label is the same word).
REAL_KEYS = ("Temperature", "Pressure", "Humidity", "Val1", "Val2", "Val3", "Std1", "StdTotal",
             "PointingError1", "AprioriStdTotal")
WITH_REALS = {("A", "GetEnvironmentParams"), ("R", "SingleMeasResult")}
HEADER = re.compile(r"^\[(\w+)\] (\w+)")
VALUE = re.compile(r"^(\w+) {2,}(-?\d+\.\d+)$")
FRAME_INFO = re.compile(r"^Frames (\S+)  Stream (\d+)  .*?(?:  answer to frame (\d+) after (\d+\.\d{3}) ms)?$")
# The --stats members whose keys are names (of messages, statuses, status changes).
NAMED = ("by_name", "statuses_other_than_allok", "status_changes", "latency_us", "record_statuses_other_than_allok",
         "record_statuses_by_message")
# Those whose values are objects keyed by names again.
NESTED = ("record_statuses_by_message",)


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def run(command, **kwargs):
    done = subprocess.run(command, capture_output=True, text=True, env=dict(os.environ, TZ="UTC"), **kwargs)
    check(done.returncode == 0, "%s exited %d: %s" % (" ".join(command), done.returncode, done.stderr))
    return done


class Capture:
    """The built capture, its JSON lines in a file, and its text outputs."""

    def __init__(self, folder, pcap=None, name="session"):
        analyzer = os.environ["KESTO_ANALYZER"]
        self.folder = folder
        if pcap is None:
            pcap = os.path.join(folder, name + ".pcap")
            run([os.environ["KESTO_JSON_CAPTURE"], pcap])
        self.pcap = pcap
        self.json_path = os.path.join(folder, name + ".json")
        done = run([analyzer, "-r", self.pcap, "--format=json", "--stats"])
        with open(self.json_path, "w") as out:
            out.write(done.stdout)
        self.lines = done.stdout.splitlines()
        self.stats = done.stderr
        self.text = run([analyzer, "-r", self.pcap, "--detail=high"]).stdout
        self.frame_info = run([analyzer, "-r", self.pcap, "--frame-info", "--network-info=off",
                               "--measurements=off"]).stdout
        check(len(self.lines) >= 10, "too few JSON lines: %d" % len(self.lines))

    def text_blocks(self):
        """The messages with reals in the text, in order: (tag, name, {label: text})."""
        blocks = []
        for line in self.text.splitlines():
            header = HEADER.match(line)
            if header:
                blocks.append((header.group(1), header.group(2), {}))
                continue
            value = VALUE.match(line)
            if value and blocks and value.group(1) in REAL_KEYS:
                blocks[-1][2][value.group(1)] = value.group(2)
        return [b for b in blocks if (b[0], b[1]) in WITH_REALS]

    def answers_in_text(self):
        """--frame-info's answers: {frame: (stream, request frame, latency text)}."""
        answers = {}
        for line in self.frame_info.splitlines():
            m = FRAME_INFO.match(line)
            if m and m.group(3):
                frame = int(re.findall(r"\d+", m.group(1))[-1])
                answers[frame] = (int(m.group(2)), int(m.group(3)), m.group(4))
        return answers

    def expect_values_of_text(self, rows, loader):
        """`rows`: dicts of tag, name, frame and the REAL_KEYS (None where absent),
        for the messages with reals; they must say what the text says."""
        rows = sorted((r for r in rows if (r["tag"], r["name"]) in WITH_REALS), key=lambda r: int(r["frame"]))
        blocks = self.text_blocks()
        check(len(blocks) >= 3, "the text shows only %d messages with reals" % len(blocks))
        check(len(rows) == len(blocks), "%s: %d messages with reals, the text %d" % (loader, len(rows), len(blocks)))
        compared = 0
        for row, (tag, name, values) in zip(rows, blocks):
            check((row["tag"], row["name"]) == (tag, name),
                  "%s: frame %s is %s %s, the text %s %s" % (loader, row["frame"], row["tag"], row["name"], tag, name))
            for key, text in values.items():
                value = row[key]
                check(value is not None, "%s: frame %s has no %s (the text: %s)" % (loader, row["frame"], key, text))
                decimals = len(text) - text.index(".") - 1
                check("%.*f" % (decimals, value) == text,
                      "%s: frame %s %s is %r, the text %s" % (loader, row["frame"], key, value, text))
                compared += 1
        # Pressure 1013.25 as the text prints it (both captures hold it).
        check("Pressure                  1013.250000\n" in self.text, "the text lost Pressure 1013.250000")
        check(any(r["Pressure"] == 1013.25 for r in rows), "%s: no Pressure 1013.25" % loader)
        return compared

    def expect_answers_of_text(self, rows, loader):
        """`rows`: dicts of frame, stream, request_frame, latency_ms of the answers."""
        answers = self.answers_in_text()
        check(len(answers) >= 4, "--frame-info shows only %d answers" % len(answers))
        got = {int(r["frame"]): r for r in rows}
        check(sorted(got) == sorted(answers), "%s: answers in frames %s, --frame-info %s" %
              (loader, sorted(got), sorted(answers)))
        for frame, (stream, request, latency) in answers.items():
            r = got[frame]
            check((int(r["stream"]), int(r["request_frame"]), "%.3f" % r["latency_ms"]) == (stream, request, latency),
                  "%s: frame %d answers frame %s after %r ms on stream %s; --frame-info: %d after %s ms on %d" %
                  (loader, frame, r["request_frame"], r["latency_ms"], r["stream"], request, latency, stream))
        return len(answers)


def duckdb(capture):
    node = shutil.which("node")
    if node is None:
        return skip("node (Node.js) is not installed: run tools/install-deps.sh")
    if not os.path.isdir(os.path.join(HERE, "node_modules", "@duckdb", "node-api")):
        return skip("DuckDB's Node package is not installed in tests/json/node_modules: run tools/install-deps.sh")
    path = capture.json_path.replace("'", "''")
    reals = ", ".join("fields.%s AS %s" % (k, k) for k in REAL_KEYS)
    statements = [
        "CREATE TABLE m AS SELECT * FROM read_json('%s')" % path,
        "SELECT column_name, column_type FROM (DESCRIBE m)",
        "SELECT " + ", ".join("typeof(fields.%s) AS %s" % (k, k)
                              for k in REAL_KEYS + ("LaserOn", "IsTryMode", "LengthUnit")) + " FROM m LIMIT 1",
        "SELECT tag, name, frame, %s FROM m WHERE event IS NULL ORDER BY frame" % reals,
        "SELECT frame, stream, request_frame, latency_ms FROM m WHERE request_frame IS NOT NULL AND event IS NULL",
        "SELECT count(*) AS n, count(*) FILTER (WHERE abs(epoch(time) - ts) > 0.000001) AS apart FROM m",
        "SELECT frame, unanswered, response_frame FROM m WHERE tag = 'C' ORDER BY frame",
        "SELECT request_frame, reason, waited_ms FROM m WHERE event = 'unanswered'",
    ]
    done = subprocess.run([node, os.path.join(HERE, "duckdb_query.mjs")], input=json.dumps({"statements": statements}),
                          capture_output=True, text=True, cwd=HERE)
    check(done.returncode == 0, "DuckDB failed: " + done.stderr)
    results = json.loads(done.stdout)["results"]
    columns = {r["column_name"]: r["column_type"] for r in results[1]}
    expected = {"schema": "BIGINT", "ts": "DOUBLE", "frame": "BIGINT", "frames": "BIGINT[]", "stream": "BIGINT",
                "request_frame": "BIGINT", "latency_ms": "DOUBLE", "response_frame": "BIGINT",
                "unanswered": "BOOLEAN", "waited_ms": "DOUBLE", "size": "BIGINT", "command_id": "BIGINT"}
    for key, kind in expected.items():
        check(columns.get(key) == kind, "DuckDB's read_json took %s for %s, not %s" % (columns.get(key), key, kind))
    check(columns.get("time") in ("TIMESTAMP", "TIMESTAMP WITH TIME ZONE"),
          "DuckDB's read_json took %s for time" % columns.get("time"))
    check(columns.get("fields", "").startswith("STRUCT("), "fields is %s, not a STRUCT" % columns.get("fields"))
    field_types = results[2][0]
    for key in REAL_KEYS:
        check(field_types[key] == "DOUBLE", "DuckDB's read_json took %s for fields.%s" % (field_types[key], key))
    for key in ("LaserOn", "IsTryMode"):
        check(field_types[key] == "BOOLEAN", "DuckDB's read_json took %s for fields.%s" % (field_types[key], key))
    check(field_types["LengthUnit"] == 'STRUCT("value" BIGINT, "name" VARCHAR)',
          "DuckDB's read_json took %s for fields.LengthUnit" % field_types["LengthUnit"])
    values = capture.expect_values_of_text(results[3], "DuckDB")
    answers = capture.expect_answers_of_text(results[4], "DuckDB")
    times = results[5][0]
    check(int(times["n"]) == len(capture.lines) and int(times["apart"]) == 0,
          "DuckDB: of %s rows, %s have a time apart from ts" % (times["n"], times["apart"]))
    expect_commands([(int(r["frame"]), r["unanswered"], r["response_frame"] and int(r["response_frame"]))
                     for r in results[6]], [(int(r["request_frame"]), r["reason"]) for r in results[7]], "DuckDB")
    sample = duckdb_sample(node, capture.folder)
    return "DuckDB: %d column types, %d reals and %d answers as the text shows them; %s" % (
        len(expected) + len(REAL_KEYS) + 4, values, answers, sample)


def duckdb_sample(node, folder):
    """The bundled sample session: of more kinds of message, whose fields
    read_json takes for a MAP of JSON values (or a STRUCT); the reals are
    JSON reals (DOUBLE), also 45.0, and cast to DOUBLE they are the text's."""
    sample = Capture(folder, os.path.join(SOURCE_DIR, "examples", "sample-session.pcap"), "sample")
    path = sample.json_path.replace("'", "''")
    statements = ["CREATE TABLE s AS SELECT * FROM read_json('%s')" % path,
                  "SELECT column_type FROM (DESCRIBE s) WHERE column_name = 'fields'"]
    done = subprocess.run([node, os.path.join(HERE, "duckdb_query.mjs")], input=json.dumps({"statements": statements}),
                          capture_output=True, text=True, cwd=HERE)
    check(done.returncode == 0, "DuckDB failed: " + done.stderr)
    kind = json.loads(done.stdout)["results"][1][0]["column_type"]
    if kind.startswith("MAP("):
        check(kind == "MAP(VARCHAR, JSON)", "DuckDB's read_json took %s for the sample's fields" % kind)
        value = "fields['%s']"
        statements.append("SELECT DISTINCT json_type(fields[k]) AS kind FROM s, (SELECT unnest([%s]) AS k) "
                          "WHERE fields[k] IS NOT NULL" % ", ".join("'%s'" % k for k in REAL_KEYS))
    else:
        check(kind.startswith("STRUCT("), "DuckDB's read_json took %s for the sample's fields" % kind)
        value = "fields.%s"
        statements.append("SELECT DISTINCT unnest([%s]) AS kind FROM s" % ", ".join(
            "typeof(fields.%s)" % k for k in REAL_KEYS))
    statements.append("SELECT tag, name, frame, %s FROM s WHERE tag IS NOT NULL ORDER BY frame" % ", ".join(
        "TRY_CAST(%s AS DOUBLE) AS %s" % (value % k, k) for k in REAL_KEYS))
    done = subprocess.run([node, os.path.join(HERE, "duckdb_query.mjs")], input=json.dumps({"statements": statements}),
                          capture_output=True, text=True, cwd=HERE)
    check(done.returncode == 0, "DuckDB failed: " + done.stderr)
    results = json.loads(done.stdout)["results"]
    kinds = sorted(r["kind"] for r in results[2])
    check(kinds == ["DOUBLE"], "DuckDB: the sample's reals are JSON %s" % kinds)
    values = sample.expect_values_of_text(results[3], "DuckDB (sample)")
    return "the sample session's fields as %s, %d reals as the text shows them" % (kind.split("(")[0], values)


def expect_commands(commands, events, loader):
    """The commands: (frame, unanswered, response_frame); the unanswered events: (request_frame, reason)."""
    unanswered = [frame for frame, flag, response in commands if flag]
    check(unanswered == [19], "%s: commands unanswered: %s" % (loader, unanswered))
    check(events == [(19, "capture-ended")], "%s: unanswered events: %s" % (loader, events))
    check(all(response for frame, flag, response in commands if not flag),
          "%s: a command without its response_frame: %s" % (loader, commands))


def sqlite(capture):
    db = sqlite3.connect(":memory:")
    try:
        db.execute("SELECT json_extract('{\"a\":1}', '$.a')")
    except sqlite3.OperationalError:
        return skip("this SQLite (%s) has no JSON functions" % sqlite3.sqlite_version)
    db.execute("CREATE TABLE m (doc TEXT)")
    db.executemany("INSERT INTO m VALUES (?)", [(line,) for line in capture.lines])
    invalid = db.execute("SELECT count(*) FROM m WHERE NOT json_valid(doc)").fetchone()[0]
    check(invalid == 0, "SQLite: %d lines are not JSON" % invalid)

    def one_type(path, where="1"):
        kinds = [k for (k,) in db.execute("SELECT DISTINCT json_type(doc, ?) FROM m WHERE %s AND json_type(doc, ?) "
                                           "IS NOT NULL" % where, (path, path))]
        return kinds

    expected = {"$.ts": ["real"], "$.latency_ms": ["real"], "$.waited_ms": ["real"], "$.frame": ["integer"],
                "$.stream": ["integer"], "$.request_frame": ["integer"], "$.response_frame": ["integer"],
                "$.unanswered": ["true"], "$.fields.LaserOn": ["true"], "$.fields.IsTryMode": ["true"],
                "$.fields.LengthUnit": ["object"], "$.frames": ["array"]}
    expected.update({"$.fields." + k: ["real"] for k in REAL_KEYS})
    for path, kinds in expected.items():
        check(one_type(path) == kinds, "SQLite's json_type of %s: %s, not %s" % (path, one_type(path), kinds))
    # The SQL value of a real is a REAL, also where it is a whole number (20.0).
    stored = [k for (k,) in db.execute("SELECT DISTINCT typeof(json_extract(doc, '$.fields.Temperature')) FROM m "
                                       "WHERE json_extract(doc, '$.name') = 'GetEnvironmentParams' "
                                       "AND json_extract(doc, '$.tag') = 'A'")]
    check(stored == ["real"], "SQLite stores fields.Temperature as %s" % stored)
    # time and ts: the same second.
    apart = db.execute("SELECT count(*) FROM m WHERE CAST(strftime('%s', json_extract(doc, '$.time')) AS INTEGER) "
                       "!= CAST(json_extract(doc, '$.ts') AS INTEGER)").fetchone()[0]
    check(apart == 0, "SQLite: %d rows whose time and ts differ in the second" % apart)
    columns = ["tag", "name", "frame"] + list(REAL_KEYS)
    select = ", ".join("json_extract(doc, '$.%s')" % c if c in ("tag", "name", "frame") else
                       "json_extract(doc, '$.fields.%s')" % c for c in columns)
    rows = [dict(zip(columns, r)) for r in db.execute("SELECT %s FROM m WHERE json_extract(doc, '$.event') IS NULL"
                                                      % select)]
    values = capture.expect_values_of_text(rows, "SQLite")
    answer_columns = ["frame", "stream", "request_frame", "latency_ms"]
    answers = [dict(zip(answer_columns, r)) for r in db.execute(
        "SELECT json_extract(doc, '$.frame'), json_extract(doc, '$.stream'), json_extract(doc, '$.request_frame'), "
        "json_extract(doc, '$.latency_ms') FROM m WHERE json_extract(doc, '$.request_frame') IS NOT NULL "
        "AND json_extract(doc, '$.event') IS NULL")]
    answered = capture.expect_answers_of_text(answers, "SQLite")
    commands = [(f, bool(u), r) for f, u, r in db.execute(
        "SELECT json_extract(doc, '$.frame'), json_extract(doc, '$.unanswered'), json_extract(doc, '$.response_frame') "
        "FROM m WHERE json_extract(doc, '$.tag') = 'C' ORDER BY 1")]
    events = list(db.execute("SELECT json_extract(doc, '$.request_frame'), json_extract(doc, '$.reason') FROM m "
                             "WHERE json_extract(doc, '$.event') = 'unanswered'"))
    expect_commands(commands, events, "SQLite")
    keys = stats_keys(db, capture.stats)
    return "SQLite: %d JSON types, %d reals and %d answers as the text shows them, %d --stats keys documented" % (
        len(expected) + 1, values, answered, keys)


def documented_stats_keys():
    """The keys of the --stats table in docs/json.md."""
    with open(os.path.join(SOURCE_DIR, "docs", "json.md")) as doc:
        text = doc.read()
    start = text.find("## The `--stats` object")
    check(start >= 0, "docs/json.md has no section on the --stats object")
    end = text.find("\n## ", start + 1)
    return set(re.findall(r"^\| `([^`]+)` \|", text[start:end], re.M))


def stats_keys(db, stats):
    """Every key of the --stats object, read by SQLite's json_tree, is in the
    table of docs/json.md, and every key of its top level is there."""
    check(stats.count("\n") == 1 and stats.startswith("{"), "--stats with JSON is not one object: %r" % stats)
    paths = set()
    for (fullkey,) in db.execute("SELECT fullkey FROM json_tree(?) WHERE fullkey != '$'", (stats,)):
        # (json_tree quotes keys with characters other than letters and digits.)
        path = re.sub(r"\[\d+\]", "[]", fullkey[2:].replace('"', ""))
        parts = path.split(".", 2)
        if parts[0] in NAMED and len(parts) > 1:
            parts[1] = "NAME"
            if parts[0] in NESTED and len(parts) > 2:
                parts[2] = "NAME"
        path = ".".join(parts)
        if not path.endswith("[]"):  # an element of a list of numbers
            paths.add(path)
    documented = documented_stats_keys()
    check(paths <= documented, "--stats keys not in docs/json.md: %s" % sorted(paths - documented))
    top = {p for p in documented if "." not in p and "[" not in p}
    present = {p for p in paths if "." not in p and "[" not in p}
    check(top == present, "docs/json.md lists --stats keys it does not write: %s" % sorted(top - present))
    return len(paths)


def pandas(capture):
    try:
        import pandas as pd
    except ImportError:
        # Debian's python3-pandas belongs to Debian's interpreter, which may
        # not be the one running the tests.
        debian = "/usr/bin/python3"
        if os.environ.get("KESTO_PANDAS_INTERPRETER") is None and os.path.exists(debian) and \
                os.path.realpath(debian) != os.path.realpath(sys.executable) and \
                subprocess.run([debian, "-c", "import pandas"], capture_output=True).returncode == 0:
            env = dict(os.environ, KESTO_PANDAS_INTERPRETER=debian)
            done = subprocess.run([debian, os.path.abspath(__file__), "pandas", capture.json_path, capture.pcap],
                                  env=env, capture_output=True, text=True)
            sys.stderr.write(done.stderr)
            if done.returncode != 0:
                raise Failure("pandas under %s: %s" % (debian, done.stdout.strip()))
            return done.stdout.strip()
        return skip("pandas is not installed (Debian's python3-pandas: run tools/install-deps.sh)")
    df = pd.read_json(capture.json_path, lines=True)
    check(len(df) == len(capture.lines), "pandas read %d rows of %d lines" % (len(df), len(capture.lines)))
    for column, kind in {"schema": "int64", "ts": "float64", "latency_ms": "float64", "waited_ms": "float64"}.items():
        check(str(df[column].dtype) == kind, "pandas took %s for %s, not %s" % (df[column].dtype, column, kind))
    # time and ts: the same instant.
    apart = (pd.to_datetime(df["time"]) - pd.to_datetime(df["ts"], unit="s", utc=True)).abs()
    check(bool((apart <= pd.Timedelta(microseconds=1)).all()), "pandas: time and ts apart by %s" % apart.max())
    # The fields of one kind of message as columns: whole-number reals stay reals.
    messages = df[df["event"].isna()] if "event" in df else df
    for tag, name in sorted(WITH_REALS):
        of_kind = messages[(messages["tag"] == tag) & (messages["name"] == name)]
        fields = pd.json_normalize(of_kind["fields"].tolist())
        for key in REAL_KEYS:
            if key in fields:
                check(str(fields[key].dtype) == "float64",
                      "pandas took %s for %s's %s, not float64" % (fields[key].dtype, name, key))
    switch = messages[(messages["name"] == "SwitchLaser") & (messages["tag"] == "C")]
    check(str(pd.json_normalize(switch["fields"].tolist())["LaserOn"].dtype)
          == "bool", "pandas: LaserOn is no boolean")

    def present(value):
        return None if value is None or (isinstance(value, float) and math.isnan(value)) else value

    rows = []
    for _, m in messages.iterrows():
        fields = m["fields"] if isinstance(m["fields"], dict) else {}
        row = {"tag": m["tag"], "name": m["name"], "frame": int(m["frame"])}
        row.update({k: present(fields.get(k)) for k in REAL_KEYS})
        rows.append(row)
    values = capture.expect_values_of_text(rows, "pandas")
    answers = messages[messages["request_frame"].notna()]
    answered = capture.expect_answers_of_text(answers[["frame", "stream", "request_frame", "latency_ms"]]
                                              .to_dict("records"), "pandas")
    commands = [(int(r["frame"]), present(r["unanswered"]) is not None and bool(r["unanswered"]),
                 present(r["response_frame"]))
                for _, r in messages[messages["tag"] == "C"].sort_values("frame").iterrows()]
    events = [(int(r["request_frame"]), r["reason"]) for _, r in df[df["event"] == "unanswered"].iterrows()]
    expect_commands(commands, events, "pandas")
    return "pandas %s: column types, %d reals and %d answers as the text shows them" % (pd.__version__, values, answered)


class Skip(Exception):
    pass


def skip(reason):
    raise Skip(reason)


LOADERS = {"duckdb": duckdb, "sqlite": sqlite, "pandas": pandas}


class GivenCapture(Capture):
    """The capture and JSON lines the parent process made (pandas under Debian's interpreter)."""

    def __init__(self, json_path, pcap):
        self.pcap = pcap
        self.json_path = json_path
        analyzer = os.environ["KESTO_ANALYZER"]
        with open(json_path) as lines:
            self.lines = lines.read().splitlines()
        self.stats = ""
        self.text = run([analyzer, "-r", pcap, "--detail=high"]).stdout
        self.frame_info = run([analyzer, "-r", pcap, "--frame-info", "--network-info=off",
                               "--measurements=off"]).stdout


def main():
    if len(sys.argv) not in (2, 4) or sys.argv[1] not in LOADERS:
        sys.stderr.write(__doc__)
        return 2
    try:
        if len(sys.argv) == 4:
            print(LOADERS[sys.argv[1]](GivenCapture(sys.argv[2], sys.argv[3])))
            return 0
        with tempfile.TemporaryDirectory(prefix="kesto-json-databases-") as folder:
            print(LOADERS[sys.argv[1]](Capture(folder)))
        return 0
    except Skip as reason:
        print("skipped: %s" % reason)
        return SKIP
    except Failure as failure:
        print("FAIL: %s" % failure)
        return 1


if __name__ == "__main__":
    sys.exit(main())
