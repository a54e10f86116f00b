"""Runs kesto-analyzer on a pseudo-terminal and talks to it like a user.

Standard library only: the program gets a new session whose controlling
terminal is the pty's slave side; the test keeps the slave open as well, so
that the terminal's mode can be read at any time, also after the program
has ended.
"""
import fcntl
import os
import re
import select
import signal
import subprocess
import termios
import time

ANSI = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")
# Bounds on how long the test waits for the program: a safety net against a
# hang, never a measure of speed.
WAIT = 20.0


class PtyError(AssertionError):
    pass


def plain(raw: bytes) -> str:
    """The text as a reader sees it: escapes removed, CR LF as LF."""
    return ANSI.sub(b"", raw).replace(b"\r", b"").decode("utf-8", "replace")


class Session:
    def __init__(self, argv, cwd, env, extra_env=None):
        self.master, self.slave = os.openpty()
        attrs = termios.tcgetattr(self.slave)
        self.initial_mode = attrs
        full_env = dict(env)
        if extra_env:
            full_env.update(extra_env)

        slave = self.slave

        def become_terminal_owner():
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

        self.proc = subprocess.Popen(
            argv, cwd=cwd, env=full_env, stdin=slave, stdout=slave, stderr=slave,
            preexec_fn=become_terminal_owner, close_fds=True)
        self.raw = b""
        self.mark = 0  # where the next expect() starts looking

    # -- reading -------------------------------------------------------------
    def _read_some(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.master, 65536)
        except OSError:
            return False
        self.raw += data
        return bool(data)

    def text(self):
        return plain(self.raw)

    def expect(self, needle, timeout=WAIT):
        """Waits until `needle` appears after the mark; returns the text from
        the mark up to and including it and moves the mark behind it."""
        deadline = time.monotonic() + timeout
        while True:
            text = self.text()
            at = text.find(needle, self.mark)
            if at >= 0:
                chunk = text[self.mark:at + len(needle)]
                self.mark = at + len(needle)
                return chunk
            left = deadline - time.monotonic()
            if left <= 0:
                raise PtyError("did not see %r; after the mark:\n%s" % (needle, text[self.mark:]))
            if not self._read_some(min(left, 0.2)) and self.proc.poll() is not None:
                # drain what is left, then give up if still absent
                while self._read_some(0.05):
                    pass
                text = self.text()
                if text.find(needle, self.mark) < 0:
                    raise PtyError("program ended (%s) before %r; after the mark:\n%s"
                                   % (self.proc.returncode, needle, text[self.mark:]))

    def send(self, data):
        if isinstance(data, str):
            data = data.encode()
        os.write(self.master, data)

    def mode(self):
        return termios.tcgetattr(self.slave)

    def wait(self, timeout=WAIT):
        deadline = time.monotonic() + timeout
        while self.proc.poll() is None:
            if time.monotonic() > deadline:
                self.proc.kill()
                self.proc.wait()
                raise PtyError("program did not end; output:\n%s" % self.text())
            self._read_some(0.1)
        while self._read_some(0.05):
            pass
        return self.proc.returncode

    def signal(self, sig):
        self.proc.send_signal(sig)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


def key_mode(attrs):
    """(canonical, echo) of a termios attribute list."""
    lflag = attrs[3]
    return bool(lflag & termios.ICANON), bool(lflag & termios.ECHO)
