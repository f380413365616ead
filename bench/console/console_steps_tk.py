"""Tk twin of bench/gui_console.cpp's steps, run by it on the same X server.

A Text widget of 640x480 in DejaVu Sans Mono 11. Prints one line a
measure, "name count ms", the best of three runs, and the line at the top
after the scrolling ("top TEXT"):
  scroll pages-median / -p99   10,000 lines scrolled from the end to the
                               top, `yview scroll -1 pages` a step
  scroll wheel-median / -p99   then 2,000 steps of `yview scroll 3 units`
                               (a wheel notch is 3 rows)
  keys 10-median / -p99        1,000 characters typed at a ">> " prompt
                               after 10 lines, `event_generate` of the key
                               press and release, then `update`
  keys 10000-median / -p99     the same after 10,000 lines
Every step ends with a round trip to the server (winfo pointerxy asks the
server), as the Oru side syncs after its present.
"""
import time
import tkinter as tk

root = tk.Tk()
root.geometry("640x480+0+0")
text = tk.Text(root, font=("DejaVu Sans Mono", 11), wrap="char", borderwidth=0, highlightthickness=0)
text.pack(fill="both", expand=True)
root.update()
best = {}
order = []


def note(name, ms):
    if name not in best:
        order.append(name)
        best[name] = ms
    else:
        best[name] = min(best[name], ms)


def percentile(v, p):
    v = sorted(v)
    return v[min(len(v) - 1, int(p * (len(v) - 1) + 0.5))]


def steps(name, times):
    note(name + "-median", percentile(times, 0.5))
    note(name + "-p99", percentile(times, 0.99))


def present():
    root.update()
    root.winfo_pointerxy()


def fill(n):
    text.delete("1.0", "end")
    text.insert("end", "".join("line %d: the quick brown fox jumps over the lazy dog\n" % i for i in range(1, n + 1)))


def type_keys(n):
    text.insert("end", ">> ")
    text.mark_set("insert", "end-1c")
    text.see("insert")
    text.focus_force()
    present()
    start = text.index("insert")
    typed = []
    times = []
    for i in range(1000):
        ch = " " if i % 7 == 6 else chr(ord("a") + i % 26)
        keysym = "space" if ch == " " else ch
        typed.append(ch)
        t0 = time.perf_counter()
        text.event_generate("<KeyPress>", keysym=keysym)
        text.event_generate("<KeyRelease>", keysym=keysym)
        present()
        times.append((time.perf_counter() - t0) * 1000)
    got = text.get(start, "end-1c")
    if got != "".join(typed):
        print("(tk keys %d: the input is %d characters, not the 1000 typed)" % (n, len(got)))
    steps("keys %d" % n, times)


top = ""
for run in range(3):
    fill(10)
    type_keys(10)

    fill(10000)
    text.see("end")
    present()
    pages = []
    while text.yview()[0] > 0:
        t0 = time.perf_counter()
        text.yview_scroll(-1, "pages")
        present()
        pages.append((time.perf_counter() - t0) * 1000)
    wheel = []
    for i in range(2000):
        t0 = time.perf_counter()
        text.yview_scroll(3, "units")
        present()
        wheel.append((time.perf_counter() - t0) * 1000)
    top = text.get("@0,0 linestart", "@0,0 lineend")
    steps("scroll pages", pages)
    steps("scroll wheel", wheel)

    text.mark_set("insert", "end")
    type_keys(10000)

for name in order:
    print(name, "%.4f" % best[name])
print("top " + top)
root.destroy()
