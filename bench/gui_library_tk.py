# The Tk twin of bench/gui_library.oru, run under `xvfb-run -a`: prints the
# same lines (name, count, measure):
#   faces N ms       N placed labels (colour, text) made after Tk(), to the
#                    first paint (update())
#   text-off N ms    new text on the N labels, then update()
#   text-on N ms     the same (Tk has no immediate mode: one figure twice)
#   events N per-s   event_generate of a press on a label whose bindtags hold
#                    its own binding and its parent's
import sys
import time
import tkinter as tk

faces = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
events = int(sys.argv[2]) if len(sys.argv) > 2 else 20000


def ms(t0):
    return round((time.perf_counter() - t0) * 1000.0, 2)


root = tk.Tk()
root.geometry("1000x520+0+0")
t0 = time.perf_counter()
frame = tk.Frame(root, width=1000, height=520)
frame.place(x=0, y=0)
labels = []
for i in range(1, faces + 1):
    label = tk.Label(frame, text=str(i), bg="#c8c8dc", bd=0)
    label.place(x=(i - 1) % 40 * 25, y=(i - 1) // 40 * 20, width=24, height=19)
    labels.append(label)
root.update()
print("faces", len(labels), ms(t0))

for name, text in (("text-off", "x"), ("text-on", "y")):
    t0 = time.perf_counter()
    for label in labels:
        label.configure(text=text)
    root.update()
    print(name, len(labels), ms(t0))

hits = [0]


def on_down(event):
    hits[0] += 1


target = labels[0]
target.bind("<ButtonPress-1>", on_down)
frame.bind("<ButtonPress-1>", on_down)
target.bindtags((str(target), str(frame), "Label", ".", "all"))
t0 = time.perf_counter()
for _ in range(events):
    target.event_generate("<ButtonPress-1>", x=2, y=2)
elapsed = time.perf_counter() - t0
print("events", hits[0] // 2, int(events / elapsed))
root.destroy()
