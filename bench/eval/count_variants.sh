#!/usr/bin/env bash
# Instructions (callgrind) of a benchmark's variants, each beside its Python
# twin, their outputs compared: bench/eval/DIR/NAME.oru against NAME.py for
# each NAME given. Run from the worktree root (the working directory changes
# the collection count). ORU names the oru to count (default
# build-bench/oru), PYTHON the Python.
#   count_variants.sh DIR NAME...
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
oru=${ORU:-$root/build-bench/oru}
python=${PYTHON:-$(python3 -c 'import sys; print(sys.executable)')}
dir=$root/bench/eval/$1
shift
instr() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null | awk '/Collected/ { print $NF }'
}
printf '%-14s %14s %14s %6s\n' variant oru python ratio
for name in "$@"; do
  a=$(instr "$oru" "$dir/$name.oru"); b=$(instr "$python" "$dir/$name.py")
  [ "$("$oru" "$dir/$name.oru")" = "$("$python" "$dir/$name.py")" ] || echo "$name: outputs differ" >&2
  awk -v n="$name" -v a="$a" -v b="$b" 'BEGIN { printf "%-14s %14.0f %14.0f %6.2f\n", n, a, b, a / b }'
done
