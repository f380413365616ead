# The Tk canvas beside bench_draw (run by bench/run.sh under `xvfb-run -a`):
# the same scenes from the same LCG on a canvas, each timed until Tk has
# drawn it (update). Tk has no translucent fills: the fills are opaque.
# Prints "scene ms" lines: shapes (10,000 into 800x600), text (2,000 runs
# of 60 characters), face (100 frames of 1,000 shapes on 400x300).
import time
import tkinter

LETTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,;"


def lcg():
    s = 42
    while True:
        s = (s * 1103515245 + 12345) & 0xFFFFFFFF
        yield (s >> 16) & 0x7FFF


def scene(n, w, h):
    g = lcg()
    out = []
    for _ in range(n):
        kind, x, y = next(g) % 2, next(g) % w, next(g) % h
        size, width = 5 + next(g) % 41, 1 + next(g) % 4
        fill = "#%02x%02x%02x" % (next(g) % 256, next(g) % 256, next(g) % 256)
        next(g)
        pen = "#%02x%02x%02x" % (next(g) % 256, next(g) % 256, next(g) % 256)
        out.append((kind, x, y, size, width, fill, pen))
    return out


def texts(n):
    g = lcg()
    out = []
    for _ in range(n):
        x, y = next(g) % 700, next(g) % 580
        out.append((x, y, "".join(LETTERS[next(g) % len(LETTERS)] for _ in range(60))))
    return out


def shapes(canvas, items):
    for kind, x, y, size, width, fill, pen in items:
        make = canvas.create_rectangle if kind == 0 else canvas.create_oval
        make(x, y, x + size, y + size, fill=fill, outline=pen, width=width)


def timed(root, f):
    root.update()
    t0 = time.perf_counter()
    f()
    root.update()
    return (time.perf_counter() - t0) * 1000


def main():
    root = tkinter.Tk()
    canvas = tkinter.Canvas(root, width=800, height=600, background="white", highlightthickness=0)
    canvas.pack()
    big = scene(10000, 800, 600)
    print("shapes %.2f" % timed(root, lambda: shapes(canvas, big)))
    canvas.delete("all")
    runs = texts(2000)

    def text():
        for x, y, s in runs:
            canvas.create_text(x, y, text=s, anchor="nw", font=("DejaVu Sans", 9))

    print("text %.2f" % timed(root, text))
    canvas.delete("all")
    canvas.configure(width=400, height=300)
    small = scene(1000, 400, 300)

    def frames():
        for _ in range(100):
            canvas.delete("all")
            shapes(canvas, small)
            root.update()

    print("face %.2f" % timed(root, frames))
    root.destroy()


main()
