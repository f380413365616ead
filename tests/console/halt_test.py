#!/usr/bin/env python3
"""Ctrl+C on a pseudo-terminal while the console waits in a blocking call.

    halt_test.py ORU

Each case types a command, presses Ctrl+C once it runs, and expects
"(halted)" soon after and the console still there (it evaluates 1 + 1). A
script run from the terminal is halted too. The HTTP cases use the test
server whose addresses are in the file ORU_HTTP_URLS names.
"""
import os
import pty
import select
import signal
import subprocess
import sys
import tempfile
import time

ORU = os.path.abspath(sys.argv[1])
failures = []


class Console:
    def __init__(self, argv):
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        env["TERM"] = "xterm-256color"
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execve(argv[0], argv, env)
        self.out = b""
        self.status = None

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while (left := end - time.monotonic()) > 0:
            if not select.select([self.fd], [], [], left)[0]:
                return
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                return
            if not data:
                return
            self.out += data

    def expect(self, what, timeout):
        """Seconds until `what` is shown after the output seen so far, or None."""
        start, seen = time.monotonic(), len(self.out)
        while time.monotonic() - start < timeout:
            if what.encode() in self.out[seen:]:
                return time.monotonic() - start
            self.pump(0.02)
        return None

    def type(self, keys):
        os.write(self.fd, keys.encode())

    def exit_status(self, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = os.waitstatus_to_exitcode(status)
                return self.status
            self.pump(0.05)
        return None

    def close(self):
        if self.status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
            except OSError:
                pass
        os.close(self.fd)


def shown(c):
    return c.out.decode(errors="replace")[-600:]


def halt_case(label, command, within=3, presses=1):
    """Ctrl+C while `command` runs: "(halted)" within `within` seconds, and
    the console goes on. The command prints "running" first: a Ctrl+C
    typed before the line editor has given the line up would be a key."""
    c = Console([ORU])
    try:
        if c.expect(">> ", 10) is None:
            failures.append(f"{label}: no prompt\n{shown(c)}")
            return
        c.type('prin "running" prin lf ' + command + "\r")
        if c.expect("running\r\n", 10) is None:
            failures.append(f"{label}: did not run\n{shown(c)}")
            return
        c.pump(0.3)
        for _ in range(presses):
            c.type("\x03")
            if presses > 1:
                time.sleep(0.002)
        took = c.expect("(halted)", within + 3)
        if took is None or took > within:
            failures.append(f"{label}: (halted) after {took} s\n{shown(c)}")
        c.type("1 + 1\r")
        if c.expect("== 2", 5) is None or c.exit_status(0.1) is not None:
            failures.append(f"{label}: no answer after it (status {c.status})\n{shown(c)}")
    finally:
        c.close()


servers = {}
if os.environ.get("ORU_HTTP_URLS"):
    with open(os.environ["ORU_HTTP_URLS"]) as f:
        servers = dict(line.split() for line in f if line.strip())

with tempfile.TemporaryDirectory() as tmp:
    # A child that ignores SIGINT gets SIGKILL after the grace period.
    stubborn = os.path.join(tmp, "stubborn.sh")
    with open(stubborn, "w") as f:
        f.write('#!/bin/sh\ntrap "" INT\nexec sleep 61.25\n')
    os.chmod(stubborn, 0o755)

    halt_case("a loop, Ctrl+C 50 times", "loop 2000000000 [x: 1]", presses=50)
    halt_case("call/wait", 'call/wait "sleep 60"')
    halt_case("call/output", 'out: "" call/output "sleep 60" out')
    halt_case("a child ignoring SIGINT", f'call/wait "{stubborn}"', within=5)
    if subprocess.run(["pgrep", "-f", "sleep 61.25"], capture_output=True).returncode == 0:
        failures.append("a child ignoring SIGINT: still running")
    halt_case("read of an endless file", "read %/dev/zero")
    halt_case("wait", "wait 100")
    halt_case("parse looping", 'parse "abc" [while [none] "abc"]')
    if "http" in servers:
        halt_case("a server that never answers", f"read {servers['http']}/silent")
        halt_case("a body that trickles", f"read {servers['http']}/trickle")

    # ask answers none to Ctrl+C; the command goes on.
    c = Console([ORU])
    try:
        c.expect(">> ", 10)
        c.type('x: ask "name? " print ["got" mold x]\r')
        # The typed line holds "name? " too: ask's prompt comes after the
        # editor has let the line go (bracketed paste off).
        c.expect("\x1b[?2004l", 5)
        c.expect("name? ", 5)
        c.type("abc\x03")
        if c.expect("got none", 3) is None:
            failures.append(f"ask and Ctrl+C:\n{shown(c)}")
    finally:
        c.close()

    # A script run from the terminal: Ctrl+C halts it, and it ends as a
    # halted script does.
    script = os.path.join(tmp, "long.oru")
    with open(script, "w") as f:
        f.write('Oru []\nprint "started"\nwait 100\nprint "not reached"\n')
    c = Console([ORU, script])
    try:
        c.expect("started", 10)
        c.type("\x03")
        status = c.exit_status(3)
        if status != 0 or b"(halted)" not in c.out or b"not reached" in c.out:
            failures.append(f"a script: status {status}\n{shown(c)}")
    finally:
        c.close()

for f in failures:
    print(f)
    print("----")
sys.exit(1 if failures else 0)
