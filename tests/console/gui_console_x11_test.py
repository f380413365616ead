#!/usr/bin/env python3
"""The GUI console on the X server, driven as a person drives it.

    gui_console_x11_test.py ORU XVFB_DIR GALLERY_DIR

`oru` with a display opens the "Oru Console" window; xdotool types into it:
`print 1 + 2` and Return print 3 (print also writes to standard output,
which is how the test reads it); Up recalls the line; Ctrl+L clears the
screen; the right button opens the context menu; F12 hides the menu bar;
`quit` ends the process and saves the configuration (the history and the
menu bar's state) under XDG_CONFIG_HOME. A screenshot of each step goes to
GALLERY_DIR for a person to look at. Every wait has a time-out.
"""
import ctypes
import os
import struct
import subprocess
import sys
import tempfile
import time
import zlib

ORU = os.path.abspath(sys.argv[1])
DISPLAY = ":" + open(os.path.join(sys.argv[2], "display")).read().strip()
GALLERY = sys.argv[3]
failures = []

work = tempfile.mkdtemp()
env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "ORU_GUI", "WAYLAND_DISPLAY")}
env.update(DISPLAY=DISPLAY, XDG_CONFIG_HOME=work, HOME=work, TERM="dumb")


def check(name, ok, detail=""):
    if not ok:
        failures.append(name + (": " + detail if detail else ""))


def xdotool(*args):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=20)


def wait_until(test, seconds=20):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if test():
            return True
        time.sleep(0.1)
    return test()


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


def screenshot(window, name):
    """Writes the window's pixels (the screen's when WINDOW is None) to
    GALLERY/NAME.png; the server's visual is 24-bit TrueColor."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XGetImage.restype = ctypes.POINTER(XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    if window is None:
        w, h = map(int, xdotool("getdisplaygeometry").stdout.split())
    else:
        geometry = xdotool("getwindowgeometry", "--shell", window).stdout
        size = dict(line.split("=") for line in geometry.split())
        w, h = int(size["WIDTH"]), int(size["HEIGHT"])
    dpy = x11.XOpenDisplay(DISPLAY.encode())
    if not dpy:
        return
    target = x11.XDefaultRootWindow(dpy) if window is None else int(window)
    image = x11.XGetImage(dpy, target, 0, 0, w, h, 0xFFFFFFFF, 2)
    if not image or image.contents.bits_per_pixel != 32:
        return
    img = image.contents
    data = ctypes.string_at(img.data, img.bytes_per_line * h)
    rows = bytearray()
    for y in range(h):
        row = data[y * img.bytes_per_line:y * img.bytes_per_line + w * 4]
        rgb = bytearray(w * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = row[2::4], row[1::4], row[0::4]
        rows += b"\0" + rgb

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    os.makedirs(GALLERY, exist_ok=True)
    with open(os.path.join(GALLERY, name + ".png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(bytes(rows))) + chunk(b"IEND", b""))


out_path = os.path.join(work, "stdout")
with open(out_path, "wb") as out:
    oru = subprocess.Popen([ORU], stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, env=env)


def output_lines():
    with open(out_path, "rb") as f:
        return f.read().decode(errors="replace").splitlines()


try:
    windows = []
    wait_until(lambda: windows.extend(xdotool("search", "--name", "^Oru Console$").stdout.split()) or windows)
    check("the window opens", bool(windows), "\n".join(output_lines()))
    if windows:
        win = windows[0]
        xdotool("windowfocus", win)
        time.sleep(0.5)

        xdotool("type", "--delay", "30", "print 1 + 2")
        xdotool("key", "Return")
        check("print 1 + 2 prints 3", wait_until(lambda: output_lines().count("3") == 1), repr(output_lines()))
        xdotool("key", "Up", "Return")
        check("Up recalls the line", wait_until(lambda: output_lines().count("3") == 2), repr(output_lines()))
        time.sleep(0.3)
        screenshot(win, "1-print")

        xdotool("key", "ctrl+l")
        time.sleep(0.3)
        screenshot(win, "2-cleared")

        xdotool("mousemove", "--window", win, "200", "150", "click", "3")
        time.sleep(0.5)
        screenshot(None, "3-context-menu")  # the menu is a window of its own: the whole screen
        xdotool("key", "Escape")
        time.sleep(0.3)

        xdotool("key", "F12")
        time.sleep(0.3)
        screenshot(win, "4-no-menu-bar")

        xdotool("type", "--delay", "30", "quit")
        xdotool("key", "Return")
        try:
            code = oru.wait(timeout=20)
        except subprocess.TimeoutExpired:
            code = None
        check("quit ends the process", code == 0, repr(code))
        cfg_path = os.path.join(work, "oru", "console-cfg.oru")
        cfg = open(cfg_path).read() if os.path.exists(cfg_path) else ""
        check("the history is saved", '"print 1 + 2"' in cfg and '"quit"' in cfg, cfg)
        check("the menu bar's state is saved", "menu-bar?: false" in cfg, cfg)
        check("the file is private", os.path.exists(cfg_path) and (os.stat(cfg_path).st_mode & 0o777) == 0o600)
finally:
    if oru.poll() is None:
        oru.kill()
        oru.wait()

for f in failures:
    print("FAILED:", f)
sys.exit(1 if failures else 0)
