"""Tk twin of bench/vid/layout.oru: the same widgets placed with grid.

Prints "layout N ms" for N widgets (label, button, entry and check button
in turn, a new row every 25) made, gridded and shown to the first paint,
run under an X server (bench/run.sh uses xvfb-run).
"""
import sys
import time
import tkinter as tk

count = int(sys.argv[1]) if len(sys.argv) > 1 else 1000

root = tk.Tk()
root.update()
start = time.perf_counter()
for i in range(count):
    kind = i % 4
    text = "f%d" % (i + 1)
    if kind == 0:
        w = tk.Label(root, text=text)
    elif kind == 1:
        w = tk.Button(root, text=text)
    elif kind == 2:
        w = tk.Entry(root, width=10)
        w.insert(0, text)
    else:
        w = tk.Checkbutton(root, text=text)
    w.grid(row=i // 25, column=i % 25, padx=5, pady=5)
root.update()
print("layout %d %.2f" % (count, (time.perf_counter() - start) * 1000))
root.destroy()
