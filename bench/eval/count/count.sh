#!/usr/bin/env bash
# Instructions per step of each evaluator benchmark under callgrind: each
# script run at two sizes, the difference divided by the steps between them,
# so that start-up cancels out. fib: per call (fib 25 less fib 20); int_loop,
# call_refinement, refinements_vary and vector_loop: per loop step (200,000 less 100,000);
# nested_break: per inner step (600 outer steps less 300). vector_loop and
# its Python twin: the loop alone, per step (200,000 steps less a run that
# makes the same vector or array and leaves the loop out: making it takes
# time in proportion to its length too).
# ORU names the oru to count (default build-bench/oru).
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
oru=${ORU:-$root/build-bench/oru}
dir=$root/bench/eval/count
instr() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null | awk '/Collected/ { print $NF }'
}
per_step() {  # name big small steps
  local a b
  a=$(instr "$oru" "$dir/$1.oru" "$2"); b=$(instr "$oru" "$dir/$1.oru" "$3")
  awk -v a="$a" -v b="$b" -v s="$4" -v n="$1" 'BEGIN { printf "%-16s %8.1f\n", n, (a - b) / s }'
}
printf '%-16s %8s\n' benchmark instr/step
per_step fib 25 20 220894
per_step int_loop 200000 100000 100000
per_step call_refinement 200000 100000 100000
per_step refinements_vary 200000 100000 100000
per_step nested_break 600 300 $((600 * 601 / 2 - 300 * 301 / 2))
loop_only() {  # name program...
  local a b
  a=$(instr "${@:2}" 200000); b=$(instr "${@:2}" 200000 setup)
  awk -v a="$a" -v b="$b" -v n="$1" 'BEGIN { printf "%-16s %8.1f\n", n, (a - b) / 200000 }'
}
loop_only vector_loop "$oru" "$dir/vector_loop.oru"
# The vector loop's Python twin (array.array indexed in a loop), whose
# instructions per step the goal measures oru's against.
python=${PYTHON:-$(python3 -c 'import sys; print(sys.executable)')}
loop_only vector_loop.py "$python" "$dir/vector_loop.py"
