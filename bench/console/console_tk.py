# The Tk peer of the GUI console's output benchmarks: a Text widget of
# 640x480 in DejaVu Sans Mono 11 that keeps a ring of the last 10,000 lines.
#   console_tk.py empty   shows the window, paints it once and quits
#   console_tk.py lines   100,000 numbers, one a line, with an update every
#                         21 lines (the console's cadence)
#   console_tk.py text    one 100,000-line text, inserted in pieces of 100
#                         lines with an update after each
# The caller times whole runs and subtracts the empty run's time.
import sys
import tkinter as tk

RING = 10000
mode = sys.argv[1] if len(sys.argv) > 1 else "lines"
root = tk.Tk()
root.geometry("640x480+0+0")
text = tk.Text(root, font=("DejaVu Sans Mono", 11), wrap="char")
text.pack(fill="both", expand=True)
root.update()
count = 0


def add(chunk, n):
    global count
    text.insert("end", chunk)
    count += n
    if count > RING:
        text.delete("1.0", "%d.0" % (count - RING + 1))
        count = RING
    text.see("end")


if mode == "lines":
    for i in range(1, 100001):
        add("%d\n" % i, 1)
        if i % 21 == 0:
            root.update()
elif mode == "text":
    lines = ["%d\n" % i for i in range(1, 100001)]
    for k in range(0, 100000, 100):
        add("".join(lines[k:k + 100]), 100)
        root.update()
root.update()
assert mode == "empty" or text.get("end -2l linestart", "end -1c") == "100000\n", text.get("end -2l", "end")
root.destroy()
