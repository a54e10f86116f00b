"""The interactive program under a pseudo-terminal: the mode menu, start-up
failures, analysis of the capture file, the single keys and the settings
panel, the log file, the profile and the terminal's mode.

Every run has its own working directory, HOME and XDG_CONFIG_HOME in a
temporary directory. Environment: KESTO_ANALYZER, KESTO_MAKE_SAMPLE,
KESTO_FAKE_INTERFACES_LIB.
"""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import unittest

import ptyrun

ANALYZER = os.environ.get("KESTO_ANALYZER", "kesto-analyzer")
MAKE_SAMPLE = os.environ.get("KESTO_MAKE_SAMPLE", "kesto-make-sample")
FAKE_INTERFACES = os.environ.get("KESTO_FAKE_INTERFACES_LIB", "")

BANNER = "\nKesto - Analyzer V 2.1.15\n(C) Kesto, 2024\nFor internal use only\n\n"
MENU = BANNER + "\n[L]ife  \n[D]ump  \n[F]rom Dump \n[Q]uit\nPlease select : "
PANEL_END = "X = Exit (and save Settings)\n\n"
OUT_OF_RANGE = "\nInterface number out of range.\n"
NETWORK_LINE = re.compile(r"^\d\d:\d\d:\d\d\.\d{6} Len:\d+ Bytes$", re.M)


def panel(log="Screen", detail="LOW", measurements="TRUE", reflector="TRUE", network="ON", suspend="Yes"):
    return (BANNER
            + "L = Log to                      [%s]\n" % log
            + "D = Detail Level                [%s]\n" % detail
            + "M = Show Measurements           [%s]\n" % measurements
            + "P = Show Reflector Position     [%s]\n" % reflector
            + "N = NetworkInfo                 [%s]\n" % network
            + "S = Suspend Display             [%s]\n" % suspend
            + "C = Clear Screen\n"
            + PANEL_END)


class Case(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kesto-pty-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.cwd = os.path.join(self.root, "work")
        self.home = os.path.join(self.root, "home")
        self.config = os.path.join(self.root, "config")
        for d in (self.cwd, self.home):
            os.makedirs(d)
        self.profile = os.path.join(self.config, "kesto-analyzer.ini")
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home,
                    "XDG_CONFIG_HOME": self.config, "TZ": "UTC", "NO_COLOR": "1", "TERM": "xterm",
                    "ASAN_OPTIONS": "verify_asan_link_order=0"}
        self.capture = os.path.join(self.cwd, "KestoAnalyzer.cap")

    def start(self, *args, interfaces=None, env=None):
        extra = dict(env or {})
        if interfaces is not None:
            extra["LD_PRELOAD"] = FAKE_INTERFACES
            extra["KESTO_FAKE_INTERFACES"] = interfaces
        session = ptyrun.Session([ANALYZER] + list(args), self.cwd, self.env, extra)
        self.addCleanup(session.close)
        return session

    def write_sample(self, path=None):
        subprocess.run([MAKE_SAMPLE, path or self.capture], check=True)

    def write_profile(self, text):
        os.makedirs(self.config, exist_ok=True)
        with open(self.profile, "w") as f:
            f.write(text)

    def decoded(self, *options, capture=None):
        """What -r prints for the capture file with these display options."""
        return subprocess.run([ANALYZER, "-r", capture or self.capture, "--color=never"] + list(options),
                              check=True, capture_output=True, text=True,
                              env=dict(self.env, TZ="UTC")).stdout

    def from_dump(self, session):
        """Chooses F at the menu; returns the first panel."""
        session.expect("Please select : ")
        session.send("F")
        return session.expect(PANEL_END)

    def analyse(self, session):
        """Resumes with S, then returns the text decoded before the next panel."""
        session.send("S")
        session.expect(PANEL_END)
        session.send("?")
        text = session.expect(PANEL_END)
        end = panel(suspend="No")
        self.assertTrue(text.endswith(end), text)
        return text[:-len(end)]

    def exit_with_x(self, session):
        session.send("X")
        self.assertEqual(session.wait(), 0, session.text())


class Menu(Case):
    def test_other_keys_redraw_the_menu_and_lower_case_keys_work(self):
        self.write_sample()
        for key in ("F", "f"):
            with self.subTest(key=key):
                s = self.start()
                self.assertEqual(s.expect("Please select : "), MENU)
                # An arrow key's escape sequence is no Esc: the menu comes again, once.
                for other in ("z", "\r", "\n", "7", "\x1b[A", "\x1bOB"):
                    s.send(other)
                    self.assertEqual(s.expect("Please select : "), MENU)
                s.send(key)
                self.assertEqual(s.expect(PANEL_END), panel())
                self.exit_with_x(s)

    def test_quit_keys_end_the_program_cleanly(self):
        for key in ("q", "Q", "x", "X", "\x1b"):
            with self.subTest(key=key):
                s = self.start()
                self.assertEqual(s.expect("Please select : "), MENU)
                self.assertEqual(ptyrun.key_mode(s.mode()), (False, False))
                s.send(key)
                self.assertEqual(s.wait(), 0, s.text())
                # The menu once, then a line end for the shell's prompt.
                self.assertEqual(s.text(), MENU + "\n")
                self.assertEqual(s.mode(), s.initial_mode)
                self.assertFalse(os.path.exists(self.profile))
                self.assertEqual(os.listdir(self.cwd), [])

    def test_live_and_dump_keys_lead_to_the_interface_list(self):
        for key in ("L", "l", "D", "d"):
            with self.subTest(key=key):
                s = self.start(interfaces="kesto-test0|Kesto test card,kesto-test1")
                s.expect("Please select : ")
                s.send(key)
                self.assertEqual(s.expect("(1-2):"),
                                 "\n\nAvailable Network Cards : \n1 : Kesto test card\n2 : kesto-test1\n"
                                 "Enter the interface number (1-2):")
                canonical, echo = ptyrun.key_mode(s.mode())
                self.assertTrue(canonical and echo, "the number is typed in the terminal's own mode")
                s.send("3\n")
                s.expect(OUT_OF_RANGE)
                self.assertEqual(s.wait(), 255)


class StartupFailures(Case):
    def test_failures_end_with_message_and_exit_code(self):
        two = "kesto-test0|Kesto test card,kesto-test1"
        cases = [
            # name, args, interfaces, extra env, menu key, typed, message, exit code, list shown
            ("no capture file", [], None, {}, "F", None, "\nUnable to open the file\n", 255, False),
            ("capture file not pcap", [], None, {}, "F", None, "\nUnable to open the file\n", 255, False),
            ("list fails", [], two, {"KESTO_FAKE_FINDALLDEVS_ERROR": "fake failure"}, "L", None,
             "Error in pcap_findalldevs: fake failure\n", 1, False),
            ("no interfaces", [], "", {}, "L", None,
             "\nNo interfaces found! Make sure WinPcap is installed.\n", 255, True),
            ("typed 0", [], two, {}, "L", "0\n", OUT_OF_RANGE, 255, True),
            ("typed too large", [], two, {}, "D", "3\n", OUT_OF_RANGE, 255, True),
            ("typed text", [], two, {}, "L", "abc\n", OUT_OF_RANGE, 255, True),
            ("blank lines passed over", [], two, {}, "L", "\n \n-1\n", OUT_OF_RANGE, 255, True),
            ("/NICNR too large", ["/NICNR", "3"], two, {}, "L", None, OUT_OF_RANGE, 255, False),
            ("/NICNR negative", ["/NICNR", "-1"], two, {}, "L", None, OUT_OF_RANGE, 255, False),
            ("/NICNR last", ["/NICNR"], two, {}, "L", None, OUT_OF_RANGE, 255, False),
            ("/NICNR last wins", ["/NICNR", "1", "/NICNR7", "9"], two, {}, "D", None, OUT_OF_RANGE, 255, False),
            ("/NICNR, no interfaces", ["/NICNR", "1"], "", {}, "L", None, OUT_OF_RANGE, 255, False),
            ("/NICNR 0 is no choice", ["/NICNR", "0"], two, {}, "L", "5\n", OUT_OF_RANGE, 255, True),
            ("/NICNR text is no choice", ["/NICNR", "abc"], two, {}, "L", "5\n", OUT_OF_RANGE, 255, True),
            ("adapter cannot be opened", [], "kesto-no-such-card0", {}, "L", "1\n",
             "\nUnable to open the adapter\n", 255, True),
            ("adapter cannot be opened, dump", ["/NICNR", "+1"], "kesto-no-such-card0", {}, "D", None,
             "\nUnable to open the adapter\n", 255, False),
        ]
        for name, args, interfaces, env, key, typed, message, code, listed in cases:
            with self.subTest(name):
                if os.path.exists(self.capture):
                    os.unlink(self.capture)
                if name == "capture file not pcap":
                    with open(self.capture, "w") as f:
                        f.write("not a capture file\n" * 10)
                s = self.start(*args, interfaces=interfaces, env=env)
                s.expect("Please select : ")
                s.send(key)
                if typed is not None:
                    s.expect(":")
                    s.send(typed)
                s.expect(message)
                self.assertEqual(s.wait(), code, s.text())
                self.assertEqual("Available Network Cards" in s.text(), listed)
                self.assertFalse(os.path.exists(self.profile))


class FromDump(Case):
    def test_nothing_is_decoded_until_s(self):
        self.write_sample()
        s = self.start()
        self.assertEqual(self.from_dump(s), panel(suspend="Yes"))
        s.send("?")
        self.assertEqual(s.expect(PANEL_END), panel(suspend="Yes"))
        s.send("s")
        self.assertEqual(s.expect(PANEL_END), panel(suspend="No"))
        s.send("?")
        self.assertEqual(s.expect(PANEL_END), self.decoded() + panel(suspend="No"))
        # Suspending again after the end of the file, and resuming, adds nothing.
        s.send("S")
        s.expect(PANEL_END)
        s.send("S")
        s.send("?")
        s.expect(PANEL_END)
        self.assertEqual(s.expect(PANEL_END), panel(suspend="No"))
        self.exit_with_x(s)

    def test_dump_file_option_names_the_file_to_decode(self):
        other = os.path.join(self.root, "other dir")
        os.mkdir(other)
        path = os.path.join(other, "session.pcap")
        self.write_sample(path)
        for args in (["--dump-file=" + path], ["--dump-file", path], ["/NICNR", "1", "--dump-file=" + path],
                     ["--dump-file=" + os.path.join(self.root, "first.pcap"), "--dump-file=" + path]):
            with self.subTest(args=args):
                s = self.start(*args)
                self.assertEqual(self.from_dump(s), panel(suspend="Yes"))
                self.assertEqual(self.analyse(s), self.decoded(capture=path))
                self.exit_with_x(s)
                self.assertEqual(os.listdir(self.cwd), [], "no KestoAnalyzer.cap was read or made")

    def test_dump_file_that_cannot_be_opened_is_a_clear_error(self):
        missing = os.path.join(self.root, "no-such.pcap")
        not_pcap = os.path.join(self.root, "notes.txt")
        with open(not_pcap, "w") as f:
            f.write("not a capture file\n" * 10)
        cases = [
            (missing, "kesto-analyzer: cannot open %s: No such file or directory\n" % missing),
            (not_pcap, "kesto-analyzer: cannot open %s: " % not_pcap),
            (self.root, "kesto-analyzer: cannot open %s: " % self.root),
        ]
        for path, sentence in cases:
            with self.subTest(path=path):
                s = self.start("--dump-file=" + path)
                s.expect("Please select : ")
                s.send("F")
                s.expect("\nUnable to open the file\n")
                self.assertEqual(s.wait(), 255, s.text())
                tail = s.text()[s.text().index("Unable to open the file\n") + len("Unable to open the file\n"):]
                self.assertTrue(tail.startswith(sentence), tail)
                self.assertEqual(tail.count("\n"), 1, "one sentence: " + tail)
                self.assertEqual(s.mode(), s.initial_mode)

    def test_dump_file_option_that_cannot_be_used_is_a_usage_error(self):
        cases = [
            (["--dump-file=-"], 'kesto-analyzer: --dump-file needs the name of a file, not "-"; see --help\n'),
            (["--dump-file="], "kesto-analyzer: --dump-file needs a value, not an empty one; see --help\n"),
            (["--dump-file"], "kesto-analyzer: --dump-file needs a value; see --help\n"),
            (["--dump-file=x.pcap", "-r", "x.pcap"],
             "kesto-analyzer: --dump-file names the file of the interactive program (its F and D modes) and goes "
             "only with /NICNR and /Port800Sniff; see --help\n"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = subprocess.run([ANALYZER] + args, cwd=self.cwd, env=self.env, capture_output=True, text=True,
                                   stdin=subprocess.DEVNULL)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (2, "", message))

    def test_port800_option_is_not_read(self):
        self.write_sample()
        s = self.start("/Port800Sniff")
        self.from_dump(s)
        self.assertNotIn("CAUTION", s.text())
        self.exit_with_x(s)


class Keys(Case):
    def test_detail_level_key(self):
        cases = [
            (None, ["LOW", "HIGH", "LOW", "HIGH"]),
            ("[Settings]\nDetailLevel=3\n", ["MAX", "LOW", "HIGH"]),
            ("[Settings]\nDetailLevel=7\n", ["", "LOW"]),
        ]
        for profile, levels in cases:
            with self.subTest(profile=profile):
                if profile is None:
                    if os.path.exists(self.profile):
                        os.unlink(self.profile)
                else:
                    self.write_profile(profile)
                self.write_sample()
                s = self.start()
                self.assertEqual(self.from_dump(s), panel(detail=levels[0]))
                for level in levels[1:]:
                    s.send("d")
                    self.assertEqual(s.expect(PANEL_END), panel(detail=level))
                s.signal(signal.SIGTERM)  # leaves the profile as it was for the next case
                s.wait()

    def test_display_keys_change_panel_and_output_alike(self):
        self.write_sample()
        cases = [
            ("M", {"measurements": "FALSE"}, ["--measurements=off"]),
            ("p", {"reflector": "FALSE"}, ["--reflector-pos=off"]),
            ("N", {"network": "OFF"}, ["--network-info=off"]),
            ("D", {"detail": "HIGH"}, ["--detail=high"]),
            ("MPN", {"measurements": "FALSE", "reflector": "FALSE", "network": "OFF"},
             ["--measurements=off", "--reflector-pos=off", "--network-info=off"]),
            ("MM", {}, []),
        ]
        for keys, changed, options in cases:
            with self.subTest(keys=keys):
                if os.path.exists(self.profile):
                    os.unlink(self.profile)
                s = self.start()
                self.from_dump(s)
                for key in keys:
                    s.send(key)
                    s.expect(PANEL_END)
                s.send("S")
                self.assertEqual(s.expect(PANEL_END), panel(suspend="No", **changed))
                s.send("?")
                self.assertEqual(s.expect(PANEL_END), self.decoded(*options) + panel(suspend="No", **changed))
                self.exit_with_x(s)
        self.assertNotEqual(self.decoded("--measurements=off"), self.decoded())

    def test_other_keys_are_ignored_and_c_clears(self):
        self.write_sample()
        s = self.start()
        self.from_dump(s)
        s.send("zq1 ")
        s.send("?")
        self.assertEqual(s.expect(PANEL_END), panel())
        before = len(s.raw)
        s.send("c")
        self.assertEqual(s.expect(PANEL_END), panel())
        self.assertIn(b"\x1b[H\x1b[2J", s.raw[before:])
        self.exit_with_x(s)


class LogFile(Case):
    def log(self):
        with open(os.path.join(self.cwd, "KestoAnalyzer.log"), "rb") as f:
            return f.read()

    def test_l_twice_and_a_third_time(self):
        self.write_sample()
        s = self.start()
        self.from_dump(s)
        s.send("L")
        self.assertEqual(s.expect(PANEL_END),
                         "\nLogging to file : KestoAnalyzer.log\n\n" + panel(log="KestoAnalyzer.log file"))
        s.send("L")
        self.assertEqual(s.expect(PANEL_END), "\nLogfile : KestoAnalyzer.log ready\n" + panel())
        self.assertEqual(self.log(), b"")

        s.send("L")
        s.expect(PANEL_END)
        s.send("S")
        s.expect(PANEL_END)
        s.send("?")
        console = s.expect(PANEL_END)[:-len(panel(log="KestoAnalyzer.log file", suspend="No"))]
        # On the console only progress dots, one per frame with network lines, 41 to a line.
        frames = len(NETWORK_LINE.findall(self.decoded()))
        self.assertGreater(frames, 0)
        self.assertEqual(console, "".join("." + "\n" * ((i + 1) % 41 == 0) for i in range(frames)))
        s.send("L")
        self.assertEqual(s.expect(PANEL_END), "\nLogfile : KestoAnalyzer.log ready\n" + panel(suspend="No"))
        self.assertEqual(self.log(), self.decoded().replace("\n", "\r\n").encode())

        s.send("L")
        s.expect(PANEL_END)
        self.assertEqual(self.log(), b"")
        self.exit_with_x(s)
        self.assertEqual(self.log(), b"")

    def test_log_switched_on_after_the_end_of_the_file_says_it_stays_empty(self):
        self.write_sample()
        s = self.start()
        self.from_dump(s)
        self.assertEqual(self.analyse(s), self.decoded())
        s.send("L")
        self.assertEqual(s.expect(PANEL_END),
                         "\nLogging to file : KestoAnalyzer.log\n\n"
                         "Log started now, after the end of the capture file: it stays empty\n\n"
                         + panel(log="KestoAnalyzer.log file", suspend="No"))
        s.send("L")
        self.assertEqual(s.expect(PANEL_END), "\nLogfile : KestoAnalyzer.log ready\n" + panel(suspend="No"))
        self.assertEqual(self.log(), b"")
        # Suspended again, the file is still at its end: the same words.
        s.send("S")
        s.expect(PANEL_END)
        s.send("L")
        self.assertIn("Log started now, after the end of the capture file", s.expect(PANEL_END))
        self.exit_with_x(s)
        self.assertEqual(self.log(), b"")

    def test_log_file_that_cannot_be_created_keeps_the_text_on_the_screen(self):
        os.mkdir(os.path.join(self.cwd, "KestoAnalyzer.log"))
        self.write_sample()
        s = self.start()
        self.from_dump(s)
        s.send("L")
        self.assertEqual(s.expect(PANEL_END),
                         "\nUnable to create KestoAnalyzer.log : Is a directory\nLogging stays on the screen\n"
                         + panel())
        self.assertEqual(self.analyse(s), self.decoded())
        s.send("X")
        self.assertEqual(s.wait(), 1, "a log file asked for and not written is a failed run")

    def test_log_file_that_is_a_symbolic_link_is_not_followed(self):
        target = os.path.join(self.root, "other-file")
        with open(target, "w") as f:
            f.write("precious\n")
        for link_to in (target, os.path.join(self.root, "would-be-created")):
            with self.subTest(link_to=link_to):
                log = os.path.join(self.cwd, "KestoAnalyzer.log")
                if os.path.lexists(log):
                    os.unlink(log)
                os.symlink(link_to, log)
                self.write_sample()
                s = self.start()
                self.from_dump(s)
                s.send("L")
                self.assertEqual(s.expect(PANEL_END),
                                 "\nUnable to create KestoAnalyzer.log : Is a symbolic link, not followed\n"
                                 "Logging stays on the screen\n" + panel())
                self.assertEqual(self.analyse(s), self.decoded())
                s.send("X")
                self.assertEqual(s.wait(), 1)
        with open(target) as f:
            self.assertEqual(f.read(), "precious\n")
        self.assertFalse(os.path.exists(os.path.join(self.root, "would-be-created")))

    def test_log_file_that_cannot_be_written_is_reported(self):
        # A file size limit makes the writes fail (SIGXFSZ ignored: EFBIG).
        self.write_sample()
        s = ptyrun.Session(["/bin/sh", "-c", 'trap "" XFSZ; ulimit -f 1; exec "$0" "$@"', ANALYZER],
                           self.cwd, self.env)
        self.addCleanup(s.close)
        self.from_dump(s)
        s.send("L")
        s.expect(PANEL_END)
        s.send("S")
        s.expect(PANEL_END)
        s.send("?")
        s.expect(PANEL_END)
        s.send("L")
        self.assertEqual(s.expect(PANEL_END),
                         "\nLogfile : KestoAnalyzer.log incomplete, writing failed: File too large\n"
                         + panel(suspend="No"))
        s.send("X")
        self.assertEqual(s.wait(), 1, s.text())


@unittest.skipIf(os.geteuid() != 0, "opening an interface for the dump needs root")
class DumpFile(Case):
    """Dump mode on the loopback interface (the interface list is faked to
    hold only "lo")."""

    def test_dump_file_that_is_a_symbolic_link_is_not_followed(self):
        target = os.path.join(self.root, "other-file")
        with open(target, "w") as f:
            f.write("precious\n")
        os.symlink(target, self.capture)
        s = self.start("/NICNR", "1", interfaces="lo")
        s.expect("Please select : ")
        s.send("D")
        s.expect("Error opening dump file\n")
        self.assertEqual(s.wait(), 255, s.text())
        self.assertIn("kesto-analyzer: KestoAnalyzer.cap: Is a symbolic link, not followed\n", s.text())
        with open(target) as f:
            self.assertEqual(f.read(), "precious\n")

    def dump_traffic(self, session, frames=20):
        """Traffic to port 700 on the loopback interface; waits for its dots."""
        import socket
        server = socket.socket()
        self.addCleanup(server.close)
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        address = "127.77.%d.%d" % (os.getpid() % 250, 1 + os.getpid() // 250 % 250)
        server.bind((address, 700))
        server.listen(1)
        client = socket.create_connection((address, 700))
        peer, _ = server.accept()
        for _ in range(frames):
            client.sendall(b"x" * 500)
            peer.recv(65536)
        client.close()
        peer.close()
        session.expect("." * frames)

    def test_dump_file_option_names_the_file_written_and_read_back(self):
        path = os.path.join(self.root, "session.pcap")
        s = self.start("/NICNR", "1", "--dump-file=" + path, interfaces="lo")
        s.expect("Please select : ")
        s.send("D")
        s.expect("\n\nGenerating %s file...\nPress [X] to stop dumping\n\n" % path)
        self.dump_traffic(s)
        s.send("X")
        self.assertEqual(s.wait(), 0, s.text())
        self.assertEqual(os.listdir(self.cwd), [])
        # A pcap file, as tcpdump reads it, with the frames of the payloads.
        r = subprocess.run(["tcpdump", "-nn", "-r", path, "tcp port 700 and greater 500"], capture_output=True,
                           text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertGreaterEqual(len(r.stdout.splitlines()), 20, r.stdout)

    def test_dump_file_option_is_not_written_through_a_symbolic_link(self):
        target = os.path.join(self.root, "other-file")
        with open(target, "w") as f:
            f.write("precious\n")
        path = os.path.join(self.root, "session.pcap")
        os.symlink(target, path)
        s = self.start("/NICNR", "1", "--dump-file", path, interfaces="lo")
        s.expect("Please select : ")
        s.send("D")
        s.expect("Error opening dump file\n")
        self.assertEqual(s.wait(), 255, s.text())
        self.assertIn("kesto-analyzer: %s: Is a symbolic link, not followed\n" % path, s.text())
        with open(target) as f:
            self.assertEqual(f.read(), "precious\n")

    def test_dump_file_that_cannot_be_written_is_reported(self):
        s = ptyrun.Session(["/bin/sh", "-c", 'trap "" XFSZ; ulimit -f 1; exec "$0" "$@"', ANALYZER, "/NICNR", "1"],
                           self.cwd, self.env, {"LD_PRELOAD": FAKE_INTERFACES, "KESTO_FAKE_INTERFACES": "lo"})
        self.addCleanup(s.close)
        s.expect("Please select : ")
        s.send("D")
        s.expect("Press [X] to stop dumping\n\n")
        # Traffic to port 700 on the loopback interface, more than the limit.
        self.dump_traffic(s)
        s.send("X")
        self.assertEqual(s.wait(), 1, s.text())
        self.assertIn("Error writing KestoAnalyzer.cap : File too large\n", s.text())


class Profile(Case):
    def test_x_saves_the_switches_and_the_next_start_shows_them(self):
        self.write_profile("; kept\n[Other]\nName=value\n\n[settings]\nDetailLevel=2\nColour=blue\n")
        self.write_sample()
        s = self.start()
        self.assertEqual(self.from_dump(s), panel(detail="HIGH"))
        for key in "MN":
            s.send(key)
            s.expect(PANEL_END)
        self.exit_with_x(s)
        with open(self.profile) as f:
            self.assertEqual(f.read(), "; kept\n[Other]\nName=value\n\n[settings]\nDetailLevel=2\nColour=blue\n"
                             "NetworkInfo=0\nShowMeasurements=0\nShowReflectorPos=1\n")
        self.assertEqual(os.listdir(self.config), ["kesto-analyzer.ini"])

        s = self.start()
        self.assertEqual(self.from_dump(s), panel(detail="HIGH", measurements="FALSE", network="OFF"))
        self.exit_with_x(s)

    def test_profile_in_dot_config_without_xdg_config_home(self):
        del self.env["XDG_CONFIG_HOME"]
        self.write_sample()
        s = self.start()
        self.from_dump(s)
        s.send("P")
        s.expect(PANEL_END)
        self.exit_with_x(s)
        with open(os.path.join(self.home, ".config", "kesto-analyzer.ini")) as f:
            self.assertEqual(f.read(), "[Settings]\nNetworkInfo=1\nShowMeasurements=1\nShowReflectorPos=0\n"
                             "DetailLevel=1\n")

    def test_profile_that_cannot_be_written_is_reported(self):
        with open(self.config, "w") as f:
            f.write("a file where the directory should be\n")
        self.write_sample()
        s = self.start()
        self.from_dump(s)
        s.send("X")
        self.assertEqual(s.wait(), 1)
        self.assertIn("Unable to save the settings: ", s.text())


class TerminalMode(Case):
    def test_mode_is_restored_on_every_way_out(self):
        self.write_sample()
        cases = [
            ("X", None, 0),
            ("SIGTERM", signal.SIGTERM, -signal.SIGTERM),
            ("SIGINT", signal.SIGINT, -signal.SIGINT),
            ("SIGHUP", signal.SIGHUP, -signal.SIGHUP),
        ]
        for name, sig, code in cases:
            for at_menu in (False, True):
                with self.subTest(name, at_menu=at_menu):
                    s = self.start()
                    s.expect("Please select : ")
                    if not at_menu:
                        s.send("F")
                        s.expect(PANEL_END)
                        s.send("M")  # changed, but saved only by X
                        s.expect(PANEL_END)
                    self.assertEqual(ptyrun.key_mode(s.mode()), (False, False))
                    if sig is None:
                        s.send("X" if not at_menu else "FX")
                    else:
                        s.signal(sig)
                    self.assertEqual(s.wait(), code, s.text())
                    self.assertEqual(s.mode(), s.initial_mode)
                    self.assertEqual(os.path.exists(self.profile), sig is None)
                    if os.path.exists(self.profile):
                        os.unlink(self.profile)


if __name__ == "__main__":
    unittest.main()
