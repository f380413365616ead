#!/bin/bash
# Remakes the lists of what the start of an empty script touches, which the
# link lays out together (see CMakeLists.txt): boot/startup_functions.txt,
# the program's functions it runs, and boot/startup_data.txt, its small
# variables (under a page each) it reads or writes. Both are sorted (a run
# lists them in no steady order). Run it after changes to what start-up
# runs; a stale list costs start-up time, never correctness.
# Needs valgrind. Usage: tools/startup-order.sh [path/to/oru]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
oru=${1:-$root/build/oru}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf 'Oru []\n' > "$tmp/empty.oru"
valgrind --tool=callgrind --demangle=no --callgrind-out-file="$tmp/run.out" "$oru" "$tmp/empty.oru" > /dev/null 2>&1
valgrind --tool=lackey --trace-mem=yes --log-file="$tmp/touches" "$oru" "$tmp/empty.oru" > /dev/null 2>&1
nm -S "$oru" > "$tmp/symbols"
python3 - "$tmp/run.out" "$tmp/touches" "$tmp/symbols" "$root/boot" <<'PY'
import bisect
import re
import sys

run, touches, symbols, boot = sys.argv[1:]
functions = set()
data = []  # (address, size, name) of each variable
for line in open(symbols):
    parts = line.split()
    if len(parts) == 4 and parts[2] in "tTwW":
        functions.add(parts[3])
    elif len(parts) == 4 and parts[2] in "dDbB":
        data.append((int(parts[0], 16), int(parts[1], 16), parts[3]))
    elif len(parts) == 3 and parts[1] in "tTwW":
        functions.add(parts[2])

names = set()
for line in open(run):
    m = re.match(r"c?fn=\(\d+\) (\S+)", line)
    if m:
        name = m.group(1).split("'")[0]  # a recursion depth mark
        if name in functions:
            names.add(name)
out = []
listed = set()
for name in sorted(names):
    # A constructor's or destructor's variants share one section, named
    # after one of them: every variant is listed.
    variants = [name]
    d = re.search(r"D[012]Ev$", name)
    if d:
        variants += [name[: d.start()] + v + "Ev" for v in ("D0", "D1", "D2")]
    c = re.search(r"C[12](E.*)$", name)
    if c:
        variants += [name[: c.start()] + v + c.group(1) for v in ("C1", "C2")]
    for v in variants:
        if v not in listed:
            listed.add(v)
            out.append(v)
with open(boot + "/startup_functions.txt", "w") as f:
    f.write("\n".join(out) + "\n")

data.sort()
starts = [d[0] for d in data]
low, high = (data[0][0], data[-1][0] + data[-1][1]) if data else (0, 0)
touched = set()
for line in open(touches):
    parts = line.split()
    if len(parts) != 2 or parts[0] not in ("L", "S", "M"):
        continue
    address = int(parts[1].split(",")[0], 16)
    if not low <= address < high:
        continue
    i = bisect.bisect_right(starts, address) - 1
    if i >= 0 and address < data[i][0] + max(data[i][1], 1) and data[i][1] < 4096:
        touched.add(data[i][2])
with open(boot + "/startup_data.txt", "w") as f:
    f.write("\n".join(sorted(touched)) + "\n")
print(len(out), "functions,", len(touched), "variables")
PY
