#!/usr/bin/env bash
# Instructions per step under callgrind of each road's own benchmark here,
# every road on and with that road off (ORU_EVAL_OFF): each script run at
# 20,000 and 10,000 steps, the difference divided by 10,000, so that
# start-up cancels out. interpreter/README.md's road table names these
# figures. Arguments: road=benchmark pairs to measure instead of the list.
# ORU names the oru to count (default build-bench/oru).
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
oru=${ORU:-$root/build-bench/oru}
dir=$root/bench/eval/roads
instr() {  # off script size
  ORU_EVAL_OFF=$1 valgrind --tool=callgrind --callgrind-out-file=/dev/null "$oru" "$dir/$2.oru" "$3" 2>&1 >/dev/null |
    awk '/Collected/ { print $NF }'
}
per_step() {  # off script
  local a b
  a=$(instr "$1" "$2" 20000); b=$(instr "$1" "$2" 10000)
  awk -v a="$a" -v b="$b" 'BEGIN { printf "%.1f", (a - b) / 10000 }'
}
pairs=("$@")
[ ${#pairs[@]} -gt 0 ] || pairs=(fetch_plain=object_methods infix_chain=object_methods set_infix=local_calls
                                fetch_run=local_calls branch_args=branches)
printf '%-14s %-16s %9s %9s %8s\n' road benchmark on off 'off costs'
for pair in "${pairs[@]}"; do
  road=${pair%%=*} bench=${pair#*=}
  on=$(per_step "" "$bench"); off=$(per_step "$road" "$bench")
  awk -v r="$road" -v b="$bench" -v on="$on" -v off="$off" \
    'BEGIN { printf "%-14s %-16s %9.1f %9.1f %+7.1f%%\n", r, b, on, off, (off - on) / on * 100 }'
done
