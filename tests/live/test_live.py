"""Live capture on a real interface: two network namespaces joined by a veth
pair (MTU 1500), a tracker server in one and its client in the other
exchanging real protocol messages over TCP port 700, and kesto-analyzer
capturing on the client's side of the pair.

Needs root (network namespaces, raw capture). Environment: KESTO_ANALYZER,
KESTO_SOURCE_DIR.
"""
import os
import re
import select
import shutil
import signal
import struct
import json
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "interactive"))
import ptyrun  # noqa: E402

ANALYZER = os.environ.get("KESTO_ANALYZER", "kesto-analyzer")
MAKE_STREAM = os.environ.get("KESTO_MAKE_STREAM", "kesto-make-stream")
MAKE_REORDERED = os.environ.get("KESTO_MAKE_REORDERED", "kesto-make-reordered")
# The field registry the build wrote (kesto-analyzer --registry-json).
REGISTRY_JSON = os.environ.get("KESTO_REGISTRY_JSON", "registry.json")
PEER = os.path.join(HERE, "peer.py")
EXPECTED = open(os.path.join(HERE, "expected_conversation.txt"), encoding="utf-8").read()
WAIT = 30

TAG = "k%d" % os.getpid()
NS_CLIENT, NS_SERVER = TAG + "-client", TAG + "-server"
IF_CLIENT, IF_SERVER = TAG + "c", TAG + "s"
CLIENT_ADDR, SERVER_ADDR = "10.70.0.1", "10.70.0.2"
NETWORK_LINES = re.compile(
    r"\d\d:\d\d:\d\d\.\d{6} Len:\d+ Bytes\nSAddr : (\S+)  DAddr : (\S+)\n")


def run(*argv, check=True, **kw):
    return subprocess.run(list(argv), check=check, capture_output=True, text=True, timeout=WAIT, **kw)


def in_ns(ns, *argv):
    return ["ip", "netns", "exec", ns] + list(argv)


def why_no_namespaces():
    if os.geteuid() != 0:
        return "not root: live capture tests need network namespaces and raw capture (run as root)"
    if shutil.which("ip") is None:
        return "the ip command (iproute2) is missing"
    probe = TAG + "-probe"
    made = subprocess.run(["ip", "netns", "add", probe], capture_output=True, text=True)
    if made.returncode != 0:
        return "cannot create a network namespace: " + made.stderr.strip()
    subprocess.run(["ip", "netns", "del", probe], capture_output=True)
    return None


def make_network():
    run("ip", "netns", "add", NS_CLIENT)
    run("ip", "netns", "add", NS_SERVER)
    run("ip", "link", "add", IF_CLIENT, "netns", NS_CLIENT, "type", "veth",
        "peer", "name", IF_SERVER, "netns", NS_SERVER)
    for ns, iface, addr in ((NS_CLIENT, IF_CLIENT, CLIENT_ADDR), (NS_SERVER, IF_SERVER, SERVER_ADDR)):
        run("ip", "-n", ns, "link", "set", "lo", "up")
        run("ip", "-n", ns, "link", "set", iface, "mtu", "1500", "up")
        run("ip", "-n", ns, "addr", "add", addr + "/24", "dev", iface)
        run(*in_ns(ns, sys.executable, PEER, "no-offload", iface))


def remove_network():
    for ns in (NS_CLIENT, NS_SERVER):
        subprocess.run(["ip", "netns", "del", ns], capture_output=True)


def quiet_server(then, backlog=1):
    """A server in its namespace that listens on port 700, says "ready", then
    runs `then` (Python, with the listening socket `s`): it never answers."""
    return subprocess.Popen(in_ns(NS_SERVER, sys.executable, "-c", (
        "import socket,sys,time\n"
        "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
        "s.bind((sys.argv[1], 700)); s.listen(%d); print('ready', flush=True)\n" % backlog) + then, SERVER_ADDR),
        stdout=subprocess.PIPE, text=True)


def conversation():
    """Runs the server and the client once; returns when both are done."""
    server = subprocess.Popen(in_ns(NS_SERVER, sys.executable, PEER, "server", SERVER_ADDR),
                              stdout=subprocess.PIPE, text=True)
    try:
        assert server.stdout.readline().strip() == "ready"
        client = run(*in_ns(NS_CLIENT, sys.executable, PEER, "client", SERVER_ADDR))
        assert client.stdout.strip() == "done", client.stderr
        assert server.wait(timeout=WAIT) == 0
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()
        server.stdout.close()


class Capture:
    """kesto-analyzer with command-line arguments, run in the client's
    namespace until it has said that it listens."""

    def __init__(self, *args):
        self.proc = subprocess.Popen(in_ns(NS_CLIENT, ANALYZER) + list(args), stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.first_line = self.proc.stderr.readline()

    def stop(self):
        self.proc.send_signal(signal.SIGINT)
        try:
            out, err = self.proc.communicate(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
        return self.proc.returncode, out, self.first_line + err

    def finish(self):
        """Waits for a run that ends by itself (a start-up failure)."""
        out, err = self.proc.communicate(timeout=WAIT)
        return self.proc.returncode, out, self.first_line + err


# A document database's exchange over real sockets: every message led by a
# 16-byte header of its size, request id, the id it replies to and an
# operation code (2013), then flags, a section kind and a document; request
# ids counting from 1 on both sides, documents of every size.
DATABASE = (
    "import random,socket,struct,sys\n"
    "def message(request, reply_to, size):\n"
    "    document = bytes(random.randrange(97, 123) for _ in range(size))\n"
    "    body = struct.pack('<iB', 0, 0) + struct.pack('<i', size + 5) + document + b'\\0'\n"
    "    return struct.pack('<iiii', 16 + len(body), request, reply_to, 2013) + body\n"
    "def read(c, n):\n"
    "    data = b''\n"
    "    while len(data) < n:\n"
    "        chunk = c.recv(n - len(data))\n"
    "        if not chunk: return None\n"
    "        data += chunk\n"
    "    return data\n"
    "random.seed(7)\n"
    "if sys.argv[1] == 'server':\n"
    "    s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
    "    s.bind((sys.argv[2], 27017)); s.listen(1); print('ready', flush=True)\n"
    "    c, _ = s.accept(); mine = 0\n"
    "    while True:\n"
    "        head = read(c, 16)\n"
    "        if head is None: break\n"
    "        size, request, _, _ = struct.unpack('<iiii', head); read(c, size - 16)\n"
    "        mine += 1; c.sendall(message(mine, request, random.randrange(8, 3000)))\n"
    "else:\n"
    "    c = socket.create_connection((sys.argv[2], 27017))\n"
    "    for request in range(1, 601):\n"
    "        c.sendall(message(request, 0, random.randrange(8, 120)))\n"
    "        size = struct.unpack('<i', read(c, 4))[0]; read(c, size - 4)\n"
    "    c.close(); print('done')\n")


def read_until(fd, done, seconds):
    """What the running program wrote to `fd` until `done(bytes)` holds or
    `seconds` passed; and when `done` came to hold (None: it did not)."""
    seen = b""
    deadline = time.time() + seconds
    while time.time() < deadline:
        ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.time()))
        if not ready:
            break
        chunk = os.read(fd, 4096)
        if not chunk:
            break
        seen += chunk
        if done(seen):
            return seen, time.time()
    return seen, None


def pcap_frames(path):
    with open(path, "rb") as f:
        data = f.read()
    count, at = 0, 24
    while at + 16 <= len(data):
        caplen = struct.unpack_from("<I", data, at + 8)[0]
        at += 16 + caplen
        count += 1
    return count


SKIP = why_no_namespaces()


@unittest.skipIf(SKIP is not None, SKIP or "")
class LiveCapture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="kesto-live-")
        try:
            make_network()
        except BaseException:
            remove_network()
            shutil.rmtree(cls.dir, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        remove_network()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def decode(self, path, *args):
        return run(ANALYZER, "-r", path, "--color=never", *args, env=dict(os.environ, TZ="UTC"))

    def test_decode_and_write_the_same_conversation(self):
        capture = os.path.join(self.dir, "live.pcap")
        decoding = Capture("-i", IF_CLIENT, "--network-info=off", "--color=never")
        writing = Capture("-i", IF_CLIENT, "-w", capture)
        self.assertIn("listening on " + IF_CLIENT, decoding.first_line)
        self.assertIn("listening on " + IF_CLIENT, writing.first_line)
        try:
            conversation()
        finally:
            decoded = decoding.stop()
            written = writing.stop()
        self.assertEqual(decoded[0], 0, decoded[2])
        self.assertEqual(decoded[1], EXPECTED)
        self.assertRegex(decoded[2], r"kesto-analyzer: [1-9]\d* frames received, 0 dropped by the capture\n")
        self.assertEqual(written[0], 0, written[2])
        self.assertEqual(self.decode(capture, "--network-info=off").stdout, EXPECTED)

        # With the network lines: one pair per data segment, between the two
        # ends of the conversation, and the decoded text between them intact.
        text = self.decode(capture).stdout
        pairs = NETWORK_LINES.findall(text)
        self.assertIn("Len:1448 Bytes", text)  # the long result came in full segments
        self.assertEqual(set(pairs), {(CLIENT_ADDR, SERVER_ADDR), (SERVER_ADDR, CLIENT_ADDR)})
        self.assertEqual(NETWORK_LINES.sub("", text), EXPECTED)

    def test_a_document_database_over_real_sockets_is_not_this_protocol(self):
        # Another little-endian length-framed protocol, between two real
        # TCP stacks: the recogniser claims none of it, in the program and
        # in the dissector's heuristic.
        path = os.path.join(self.dir, "database.pcap")
        server = subprocess.Popen(in_ns(NS_SERVER, sys.executable, "-c", DATABASE, "server", SERVER_ADDR),
                                  stdout=subprocess.PIPE, text=True)
        writing = Capture("-i", IF_CLIENT, "--port=27017", "-w", path)
        try:
            self.assertEqual(server.stdout.readline().strip(), "ready")
            client = run(*in_ns(NS_CLIENT, sys.executable, "-c", DATABASE, "client", SERVER_ADDR))
            self.assertEqual(client.stdout.strip(), "done", client.stderr)
            self.assertEqual(server.wait(timeout=WAIT), 0)
        finally:
            if server.poll() is None:
                server.kill()
                server.wait()
            server.stdout.close()
            code, _, err = writing.stop()
        self.assertEqual(code, 0, err)
        self.assertGreater(pcap_frames(path), 1200)
        plain = self.decode(path)
        self.assertEqual((plain.stdout, plain.stderr), ("", ""))
        found = self.decode(path, "--port=auto", "--stats")
        self.assertEqual(found.stdout, "")
        self.assertTrue(found.stderr.startswith("kesto-analyzer: --port=auto: no connection of "), found.stderr)
        self.assertIn("\n0 messages\n", found.stderr)
        if shutil.which("tshark"):
            lua = os.path.join(self.dir, "kesto.lua")
            with open(lua, "w") as f:
                f.write(run(ANALYZER, "--wireshark-dissector").stdout)
            shown = run("tshark", "-X", "lua_script:" + lua, "-o", "kesto.heuristic:TRUE", "-o",
                        "tcp.try_heuristic_first:TRUE", "-r", path, "-Y", "kesto",
                        env=dict(os.environ, HOME=self.dir))
            self.assertEqual(shown.stdout, "")
            data = run("tshark", "-X", "lua_script:" + lua, "-o", "kesto.heuristic:TRUE", "-r", path,
                       "-Y", "tcp.len > 0", env=dict(os.environ, HOME=self.dir))
            self.assertGreaterEqual(len(data.stdout.splitlines()), 1200)

    @unittest.skipIf(shutil.which("tcpreplay") is None, "tcpreplay is missing (tools/install-deps.sh installs it)")
    def test_a_replayed_measurement_stream_decodes_as_from_the_file(self):
        # A few thousand frames of a generated stream, replayed into the
        # client's end of the pair: every frame arrives, nothing is dropped,
        # and the live text is the text of the file.
        capture = os.path.join(self.dir, "stream.pcap")
        run(MAKE_STREAM, "--size", "3M", "--seed", "7", capture)
        frames = pcap_frames(capture)
        decoding = Capture("-i", IF_CLIENT, "--network-info=off", "--color=never", "--buffer-size=16384")
        try:
            run(*in_ns(NS_SERVER, "tcpreplay", "-q", "-i", IF_SERVER, "--pps=20000", capture))
        finally:
            code, out, err = decoding.stop()
        self.assertEqual(code, 0, err)
        self.assertRegex(err, r"kesto-analyzer: %d frames received, 0 dropped by the capture\n" % frames)
        self.assertEqual(out, self.decode(capture, "--network-info=off").stdout)

    @unittest.skipIf(shutil.which("tcpreplay") is None, "tcpreplay is missing (tools/install-deps.sh installs it)")
    def test_an_ack_before_its_data_and_a_loss_in_a_quiet_connection(self):
        # An answer whose acknowledgement is captured first still decodes;
        # an answer lost for good is reported while the capture runs, with
        # the answer behind it, although the connection then falls silent.
        capture = os.path.join(self.dir, "reordered.pcap")
        run(MAKE_REORDERED, capture)
        decoding = Capture("-i", IF_CLIENT, "--network-info=off", "--color=never")
        seen = b""
        try:
            run(*in_ns(NS_SERVER, "tcpreplay", "-q", "-i", IF_SERVER, capture))
            fd = decoding.proc.stdout.fileno()
            deadline = time.monotonic() + WAIT
            while b"[A] ActivateCameraView" not in seen and time.monotonic() < deadline:
                if select.select([fd], [], [], 1)[0]:
                    chunk = os.read(fd, 65536)
                    if not chunk:
                        break
                    seen += chunk
            printed_while_running = b"[A] ActivateCameraView" in seen
        finally:
            code, out, err = decoding.stop()
        self.assertEqual(code, 0, err)
        self.assertTrue(printed_while_running, seen.decode())
        self.assertEqual(seen.decode() + out,
                         "[C] Initialize\n\n[A] Initialize\nStatus                    AllOK\n\n"
                         "[C] ReleaseMotors\n\n[A] ReleaseMotors\nStatus                    AllOK\n\n"
                         "[C] Park\n\n[C] ActivateCameraView\n\n"
                         "\n>>> TCP stream gap: 16 bytes missing <<<\n\n"
                         "[A] ActivateCameraView\nStatus                    AllOK\n\n")

    def test_json_lines_of_a_live_capture_agree_with_its_text(self):
        decoding = Capture("-i", IF_CLIENT, "--network-info=off", "--color=never")
        lines = Capture("-i", IF_CLIENT, "--format=json")
        try:
            conversation()
        finally:
            decoded = decoding.stop()
            json_lines = lines.stop()
        self.assertEqual(decoded[0], 0, decoded[2])
        self.assertEqual(json_lines[0], 0, json_lines[2])
        self.assertEqual(decoded[1], EXPECTED)
        files = {}
        files["registry.json"] = REGISTRY_JSON
        for name, content in (("live.txt", decoded[1]), ("live.json", json_lines[1])):
            files[name] = os.path.join(self.dir, name)
            with open(files[name], "w", encoding="utf-8") as f:
                f.write(content)
        check = os.path.join(HERE, "..", "json", "check_json.py")
        checked = run(sys.executable, check, files["registry.json"], files["live.txt"], files["live.json"],
                      "--network-info=off", check=False)
        self.assertEqual(checked.returncode, 0, checked.stderr)
        for line in json_lines[1].splitlines():
            self.assertIn('"src":"%s:' % CLIENT_ADDR if '"to-server"' in line else '"src":"%s:700"' % SERVER_ADDR,
                          line)

    def test_the_any_interface_in_linux_cooked_form(self):
        decoding = Capture("-i", "any", "--network-info=off", "--color=never")
        self.assertIn("listening on any", decoding.first_line)
        try:
            conversation()
        finally:
            code, out, err = decoding.stop()
        self.assertEqual(code, 0, err)
        self.assertEqual(out, EXPECTED)

    def test_a_capture_file_that_cannot_be_written_fails(self):
        writing = Capture("-i", IF_CLIENT, "-w", "/dev/full")
        try:
            conversation()
        finally:
            code, _, err = writing.stop()
        self.assertEqual(code, 1)
        self.assertIn("/dev/full: writing failed: No space left on device", err)

    def test_z_gives_up_root_once_the_interface_and_the_file_are_open(self):
        import pwd
        try:
            nobody = pwd.getpwnam("nobody")
        except KeyError:
            self.skipTest("no user 'nobody' to run as")
        capture = os.path.join(self.dir, "as-nobody.pcap")  # in a directory only root may enter
        writing = Capture("-i", IF_CLIENT, "-Z", "nobody", "-w", capture)
        decoding = Capture("-i", IF_CLIENT, "-Z", "nobody", "--network-info=off", "--color=never")
        try:
            for proc in (writing.proc, decoding.proc):
                with open("/proc/%d/status" % proc.pid) as f:
                    status = f.read()
                ids = {line.split()[0]: line.split()[1:] for line in status.splitlines()
                       if line.startswith(("Uid:", "Gid:", "Groups:"))}
                self.assertEqual(ids["Uid:"], [str(nobody.pw_uid)] * 4, status)
                self.assertEqual(ids["Gid:"], [str(nobody.pw_gid)] * 4, status)
                self.assertNotIn("0", ids["Groups:"], status)
            conversation()
        finally:
            written = writing.stop()
            decoded = decoding.stop()
        self.assertEqual(written[0], 0, written[2])
        self.assertEqual(decoded[0], 0, decoded[2])
        self.assertEqual(decoded[1], EXPECTED)
        self.assertEqual(os.stat(capture).st_uid, 0, "the file was created before root was given up")
        self.assertEqual(self.decode(capture, "--network-info=off").stdout, EXPECTED)

    def test_z_with_an_unknown_user_fails(self):
        capture = Capture("-i", IF_CLIENT, "-Z", "kesto-no-such-user", "--network-info=off")
        code, out, err = capture.finish()
        self.assertEqual(code, 1)
        self.assertEqual(out, "")
        self.assertIn("kesto-analyzer: cannot run as user kesto-no-such-user: no such user\n", err)

    def test_a_capture_file_that_is_a_symbolic_link_is_not_followed(self):
        target = os.path.join(self.dir, "precious.txt")
        with open(target, "w") as f:
            f.write("precious\n")
        link = os.path.join(self.dir, "link.pcap")
        os.symlink(target, link)
        code, _, err = Capture("-i", IF_CLIENT, "-w", link).finish()
        self.assertEqual(code, 1)
        self.assertEqual(err, "kesto-analyzer: cannot create %s: Is a symbolic link, not followed\n" % link)
        with open(target) as f:
            self.assertEqual(f.read(), "precious\n")

    def interface_number(self):
        listing = run(*in_ns(NS_CLIENT, ANALYZER, "-D")).stdout
        for line in listing.splitlines():
            number, _, name = line.partition(" : ")
            if name.split(" ")[0] == IF_CLIENT:
                return number
        self.fail("no %s in:\n%s" % (IF_CLIENT, listing))

    def interactive(self, cwd, *args):
        home = os.path.join(cwd, "home")
        os.makedirs(os.path.join(home, ".config"), exist_ok=True)
        with open(os.path.join(home, ".config", "kesto-analyzer.ini"), "w") as f:
            f.write("[Settings]\nNetworkInfo=0\n")
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "TZ": "UTC",
               "NO_COLOR": "1", "TERM": "xterm"}
        return ptyrun.Session(in_ns(NS_CLIENT, ANALYZER) + list(args), cwd, env)

    def test_interactive_live_analysis_and_dump_then_analysis_of_the_dump(self):
        cwd = tempfile.mkdtemp(dir=self.dir)
        number = self.interface_number()
        panel_end = "X = Exit (and save Settings)\n\n"

        live = self.interactive(cwd, "/NICNR", number)
        try:
            live.expect("Please select : ")
            live.send("l")
            self.assertNotIn("Available Network Cards", live.expect("Listening for Kesto Communication...\n\n"))
            panel = live.expect(panel_end)
            self.assertIn("S = Sniffer                     [Capturing]\n", panel)
            self.assertIn("    Frames dropped by capture   [0]\n", panel)
            conversation()
            decoded = live.expect("[A] Park\nStatus                    AllOK\n")
            live.send("x")
            self.assertEqual(live.wait(), 0)
            self.assertEqual(decoded + live.text()[live.mark:].split("\nFrames dropped")[0], EXPECTED)
            self.assertIn("\nFrames dropped by capture : 0\n", live.text())
        finally:
            live.close()

        reference = os.path.join(self.dir, "reference.pcap")
        dump = self.interactive(cwd, "/NICNR", number)
        try:
            dump.expect("Please select : ")
            dump.send("D")
            dump.expect("Generating KestoAnalyzer.cap file...\nPress [X] to stop dumping\n\n")
            writing = Capture("-i", IF_CLIENT, "-w", reference)
            try:
                conversation()
            finally:
                self.assertEqual(writing.stop()[0], 0)
            frames = pcap_frames(reference)
            dump.expect("." * frames)
            dump.send("?m")  # ignored in this mode
            dump.send("X")
            self.assertEqual(dump.wait(), 0)
            self.assertNotIn("Detail Level", dump.text())
        finally:
            dump.close()
        self.assertEqual(pcap_frames(os.path.join(cwd, "KestoAnalyzer.cap")), frames)

        offline = self.interactive(cwd)
        try:
            offline.expect("Please select : ")
            offline.send("F")
            offline.expect(panel_end)
            offline.send("S")
            offline.expect(panel_end)
            offline.send("?")
            decoded = offline.expect("Kesto - Analyzer V")
            offline.send("X")
            self.assertEqual(offline.wait(), 0)
        finally:
            offline.close()
        self.assertEqual(decoded[:-len("\nKesto - Analyzer V")], EXPECTED)

    def test_interface_by_number_with_its_state_filter_count_and_summary(self):
        listing = run(*in_ns(NS_CLIENT, ANALYZER, "-D")).stdout
        line = [l for l in listing.splitlines() if l.partition(" : ")[2].split(" ")[0] == IF_CLIENT][0]
        self.assertTrue(line.endswith(" [Up, Running]"), line)
        number = self.interface_number()
        written = os.path.join(self.dir, "printed.pcapng")
        # By its number, with a capture filter, written while printed, and
        # the summary at SIGINT.
        both = Capture("-i", number, "--network-info=off", "--color=never", "--stats", "-w", written,
                       "--print", "--pcapng", "src", "host", SERVER_ADDR)
        self.assertIn("listening on " + IF_CLIENT, both.first_line)
        counted = Capture("-i", IF_CLIENT, "--network-info=off", "--color=never", "-c", "3")
        try:
            conversation()
            out_counted, _ = counted.proc.communicate(timeout=WAIT)  # -c ends it without a signal
        finally:
            code, out, err = both.stop()
            if counted.proc.poll() is None:
                counted.proc.kill()
                counted.proc.communicate()
        self.assertEqual(counted.proc.returncode, 0)
        self.assertEqual([l for l in out_counted.splitlines() if l.startswith("[")],
                         ["[C] Initialize", "[A] Initialize", "[S] SystemStatusChange -->"
                          "KV_SCC_InitializationStatusChanged"])
        self.assertEqual(code, 0, err)
        from_server = [l for l in EXPECTED.splitlines() if l.startswith("[") and not l.startswith("[C]")]
        self.assertEqual([l for l in out.splitlines() if l.startswith("[")], from_server)
        self.assertRegex(err, r"kesto-analyzer: [1-9]\d* frames received, 0 dropped by the capture\n")
        self.assertIn(" messages\n", err)
        self.assertIn("frames dropped by the capture: 0\n", err)
        with open(written, "rb") as f:
            self.assertEqual(f.read(4), b"\x0a\x0d\x0d\x0a")
        self.assertEqual(self.decode(written, "--network-info=off").stdout, out)

    def test_a_waiting_command_is_reported_by_the_clock_and_until_ends_the_run(self):
        # A server that takes the command and never answers; the client
        # waits in silence, so only the clock can tell that the command is
        # overdue.
        silent = quiet_server("c,_=s.accept(); c.recv(100); time.sleep(10)\n")
        until = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + 4))
        capture = Capture("-i", IF_CLIENT, "--network-info=off", "--color=never", "--frame-info",
                          "--answer-timeout=0.5", "--until=" + until)
        client = None
        try:
            self.assertEqual(silent.stdout.readline().strip(), "ready")
            client = subprocess.Popen(in_ns(NS_CLIENT, sys.executable, "-c", (
                "import socket,struct,sys,time\n"
                "c=socket.create_connection((sys.argv[1], 700))\n"
                "c.sendall(struct.pack('<iii', 12, 0, 7)); time.sleep(8)\n"), SERVER_ADDR))
            # Reported while the connection is silent, well before --until.
            seen, at = read_until(capture.proc.stdout.fileno(), lambda seen: b"<<<" in seen, 3)
            seen = seen.decode()
            self.assertIn(">>> Still no answer to Initialize of frame ", seen)
            self.assertIsNotNone(at)
            # --until ends the run by itself, while the client still waits.
            code, out, err = capture.finish()
            self.assertIsNone(client.poll())
        finally:
            for proc in (client, silent):
                if proc is not None and proc.poll() is None:
                    proc.kill()
                    proc.wait()
            silent.stdout.close()
            if capture.proc.poll() is None:
                capture.stop()
        self.assertEqual(code, 0, err)
        self.assertEqual([l for l in (seen + out).splitlines() if l.startswith(("[", ">>>"))],
                         ["[C] Initialize", ">>> Still no answer to Initialize of frame 4 <<<",
                          ">>> No answer to Initialize of frame 4 before the end <<<"])

    def test_stats_interval_rows_are_written_live_as_their_intervals_close(self):
        capture = Capture("-i", IF_CLIENT, "--network-info=off", "--color=never", "--stats-interval=0.5",
                          "--answer-timeout=0.1")
        try:
            conversation()
            # The rows come while the capture still runs: the clock closes
            # the intervals of a quiet connection.
            seen, _ = read_until(capture.proc.stderr.fileno(), lambda seen: seen.count(b"\n") >= 3, 5)
            self.assertIsNone(capture.proc.poll())
        finally:
            code, _, err = capture.stop()
        rows = seen.decode().splitlines()
        self.assertEqual(code, 0, err)
        self.assertTrue(rows and rows[0].startswith("per interval of 0.500000 s from "), rows)
        self.assertTrue(rows[1].split()[:3] == ["start", "s", "end"], rows)
        messages = int(rows[2].split()[2])
        self.assertGreater(messages, 0, rows)
        # Then the total, once, at the end.
        self.assertEqual(err.count("total:\n"), 1, err)

    def test_pipelining_clients_over_lossy_kernel_tcp_pair_as_the_server_answered(self):
        # Five clients send bursts of 2 to 5 GetTrackerStatus without
        # waiting; the server answers each command in order, its answer's
        # value the command's number on its connection (the ground truth).
        # Client and server are joined through a router whose way to the
        # server is a token bucket with a short queue: the bursts of the five
        # clients overflow it, so commands the capture (on the client's link)
        # saw are dropped after it and sent again by the kernel; the server's
        # way back is one too. Segments merge and split as they will.
        rc, rr, rs = TAG + "-rc", TAG + "-rr", TAG + "-rs"
        a, ar, br, b = TAG + "a", TAG + "ar", TAG + "br", TAG + "b"
        client_addr, server_addr = "10.71.1.1", "10.71.2.1"
        try:
            for ns in (rc, rr, rs):
                run("ip", "netns", "add", ns)
                run("ip", "-n", ns, "link", "set", "lo", "up")
            run("ip", "link", "add", a, "netns", rc, "type", "veth", "peer", "name", ar, "netns", rr)
            run("ip", "link", "add", br, "netns", rr, "type", "veth", "peer", "name", b, "netns", rs)
            for ns, iface, addr in ((rc, a, client_addr), (rr, ar, "10.71.1.2"), (rr, br, "10.71.2.2"),
                                    (rs, b, server_addr)):
                run("ip", "-n", ns, "link", "set", iface, "mtu", "1500", "up")
                run("ip", "-n", ns, "addr", "add", addr + "/24", "dev", iface)
                run(*in_ns(ns, sys.executable, PEER, "no-offload", iface))
            run("ip", "-n", rc, "route", "add", "default", "via", "10.71.1.2")
            run("ip", "-n", rs, "route", "add", "default", "via", "10.71.2.2")
            run(*in_ns(rr, "sysctl", "-q", "-w", "net.ipv4.ip_forward=1"))
            for ns, iface in ((rr, br), (rs, b)):
                added = subprocess.run(in_ns(ns, "tc", "qdisc", "add", "dev", iface, "root", "tbf", "rate", "1mbit",
                                             "burst", "300", "limit", "200"), capture_output=True, text=True)
                if added.returncode != 0:
                    self.skipTest("tc tbf is not available: " + added.stderr.strip())
            self.pipelined_over(rc, a, rs, server_addr, lambda: sum(
                int(n) for n in re.findall(r"dropped (\d+)", run(*in_ns(rr, "tc", "-s", "qdisc", "show", "dev",
                                                                         br)).stdout)))
        finally:
            for ns in (rc, rr, rs):
                subprocess.run(["ip", "netns", "del", ns], capture_output=True)

    def pipelined_over(self, client_ns, client_iface, server_ns, server_addr, dropped_after_capture):
        path = os.path.join(self.dir, "pipelined.pcap")
        server = subprocess.Popen(in_ns(server_ns, sys.executable, "-c", (
            "import socket,struct,sys,threading\n"
            "def serve(c):\n"
            "  n=0; data=b''\n"
            "  while True:\n"
            "    chunk=c.recv(65536)\n"
            "    if not chunk: break\n"
            "    data+=chunk\n"
            "    while len(data)>=12:\n"
            "      c.sendall(struct.pack('<iiiii', 20, 0, 2, 0, n)); n+=1; data=data[12:]\n"
            "  c.close()\n"
            "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
            "s.bind((sys.argv[1], 700)); s.listen(8); print('ready', flush=True)\n"
            "ts=[]\n"
            "for i in range(5):\n"
            "  c,_=s.accept(); c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)\n"
            "  t=threading.Thread(target=serve, args=(c,)); t.start(); ts.append(t)\n"
            "for t in ts: t.join()\n"), server_addr), stdout=subprocess.PIPE, text=True)
        capture = subprocess.Popen(in_ns(client_ns, ANALYZER, "-i", client_iface, "-w", path),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        capture.stderr.readline()  # listening
        try:
            self.assertEqual(server.stdout.readline().strip(), "ready")
            client = run(*in_ns(client_ns, sys.executable, "-c", (
                "import random,socket,struct,sys,threading,time\n"
                "sent=[0]*5\n"
                "def talk(k):\n"
                "  r=random.Random(k)\n"
                "  c=socket.create_connection((sys.argv[1], 700)); c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)\n"
                "  for b in range(60):\n"
                "    burst=r.randint(2, 5)\n"
                "    for i in range(burst): c.sendall(struct.pack('<iii', 12, 0, 2))\n"
                "    got=b''\n"
                "    while len(got)<20*burst: got+=c.recv(65536)\n"
                "    sent[k]+=burst\n"
                "    time.sleep(r.random()*0.004)\n"
                "  c.close()\n"
                "ts=[threading.Thread(target=talk, args=(k,)) for k in range(5)]\n"
                "[t.start() for t in ts]; [t.join() for t in ts]\n"
                "print(sum(sent))\n"), server_addr), check=False)
            self.assertEqual(client.returncode, 0, client.stderr)
            self.assertEqual(server.wait(timeout=WAIT), 0)
            time.sleep(0.3)  # the last segments reach the capture
            # Segments dropped after the capture saw them: the kernel sent them again.
            self.assertGreater(dropped_after_capture(), 0)
        finally:
            capture.send_signal(signal.SIGINT)
            _, err = capture.communicate(timeout=WAIT)
            code = capture.returncode
            if server.poll() is None:
                server.kill()
                server.wait()
            server.stdout.close()
        self.assertEqual(code, 0, err)
        sent = int(client.stdout)
        decoded = self.decode(path, "--format=json", "--stats")
        self.assertEqual(decoded.returncode, 0, decoded.stderr)
        # Per connection: the k-th command is answered by the k-th answer,
        # whose value is k (two messages in one frame share its number).
        streams = {}
        for line in decoded.stdout.splitlines():
            j = json.loads(line)
            if j.get("tag") not in ("C", "A"):
                continue
            seen = streams.setdefault(j["stream"], {"C": [], "A": [], "response": [], "request": [], "value": []})
            seen[j["tag"]].append(j["frame"])
            if j["tag"] == "C":
                seen["response"].append(j.get("response_frame"))
            else:
                seen["request"].append(j.get("request_frame"))
                seen["value"].append(j["fields"]["Trackerstatus"]["value"])
        self.assertEqual(len(streams), 5)
        for stream, seen in streams.items():
            self.assertEqual(seen["value"], list(range(len(seen["A"]))), stream)
            self.assertEqual(seen["response"], seen["A"], stream)
            self.assertEqual(seen["request"], seen["C"], stream)
        self.assertEqual(sum(len(seen["C"]) for seen in streams.values()), sent)
        self.assertIn('"answers_without_command":0,', decoded.stderr)
        self.assertIn('"unanswered":[]', decoded.stderr)

    def test_the_overdue_report_comes_on_time_while_other_traffic_flows(self):
        # Another connection sends a command every 400 ms; the command that
        # matters is sent 50 ms after one of them and never answered. Its
        # report is due 500 ms later, between two frames of the other
        # connection: the program wakes for it, it does not wait for a frame.
        silent = quiet_server("a,_=s.accept(); b,_=s.accept(); time.sleep(6)\n", backlog=2)
        capture = Capture("-i", IF_CLIENT, "--network-info=off", "--color=never", "--frame-info",
                          "--answer-timeout=0.5")
        client = None
        try:
            self.assertEqual(silent.stdout.readline().strip(), "ready")
            client = subprocess.Popen(in_ns(NS_CLIENT, sys.executable, "-c", (
                "import socket,struct,sys,time\n"
                "busy=socket.create_connection((sys.argv[1], 700))\n"
                "quiet=socket.create_connection((sys.argv[1], 700))\n"
                "time.sleep(0.3)\n"
                "for i in range(8):\n"
                "  busy.sendall(struct.pack('<iii', 12, 0, 6)); time.sleep(0.05)\n"
                "  if i == 2:\n"
                "    quiet.sendall(struct.pack('<iii', 12, 0, 7)); print(repr(time.time()), flush=True)\n"
                "  time.sleep(0.35)\n"), SERVER_ADDR), stdout=subprocess.PIPE, text=True)
            sent = float(client.stdout.readline())
            seen, at = read_until(capture.proc.stdout.fileno(),
                                  lambda seen: b">>> Still no answer to Initialize" in seen, 3)
            self.assertIsNotNone(at, seen.decode())
            # Within a few milliseconds of the timeout; a report that waited
            # for the next frame would come 250 ms late.
            self.assertLess(at - (sent + 0.5), 0.1)
            client.wait(timeout=WAIT)
            capture.stop()
        finally:
            for proc in (client, silent):
                if proc is not None and proc.poll() is None:
                    proc.kill()
                    proc.wait()
            silent.stdout.close()
            if client is not None:
                client.stdout.close()
            if capture.proc.poll() is None:
                capture.stop()

    def test_a_reset_inside_a_message_is_labelled_alike_live_and_from_the_written_file(self):
        # A client sends half a command and aborts its connection (a RST);
        # the capture stops well within the 2 s a closed connection is kept.
        written = os.path.join(self.dir, "reset.pcap")
        server = quiet_server("c,_=s.accept(); c.recv(100); time.sleep(3)\n")
        capture = Capture("-i", IF_CLIENT, "--network-info=off", "--color=never", "--conversation",
                          "-w", written, "--print")
        try:
            self.assertEqual(server.stdout.readline().strip(), "ready")
            run(*in_ns(NS_CLIENT, sys.executable, "-c", (
                "import socket,struct,sys,time\n"
                "c=socket.create_connection((sys.argv[1], 700))\n"
                "c.sendall(struct.pack('<iii', 12, 0, 7)[:6]); time.sleep(0.3)\n"
                "c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0)); c.close()\n"),
                SERVER_ADDR))
            time.sleep(0.5)
        finally:
            code, out, err = capture.stop()
            if server.poll() is None:
                server.kill()
            server.wait()
            server.stdout.close()
        self.assertEqual(code, 0, err)
        self.assertIn("\n>>> Connection closed inside a message: 6 of 12 bytes <<<\n", out)
        self.assertRegex(out, r">>> Connection reset by the client: stream 0, %s:\d+ > %s:700 <<<" %
                         (re.escape(CLIENT_ADDR), re.escape(SERVER_ADDR)))
        self.assertEqual(self.decode(written, "--network-info=off", "--conversation").stdout, out)

    def test_capture_without_permission_gives_the_hint(self):
        if shutil.which("setpriv") is None:
            self.skipTest("setpriv (util-linux) is missing")
        r = run(*in_ns(NS_CLIENT, "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                       "--inh-caps=-all", ANALYZER, "-i", IF_CLIENT), check=False)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, "")
        lines = r.stderr.splitlines()
        self.assertEqual(len(lines), 2, r.stderr)
        self.assertTrue(lines[0].startswith("kesto-analyzer: cannot open %s: " % IF_CLIENT), lines[0])
        self.assertIn("capturing needs root, or the capabilities on the program: setcap "
                      "cap_net_raw,cap_net_admin=eip ", lines[1])


if __name__ == "__main__":
    if SKIP is not None:
        print("SKIPPED:", SKIP)
        sys.exit(77)
    unittest.main(verbosity=2)
