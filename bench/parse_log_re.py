# The twin of bench_parse's server-log benchmark: re.findall of the time
# stamp, level and elapsed time of every line of the log bench_parse wrote,
# and the sum of the times (best of three). Prints the best time, then the
# row count, the sum and the last row's three fields as oru prints them.
import re
import sys
import time

with open(sys.argv[1], encoding="utf-8", newline="") as f:
    text = f.read()

# The fastest of the natural spellings on this log (a lazy .*? or a
# [^\n]* before elapsed= costs re a third more): one elapsed= a line, so the
# greedy .* finds the same one.
pattern = re.compile(r"^(\S+) \[(\w+)\].*elapsed=(\d+)", re.M)


def extract():
    rows = pattern.findall(text)
    total = sum(int(ms) for _, _, ms in rows)
    return rows, total


best = float("inf")
for _ in range(3):
    t0 = time.perf_counter()
    rows, total = extract()
    best = min(best, time.perf_counter() - t0)
ts, level, ms = rows[-1]
print(f"{best:.4f}", len(rows) * 3, total, ms, level, ts)
