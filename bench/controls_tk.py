"""Tk twin of bench/controls.cpp, run by it on the same X server.

Prints one line a measure, "name count ms", the best of three runs:
  edit-median / edit-p99 1mb, 10kb   a keystroke (key press and release)
                                     typed in the middle of a Text of
                                     80-column lines, painted
  list-add 100000                    100,000 Listbox inserts, then painted
  list-page-median 500               yview scroll 1 pages, painted
  list-jump-median 500               yview moveto a pseudo-random row, painted
  menu-open-median 20                a 20-item menu posted, painted
  menu-open-close-median 20          posted, painted, unposted, painted
  dialog 10000                       tk_getOpenFile on a folder of 10,000
                                     files (the argument), to its first
                                     paint
Every painted step ends with a round trip to the server (winfo pointerxy
asks the server), as the Oru side syncs.
"""
import sys
import time
import tkinter as tk
from tkinter import filedialog

folder = sys.argv[1] if len(sys.argv) > 1 else "."
root = tk.Tk()
root.geometry("660x500+10+10")
root.update()
best = {}
order = []


def note(name, ms):
    if name not in best:
        order.append(name)
        best[name] = ms
    else:
        best[name] = min(best[name], ms)


def present(w):
    w.update_idletasks()
    w.winfo_pointerxy()


def percentile(v, p):
    v = sorted(v)
    return v[min(len(v) - 1, int(p * (len(v) - 1) + 0.5))]


def lines_of(size):
    out = []
    n = 0
    line = 0
    while n + 80 <= size:
        out.append("".join(chr(ord("a") + (line + i) % 26) for i in range(79)) + "\n")
        n += 80
        line += 1
    return "".join(out)


def bench_edit(text, name):
    t = tk.Text(root, width=80, height=25, undo=True)
    t.place(x=0, y=0, width=640, height=460)
    t.insert("1.0", text)
    middle = len(text) // 2
    t.mark_set("insert", "1.0 + %d chars" % middle)
    t.see("insert")
    t.focus_force()
    root.update()
    times = []
    for i in range(2000):
        ch = " " if i % 7 == 6 else chr(ord("a") + i % 26)
        keysym = "space" if ch == " " else ch
        t0 = time.perf_counter()
        t.event_generate("<KeyPress>", keysym=keysym)
        t.event_generate("<KeyRelease>", keysym=keysym)
        present(root)
        times.append((time.perf_counter() - t0) * 1000)
    if len(t.get("1.0", "end-1c")) != len(text) + 2000:
        print("(tk edit %s: the keystrokes were not all typed: %d of %d)" % (name, len(t.get("1.0", "end-1c")), len(text) + 2000))
    note("edit-median " + name, percentile(times, 0.5))
    note("edit-p99 " + name, percentile(times, 0.99))
    t.destroy()


def bench_list():
    frame = tk.Frame(root)
    frame.place(x=0, y=0, width=640, height=460)
    lb = tk.Listbox(frame)
    bar = tk.Scrollbar(frame, command=lb.yview)
    lb.configure(yscrollcommand=bar.set)
    bar.pack(side="right", fill="y")
    lb.pack(side="left", fill="both", expand=True)
    present(root)
    t0 = time.perf_counter()
    for i in range(100000):
        lb.insert("end", "item %d" % i)
    present(root)
    note("list-add 100000", (time.perf_counter() - t0) * 1000)
    pages = []
    for i in range(500):
        t = time.perf_counter()
        lb.yview_scroll(1, "pages")
        present(root)
        pages.append((time.perf_counter() - t) * 1000)
    jumps = []
    seed = 12345
    for i in range(500):
        seed = (seed * 1103515245 + 12345) & 0xFFFFFFFF
        row = (seed >> 8) % 100000
        t = time.perf_counter()
        lb.yview_moveto(row / 100000)
        present(root)
        jumps.append((time.perf_counter() - t) * 1000)
    note("list-page-median 500", percentile(pages, 0.5))
    note("list-jump-median 500", percentile(jumps, 0.5))
    frame.destroy()


def bench_menu():
    m = tk.Menu(root, tearoff=0)
    for i in range(20):
        m.add_command(label="Item %d" % (i + 1))
    present(root)
    opened = []
    both = []
    for i in range(50):
        t0 = time.perf_counter()
        m.post(110, 110)
        present(m)
        t1 = time.perf_counter()
        m.unpost()
        present(root)
        t2 = time.perf_counter()
        opened.append((t1 - t0) * 1000)
        both.append((t2 - t0) * 1000)
    note("menu-open-median 20", percentile(opened, 0.5))
    note("menu-open-close-median 20", percentile(both, 0.5))
    m.destroy()


def bench_dialog():
    shown = []
    w = ".__tk_filedialog"

    def poll():
        if root.tk.call("winfo", "exists", w) and root.tk.call("winfo", "viewable", w):
            root.tk.call("update", "idletasks")
            root.winfo_pointerxy()
            shown.append(time.perf_counter())
            root.tk.call("::tk::dialog::file::CancelCmd", w)
        else:
            root.after(1, poll)

    root.after(1, poll)
    t0 = time.perf_counter()
    filedialog.askopenfilename(parent=root, initialdir=folder)
    if shown:
        note("dialog 10000", (shown[0] - t0) * 1000)


big = lines_of(1 << 20)
small = lines_of(10 * 1024)
for run in range(3):
    bench_edit(big, "1mb")
    bench_edit(small, "10kb")
    bench_list()
    bench_menu()
    bench_dialog()
for name in order:
    print("%s %.3f" % (name, best[name]))
root.destroy()
