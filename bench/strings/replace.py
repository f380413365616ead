# The twin of replace.oru: str.replace of "that" by "whichever" in the same
# text, the best of three; printed as replace.oru prints it.
import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from text import bench_text, seconds

megabytes = float(sys.argv[1])
text = bench_text(megabytes)
out = None


def run():
    global out
    out = text.replace("that", "whichever")


t = seconds(run)
mb = int(megabytes) if megabytes == int(megabytes) else megabytes
print("replace", mb, len(out), hashlib.md5(out.encode()).hexdigest().upper(), t)
