# The twin of find.oru: str.find of the same absent needle in the same text,
# ten finds a run, the best of three; printed as find.oru prints it, for
# both of its lines (Python's find is the exact one).
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from text import bench_text, seconds

text = bench_text(50)
r = -1


def run():
    global r
    for _ in range(10):
        r = text.find("zebrafinch")


t = seconds(run)
for name in ("find", "find/case"):
    print(name, "none" if r < 0 else r + 1, t)
