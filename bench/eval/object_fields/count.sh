#!/usr/bin/env bash
# Instructions (callgrind) of the object-field benchmark's variants, each beside
# its Python twin: stores the one-operator store step does not take (three
# operators, a function's result), a method storing through words bound to its
# object, and fields of many objects of one layout. Run from the worktree root
# (the working directory changes the collection count). ORU names the oru
# to count (default build-bench/oru), PYTHON the Python.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
oru=${ORU:-$root/build-bench/oru}
python=${PYTHON:-$(python3 -c 'import sys; print(sys.executable)')}
dir=$root/bench/eval/object_fields
instr() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null | awk '/Collected/ { print $NF }'
}
printf '%-14s %14s %14s %6s\n' variant oru python ratio
for name in two_operators call_in_value method many_objects; do
  a=$(instr "$oru" "$dir/$name.oru"); b=$(instr "$python" "$dir/$name.py")
  [ "$("$oru" "$dir/$name.oru")" = "$("$python" "$dir/$name.py")" ] || echo "$name: outputs differ" >&2
  awk -v n="$name" -v a="$a" -v b="$b" 'BEGIN { printf "%-14s %14.0f %14.0f %6.2f\n", n, a, b, a / b }'
done
