#!/usr/bin/env python3
"""Which console `oru` starts, with an X server there.

    front_end_test.py ORU XVFB_DIR

`--cli`, input from a pipe, no display and a script on the command line
give the terminal console: `system/console/gui?` is false, output is on
standard output and no "Oru Console" window appears. `--gui` without a
display is an error. When the program has the GUI console, `oru` alone on
a terminal and `oru --gui script` that prints open its window, and it
stays. Every wait has a time-out.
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
DISPLAY = ":" + open(os.path.join(sys.argv[2], "display")).read().strip()
failures = []


def env(display=DISPLAY, **more):
    e = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "ORU_GUI", "WAYLAND_DISPLAY")}
    if display is not None:
        e["DISPLAY"] = display
    e["TERM"] = "dumb"
    e.update(more)
    return e


def console_windows():
    r = subprocess.run(["xdotool", "search", "--name", "^Oru Console$"], env=env(), capture_output=True,
                       text=True, timeout=20)
    return [w for w in r.stdout.split() if w]


def check(name, ok, detail=""):
    if not ok:
        failures.append(name + (": " + detail if detail else ""))


class OnTerminal:
    """oru on a pseudo-terminal: what it writes, and the keys typed to it."""

    def __init__(self, argv, e):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execve(argv[0], argv, e)
        self.out = b""

    def wait_for(self, text, seconds=20):
        end = time.monotonic() + seconds
        while text.encode() not in self.out:
            left = end - time.monotonic()
            if left <= 0:
                return False
            r, _, _ = select.select([self.fd], [], [], left)
            if r:
                try:
                    self.out += os.read(self.fd, 65536)
                except OSError:
                    return text.encode() in self.out
        return True

    def type(self, text):
        os.write(self.fd, text.encode())

    def end(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(self.pid, 0)
        os.close(self.fd)


def terminal_case(name, argv, e):
    t = OnTerminal(argv, e)
    try:
        ok = t.wait_for(">> ")
        check(name + " prompt", ok, t.out.decode(errors="replace"))
        if ok:
            t.type("print [system/console/gui? 6 * 7]\r")
            check(name + " terminal console", t.wait_for("false 42"), t.out.decode(errors="replace"))
            check(name + " no window", not console_windows())
    finally:
        t.end()


work = tempfile.mkdtemp()
script = os.path.join(work, "gui.oru")
with open(script, "w") as f:
    f.write("Oru []\nprint [system/console/gui? 6 * 7]\n")

terminal_case("--cli", [ORU, "--cli"], env())
terminal_case("no display", [ORU], env(display=""))

r = subprocess.run([ORU], input="print [system/console/gui? 6 * 7]\n", env=env(), capture_output=True, text=True,
                   timeout=60)
check("piped input", r.returncode == 0 and "false 42" in r.stdout, repr(r))
check("piped input no window", not console_windows())

r = subprocess.run([ORU, script], stdin=subprocess.DEVNULL, env=env(), capture_output=True, text=True, timeout=60)
check("script", r.returncode == 0 and r.stdout == "false 42\n", repr(r))

r = subprocess.run([ORU, "--gui", script], stdin=subprocess.DEVNULL, env=env(display=""), capture_output=True,
                   text=True, timeout=60)
check("--gui without a display", r.returncode == 1 and "DISPLAY" in r.stdout + r.stderr, repr(r))

# The GUI console itself: a script that quits at once runs inside it on
# the headless port, quietly; then, on the X server, `oru` alone and
# `oru --gui script` open the window and keep it.
quits = os.path.join(work, "quits.oru")
with open(quits, "w") as f:
    f.write("Oru []\nquit\n")
r = subprocess.run([ORU, "--gui", quits], stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60,
                   env=env(display="", ORU_GUI="headless", XDG_CONFIG_HOME=work))
check("--gui script that quits", r.returncode == 0 and not r.stdout and not r.stderr, repr(r))
for name, argv in (("alone", [ORU]), ("--gui script", [ORU, "--gui", script])):
    t = OnTerminal(argv, env())
    try:
        end = time.monotonic() + 30
        while not console_windows() and time.monotonic() < end:
            time.sleep(0.2)
        check(name + " opens the window", bool(console_windows()))
        time.sleep(1)
        check(name + " window stays", bool(console_windows()))
    finally:
        t.end()
    end = time.monotonic() + 10
    while console_windows() and time.monotonic() < end:
        time.sleep(0.2)

for f in failures:
    print("FAILED:", f)
sys.exit(1 if failures else 0)
