#!/bin/bash
# Remakes boot/startup_functions.txt: the program's functions that the start
# of an empty script runs, sorted (a run lists them in no steady order), which
# the link lays out together (see CMakeLists.txt). Run it after changes to what
# start-up runs; a stale list costs start-up time, never correctness.
# Needs valgrind. Usage: tools/startup-order.sh [path/to/oru]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
oru=${1:-$root/build/oru}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf 'Oru []\n' > "$tmp/empty.oru"
valgrind --tool=callgrind --demangle=no --callgrind-out-file="$tmp/run.out" "$oru" "$tmp/empty.oru" > /dev/null 2>&1
nm "$oru" | awk '$2 ~ /^[tTwW]$/ { print $3 }' > "$tmp/defined"
python3 - "$tmp/run.out" "$tmp/defined" > "$root/boot/startup_functions.txt" <<'PY'
import re
import sys

run, defined = sys.argv[1], sys.argv[2]
ours = set(line.strip() for line in open(defined))
names = []
seen = set()
for line in open(run):
    m = re.match(r"c?fn=\(\d+\) (\S+)", line)
    if not m:
        continue
    name = m.group(1).split("'")[0]  # a recursion depth mark
    if name in seen or name not in ours:
        continue
    seen.add(name)
    names.append(name)
out = []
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
        if v not in out:
            out.append(v)
print("\n".join(out))
PY
wc -l < "$root/boot/startup_functions.txt"
