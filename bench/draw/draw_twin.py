# The pycairo twin of bench_draw (run by bench/run.sh with /usr/bin/python3):
# the same shapes from the same LCG, drawn with pycairo into an 800x600
# image and, as the face scene, 100 frames of 1,000 shapes into 400x300.
# Prints "scene ms same|DIFFERENT" for each, comparing the pixels with the
# Oru images bench_draw wrote into the directory given.
import sys
import time

import cairo

KAPPA = 0.5522847498307936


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
        fill = (next(g) % 256, next(g) % 256, next(g) % 256, next(g) % 128)
        pen = (next(g) % 256, next(g) % 256, next(g) % 256)
        out.append((kind, x, y, size, width, fill, pen))
    return out


def ellipse(cr, cx, cy, rx, ry):
    kx, ky = KAPPA * rx, KAPPA * ry
    cr.move_to(cx + rx, cy)
    cr.curve_to(cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry)
    cr.curve_to(cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy)
    cr.curve_to(cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry)
    cr.curve_to(cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy)
    cr.close_path()


def shapes(cr, items):
    cr.set_miter_limit(5)
    cr.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
    for kind, x, y, size, width, (fr, fg, fb, ft), (pr, pg, pb) in items:
        if kind == 0:
            cr.rectangle(x, y, size, size)
        else:
            ellipse(cr, x + size // 2, y + size // 2, size // 2, size // 2)
        cr.set_source_rgba(fr / 255.0, fg / 255.0, fb / 255.0, (255 - ft) / 255.0)
        cr.fill_preserve()
        cr.set_source_rgba(pr / 255.0, pg / 255.0, pb / 255.0, 1.0)
        cr.set_line_width(width)
        cr.stroke()


def white(cr):
    cr.save()
    cr.set_operator(cairo.OPERATOR_SOURCE)
    cr.set_source_rgb(1, 1, 1)
    cr.paint()
    cr.restore()


def best(runs, f):
    t = None
    for _ in range(runs):
        t0 = time.perf_counter()
        f()
        d = (time.perf_counter() - t0) * 1000
        t = d if t is None or d < t else t
    return t


def same(surface, path):
    surface.flush()
    try:
        with open(path, "rb") as f:
            theirs = f.read()
    except OSError:
        return "DIFFERENT"
    w, h, stride = surface.get_width(), surface.get_height(), surface.get_stride()
    data = bytes(surface.get_data())
    ours = b"".join(data[y * stride:y * stride + w * 4] for y in range(h))
    return "same" if ours == theirs else "DIFFERENT"


def main():
    out = sys.argv[1]
    big = scene(10000, 800, 600)
    result = {}

    def draw_big():
        s = cairo.ImageSurface(cairo.FORMAT_ARGB32, 800, 600)
        cr = cairo.Context(s)
        white(cr)
        shapes(cr, big)
        result["big"] = s

    t = best(5, draw_big)
    print("shapes %.2f %s" % (t, same(result["big"], out + "/shapes.raw")))
    small = scene(1000, 400, 300)

    def frames():
        s = cairo.ImageSurface(cairo.FORMAT_ARGB32, 400, 300)
        for _ in range(100):
            cr = cairo.Context(s)
            white(cr)
            shapes(cr, small)
        result["face"] = s

    t = best(1, frames)
    print("face %.2f %s" % (t, same(result["face"], out + "/face.raw")))


main()
