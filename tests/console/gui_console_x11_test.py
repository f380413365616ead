#!/usr/bin/env python3
"""The GUI console on the X server, driven as a person drives it.

    gui_console_x11_test.py ORU XVFB_DIR GALLERY_DIR

`oru` with a display opens the "Oru Console" window; xdotool types into it:
`print 1 + 2` and Return print 3 (print also writes to standard output,
which is how the test reads it); Up recalls the line; Ctrl+L clears the
screen; the right button opens the context menu; F12 hides the menu bar;
`quit` ends the process and saves the configuration (the history and the
menu bar's state) under XDG_CONFIG_HOME. Then "pixels equal headless": a
second console is typed into (a line that prints three lines, then a line
left unsubmitted), and its X window's pixels must come to equal those of a
console on the headless port given the same keys (the same fonts.conf for
both). A screenshot of each step goes to GALLERY_DIR for a person to look
at. Every wait has a time-out.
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


def grab(window):
    """The window's (the screen's when WINDOW is None) width, height and
    pixels as RGB bytes, or None; the server's visual is 24-bit TrueColor."""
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
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XFree.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(DISPLAY.encode())
    if not dpy:
        return None
    try:
        target = x11.XDefaultRootWindow(dpy) if window is None else int(window)
        image = x11.XGetImage(dpy, target, 0, 0, w, h, 0xFFFFFFFF, 2)
        if not image or image.contents.bits_per_pixel != 32:
            return None
        img = image.contents
        stride = img.bytes_per_line
        data = ctypes.string_at(img.data, stride * h)
        # What XDestroyImage does for an image the server sent.
        x11.XFree(img.data)
        x11.XFree(ctypes.cast(image, ctypes.c_void_p))
    finally:
        x11.XCloseDisplay(dpy)
    pixels = bytearray()
    for y in range(h):
        row = data[y * stride:y * stride + w * 4]
        rgb = bytearray(w * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = row[2::4], row[1::4], row[0::4]
        pixels += rgb
    return w, h, bytes(pixels)


def write_png(w, h, pixels, name):
    """Writes RGB pixels to GALLERY/NAME.png."""
    rows = bytearray()
    for y in range(h):
        rows += b"\0" + pixels[y * w * 3:(y + 1) * w * 3]

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    os.makedirs(GALLERY, exist_ok=True)
    with open(os.path.join(GALLERY, name + ".png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(bytes(rows))) + chunk(b"IEND", b""))


def screenshot(window, name):
    """Writes the window's pixels (the screen's when WINDOW is None) to
    GALLERY/NAME.png."""
    shot = grab(window)
    if shot:
        write_png(*shot, name)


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


# Pixels equal headless. Both consoles run `--gui` with a script that shows
# the window (so neither prints the banner). The headless console gets the
# keys from its own console tick once its read-eval-print loop asks (the
# characters go to the console face's key actor as the port's key events
# do), saves its window's pixels, and quits. The X console is typed into
# with xdotool, and its window is grabbed until it shows the same pixels
# (the caret blinks: a match waits for its shown phase), within a time-out.
FONTS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "scripts", "rich-text", "fonts.conf")
TYPED, PENDING = 'repeat i 3 [print ["line" i]]', "abc"
pixel_env = dict(env, FONTCONFIG_FILE=FONTS)
headless_rgb = os.path.join(work, "headless.rgb")
headless_script = os.path.join(work, "headless.oru")
with open(headless_script, "w") as f:
    f.write("""Oru []
ctx: gui-console-ctx
ctx/win/visible?: true
keys: {%s^M%s}
ctx/console/actors/on-time: func [face event /local img] [
    if ctx/terminal/ask? [
        either tail? keys [
            img: to image! ctx/win
            write %%%s img/rgb
            write %%%s form img/size
            quit
        ] [
            ctx/console/actors/on-key face make event! compose [type: 'key key: (first keys)]
            keys: next keys
        ]
    ]
    'done
]
""" % (TYPED, PENDING, headless_rgb, headless_rgb + ".size"))
headless_env = {k: v for k, v in pixel_env.items() if k != "DISPLAY"}
headless_env.update(ORU_GUI="headless", XDG_CONFIG_HOME=os.path.join(work, "headless-cfg"))
made = subprocess.run([ORU, "--gui", headless_script], env=headless_env, stdin=subprocess.DEVNULL,
                      capture_output=True, text=True, timeout=60)
expected = None
if os.path.exists(headless_rgb + ".size"):
    hw, hh = map(int, open(headless_rgb + ".size").read().split("x"))
    expected = (hw, hh, open(headless_rgb, "rb").read())
    write_png(*expected, "5-pixels-headless")
check("the headless console saves its pixels", expected is not None, made.stdout + made.stderr)

if expected:
    x_env = dict(pixel_env, XDG_CONFIG_HOME=os.path.join(work, "x-cfg"))
    with open(os.path.join(work, "stdout-2"), "wb") as out:
        shown = os.path.join(work, "shown.oru")
        with open(shown, "w") as f:
            f.write("Oru []\ngui-console-ctx/win/visible?: true\n")
        second = subprocess.Popen([ORU, "--gui", shown], stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, env=x_env)
    try:
        windows = []
        wait_until(lambda: windows.extend(xdotool("search", "--name", "^Oru Console$").stdout.split()) or windows)
        check("the second console opens", bool(windows))
        if windows:
            win = windows[0]
            xdotool("windowfocus", win)
            time.sleep(0.5)
            xdotool("type", "--delay", "30", TYPED)
            xdotool("key", "Return")
            printed = wait_until(lambda: b"line 3" in open(os.path.join(work, "stdout-2"), "rb").read())
            check("the typed line runs", printed)
            xdotool("type", "--delay", "30", PENDING)
            shot = [None]
            same = wait_until(lambda: shot.__setitem__(0, grab(win)) or shot[0] == expected, 15)
            if shot[0]:
                write_png(*shot[0], "5-pixels-x11")
            detail = "no grab"
            if shot[0]:
                w, h, got = shot[0]
                detail = "x11 %dx%d, headless %dx%d" % (w, h, expected[0], expected[1])
                if (w, h) == expected[:2]:
                    diff = [i // 3 for i in range(0, len(got), 3) if got[i:i + 3] != expected[2][i:i + 3]]
                    if diff:
                        detail += ", %d pixels differ, the first at %d,%d" % (len(diff), diff[0] % w, diff[0] // w)
            check("pixels equal headless", same, detail)
    finally:
        if second.poll() is None:
            second.kill()
            second.wait()

for f in failures:
    print("FAILED:", f)
sys.exit(1 if failures else 0)
