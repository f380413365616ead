# The whole-process twin of bench/parse_log.oru: re.findall of the time
# stamp, level and elapsed time of every line of the log (its path the first
# argument) and the sum of the times.
import re
import sys

with open(sys.argv[1], encoding="utf-8", newline="") as f:
    text = f.read()
rows = re.findall(r"^(\S+) \[(\w+)\].*elapsed=(\d+)", text, re.M)
total = sum(int(ms) for _, _, ms in rows)
ts, level, ms = rows[-1]
print(len(rows) * 3, total, ms, level, ts)
