#!/usr/bin/env bash
# Builds the benchmarks optimised and runs each one; then runs the evaluator
# benchmarks (bench/eval/NAME.oru with the optimised oru, NAME.py with the
# interpreter python3 stands for) and prints their best times and the ratio
# oru / python.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/build.sh" build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
for b in "$root"/build-bench/bench/bench_*; do
  case $(basename "$b") in bench_load | bench_deflate | bench_binary_base | bench_image | bench_twin_png | bench_twin_views | bench_io | bench_orubin | bench_startup | bench_clipboard | bench_draw | bench_rich_text | bench_controls | bench_gui_console | bench_twin_console_page) continue ;; esac  # their own sections below
  echo "== $(basename "$b")"
  "$b"
done

shopt -s nullglob
oru=${ORU:-$root/build-bench/oru}
# The interpreter itself, not a version manager's shim in front of it (a
# shim's own start-up would be timed as Python's).
python=${PYTHON:-$(python3 -c 'import sys; print(sys.executable)')}
runs=${RUNS:-3}

# Runs a command $runs times with its output in $out; sets $secs to the
# best wall time (the least disturbed run).
timed() {
  local start end best=0 i
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    out=$("$@" 2>&1) || { echo "failed: $*: $out" >&2; out="(failed)"; }
    end=$(date +%s%N)
    ((best == 0 || end - start < best)) && best=$((end - start))
  done
  secs=$(awk -v n=$best 'BEGIN { printf "%.3f", n / 1e9 }')
}

# Start-up: oru on an empty script against the interpreters' empty programs,
# the three run in turn (back to back, so that a busy machine slows them
# alike), best of 20 wall times each; then the in-process split of oru's
# start: the runtime's own start, the decode of the boot image and its
# module code (most function bodies stay in the image until first read, and
# the functions copy and bind their bodies on first use, not here).
lua=$(command -v lua5.4 || true)
if [ -z "$lua" ] && [ "$(id -u)" = 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends lua5.4 >/dev/null && lua=$(command -v lua5.4)
fi
echo "== start-up (oru on an empty script against $python -c pass and ${lua:-lua5.4 (missing)} -e '', best of 20)"
empty=$(mktemp --suffix=.oru)
printf 'Oru []\n' > "$empty"
best_oru=0 best_py=0 best_lua=0
# One run's wall time in microseconds into $us.
wall() {
  local t0=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || echo "failed: $*" >&2
  local t1=$EPOCHREALTIME
  us=$(( (${t1/./} - ${t0/./}) ))
}
for ((i = 0; i < 20; i++)); do
  wall "$oru" "$empty"; ((best_oru == 0 || us < best_oru)) && best_oru=$us
  wall "$python" -c pass; ((best_py == 0 || us < best_py)) && best_py=$us
  if [ -n "$lua" ]; then wall "$lua" -e ''; ((best_lua == 0 || us < best_lua)) && best_lua=$us; fi
done
# Instructions of the whole start, steadier than the times on a busy machine.
start_instr() {
  command -v valgrind >/dev/null || { echo -; return; }
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null | awk '/Collected/ { print $NF }'
}
instr_oru=$(start_instr "$oru" "$empty")
instr_lua=$([ -n "$lua" ] && start_instr "$lua" -e '' || echo -)
rm -f "$empty"
printf 'instructions of the whole start (callgrind): oru %s, lua5.4 %s\n' "$instr_oru" "$instr_lua"
printf '%-10s %10s %14s\n' program best-ms "oru / program"
printf '%-10s %10.2f %14s\n' oru "$(awk -v u=$best_oru 'BEGIN { print u / 1000 }')" -
printf '%-10s %10.2f %14.2f\n' python3 "$(awk -v u=$best_py 'BEGIN { print u / 1000 }')" "$(awk -v a=$best_oru -v b=$best_py 'BEGIN { print a / b }')"
if [ -n "$lua" ]; then
  printf '%-10s %10.2f %14.2f\n' lua5.4 "$(awk -v u=$best_lua 'BEGIN { print u / 1000 }')" "$(awk -v a=$best_oru -v b=$best_lua 'BEGIN { print a / b }')"
  awk -v a=$best_oru -v b=$best_lua 'BEGIN { r = a / b; printf "goal: start-up within 2x lua5.4: %.2fx, %s\n", r, (r <= 2 ? "met" : "not met") }'
fi
"$root/build-bench/bench/bench_startup"

# The empty script is the shape start-up's layout was made from (the code and
# variables it touches lie together): a small script that defines a function
# with a refinement, makes an object and a map, loops with a side effect and
# prints (bench/startup/small.*) reaches code outside that layout. Its outputs
# are compared before the times count; no goal, the ratio is shown beside the
# empty script's.
echo "== start-up of a small script (bench/startup/small against its Python and Lua twins, best of 20)"
small=$root/bench/startup/small
small_out=$("$oru" "$small.oru" 2>&1)
[ "$small_out" = "$("$python" "$small.py" 2>&1)" ] || echo "MISMATCH oru=$small_out python=$("$python" "$small.py" 2>&1)"
[ -z "$lua" ] || [ "$small_out" = "$("$lua" "$small.lua" 2>&1)" ] || echo "MISMATCH oru=$small_out lua=$("$lua" "$small.lua" 2>&1)"
best_oru=0 best_py=0 best_lua=0
for ((i = 0; i < 20; i++)); do
  wall "$oru" "$small.oru"; ((best_oru == 0 || us < best_oru)) && best_oru=$us
  wall "$python" "$small.py"; ((best_py == 0 || us < best_py)) && best_py=$us
  if [ -n "$lua" ]; then wall "$lua" "$small.lua"; ((best_lua == 0 || us < best_lua)) && best_lua=$us; fi
done
printf '%-10s %10s %14s\n' program best-ms "oru / program"
printf '%-10s %10.2f %14s\n' oru "$(awk -v u=$best_oru 'BEGIN { print u / 1000 }')" -
printf '%-10s %10.2f %14.2f\n' python3 "$(awk -v u=$best_py 'BEGIN { print u / 1000 }')" "$(awk -v a=$best_oru -v b=$best_py 'BEGIN { print a / b }')"
if [ -n "$lua" ]; then
  printf '%-10s %10.2f %14.2f\n' lua5.4 "$(awk -v u=$best_lua 'BEGIN { print u / 1000 }')" "$(awk -v a=$best_oru -v b=$best_lua 'BEGIN { print a / b }')"
fi

echo "== evaluator (oru against $python and ${lua:-lua5.4 (missing)}, best of $runs)"
printf '%-18s %10s %10s %10s %9s %9s  %s\n' benchmark oru-s python-s lua-s oru/py oru/lua result
for script in "$root"/bench/eval/*.oru; do
  name=$(basename "$script" .oru)
  timed "$oru" "$script"; oru_secs=$secs; oru_out=$out
  timed "$python" "$root/bench/eval/$name.py"; py_secs=$secs; py_out=$out
  ratio=$(awk -v a="$oru_secs" -v b="$py_secs" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  same=$([ "$oru_out" = "$py_out" ] && echo "$oru_out" || echo "MISMATCH oru=$oru_out python=$py_out")
  # The Lua twin where there is one (the date benchmarks have none).
  lua_secs=- lua_ratio=-
  if [ -n "$lua" ] && [ -f "$root/bench/eval/$name.lua" ]; then
    timed "$lua" "$root/bench/eval/$name.lua"; lua_secs=$secs
    lua_ratio=$(awk -v a="$oru_secs" -v b="$lua_secs" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    [ "$out" = "$oru_out" ] || same="MISMATCH oru=$oru_out lua=$out"
  fi
  printf '%-18s %10s %10s %10s %9s %9s  %s\n' "$name" "$oru_secs" "$py_secs" "$lua_secs" "$ratio" "$lua_ratio" "$same"
done

# Strings (bench/strings): find of an absent 10-character needle in 50 MB of
# words, and replace/all of a word by a longer one in 50 MB and in 12.5 MB,
# against str.find and str.replace on the same text, each timed inside its
# process (best of three; the text made alike by text.oru and text.py). The
# results (index, length and MD5 of the replaced text) are compared before
# the times count. Goals: find at most 1.2 times Python; replace/all at most
# 1.5 times Python, and linear: four times the text in at most 4.5 times the
# time.
echo "== strings (oru find and replace/all against $python str.find and str.replace, in process, best of 3)"
printf '%-18s %10s %10s %8s  %s\n' benchmark oru-s python-s oru/py result
# Runs both sides of one benchmark; prints a row per line of output, the
# line's last field being its time and the rest its result.
string_rows() {
  local ours theirs
  ours=$("$oru" "$root/bench/strings/$1.oru" "${@:2}" 2>&1) || ours="failed: $ours"
  theirs=$("$python" "$root/bench/strings/$1.py" "${@:2}" 2>&1) || theirs="failed: $theirs"
  paste -d '|' <(echo "$ours") <(echo "$theirs") | awk -F '|' -v suffix="${2:+ $2 MB}" '
    {
      no = split($1, o, " "); np = split($2, p, " ")
      ro = $1; sub(/ [^ ]*$/, "", ro); rp = $2; sub(/ [^ ]*$/, "", rp)
      name = o[1] suffix
      result = ro == rp ? "results match" : "MISMATCH oru=" ro " python=" rp
      printf "%-18s %10.4f %10.4f %8.2f  %s\n", name, o[no], p[np], (p[np] > 0 ? o[no] / p[np] : 0), result
    }'
}
string_rows find
replace_big=$(string_rows replace 50); echo "$replace_big"
replace_small=$(string_rows replace 12.5); echo "$replace_small"
awk -v big="$replace_big" -v small="$replace_small" 'BEGIN {
  split(big, b, " +"); split(small, s, " +")
  printf "replace/all 50 MB over 12.5 MB: oru %.2f, python %.2f (at most 4.5 wanted)\n", b[4] / s[4], b[5] / s[5]
}'

# Instructions per interpreted call: fib 25 (242,785 calls) against fib 20
# (21,891 calls) under callgrind, so that start-up cancels out; the same
# for the Python and Lua twins (bench/eval/count/fib.*).
if ! command -v valgrind >/dev/null && [ "$(id -u)" = 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends valgrind >/dev/null || true
fi
if command -v valgrind >/dev/null; then
  echo "== instructions per fib call (callgrind, fib 25 less fib 20, over 220,894 calls)"
  # Instructions of one run of a program under callgrind.
  instr() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
      awk '/Collected/ { print $NF }'
  }
  per_call() {
    local big small
    big=$(instr "$@" 25); small=$(instr "$@" 20)
    awk -v a="$big" -v b="$small" 'BEGIN { printf "%.0f", (a - b) / 220894 }'
  }
  printf '%-10s %14s\n' program instr/call
  printf '%-10s %14s\n' oru "$(per_call "$oru" "$root/bench/eval/count/fib.oru")"
  printf '%-10s %14s\n' python3 "$(per_call "$python" "$root/bench/eval/count/fib.py")"
  [ -n "$lua" ] && printf '%-10s %14s\n' lua5.4 "$(per_call "$lua" "$root/bench/eval/count/fib.lua")"
  # The same with a global counter bumped in the body (goal: at most 600).
  echo "== instructions per call of fib with a global counter (callgrind, fib 25 less fib 20)"
  printf '%-10s %14s\n' program instr/call
  printf '%-10s %14s\n' oru "$(per_call "$oru" "$root/bench/eval/count/fib_counter.oru")"
  printf '%-10s %14s\n' python3 "$(per_call "$python" "$root/bench/eval/count/fib_counter.py")"
  [ -n "$lua" ] && printf '%-10s %14s\n' lua5.4 "$(per_call "$lua" "$root/bench/eval/count/fib_counter.lua")"
fi

# The evaluator cases of everyday programs (a global counter in a recursive
# function, refinements with varying arguments, object fields, closures made
# and called, a loop in a function's locals) counted whole under callgrind
# against their Python and Lua twins: steadier than the wall times above.
if command -v valgrind >/dev/null; then
  echo "== evaluator cases: instructions of the whole run (callgrind)"
  printf '%-18s %16s %16s %16s %9s %9s\n' benchmark oru-instr python-instr lua-instr oru/py oru/lua
  for name in fib_counter refinements_vary object_fields closures loop_in_function int_loop fib; do
    a=$(instr "$oru" "$root/bench/eval/$name.oru"); b=$(instr "$python" "$root/bench/eval/$name.py")
    c=-; [ -n "$lua" ] && c=$(instr "$lua" "$root/bench/eval/$name.lua")
    printf '%-18s %16s %16s %16s %9s %9s\n' "$name" "$a" "$b" "$c" \
      "$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')" \
      "$(awk -v a="$a" -v b="$c" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
  done
  # Beside the cases the fast roads were built for, the variants they may
  # miss, each against its Python twin: object fields stored from longer
  # expressions, by a method, and across objects; closures with two
  # captured values, called twice, and held in a block.
  echo "== object-field variants: instructions of the whole run (callgrind)"
  ORU=$oru PYTHON=$python bash "$root/bench/eval/object_fields/count.sh"
  echo "== closure variants: instructions of the whole run (callgrind)"
  ORU=$oru PYTHON=$python bash "$root/bench/eval/closures/count.sh"
fi

# The map! benchmarks counted whole under callgrind against their Python
# twins: the instruction ratio is steadier than the wall times above on a
# busy machine (the goal is a ratio of at most 1, as for the times).
if command -v valgrind >/dev/null; then
  echo "== map! against dict: instructions of the whole run (callgrind)"
  printf '%-18s %16s %16s %9s\n' benchmark oru-instr python-instr oru/py
  for name in map_integer_keys map_string_keys; do
    a=$(instr "$oru" "$root/bench/eval/$name.oru"); b=$(instr "$python" "$root/bench/eval/$name.py")
    printf '%-18s %16s %16s %9s\n' "$name" "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
  done
fi

# map! lookups of 1M integer keys put and looked up in five orders (in
# sequence, scrambled, strided, spread over 31 bits, and absent keys), each
# timed inside its process, best of three passes (bench/maps/lookups.*):
# select against dict.get and a Lua table index. The counts of keys found are
# compared before the times count; the goal is a ratio of at most 1.
echo "== map! lookups of 1M integer keys (oru select against $python dict.get and ${lua:-lua5.4 (missing)} tables, in process)"
maps_oru=$("$oru" "$root/bench/maps/lookups.oru" 2>&1) || maps_oru="failed"
maps_py=$("$python" "$root/bench/maps/lookups.py" 2>&1) || maps_py="failed"
maps_lua=-
[ -n "$lua" ] && { maps_lua=$("$lua" "$root/bench/maps/lookups.lua" 2>&1) || maps_lua="failed"; }
printf '%-10s %10s %10s %10s %8s %8s  %s\n' case oru-s python-s lua-s oru/py oru/lua result
paste -d '|' <(echo "$maps_oru") <(echo "$maps_py") <(if [ "$maps_lua" = - ]; then echo "$maps_oru" | sed 's/.*/-/'; else echo "$maps_lua"; fi) |
  awk -F '|' '{
    split($1, o, /[ \t]+/); split($2, p, /[ \t]+/); nl = split($3, l, /[ \t]+/)
    same = (o[1] " " o[2] == p[1] " " p[2]) && (nl < 3 || o[1] " " o[2] == l[1] " " l[2])
    lt = nl < 3 ? "-" : sprintf("%.4f", l[3])
    lr = nl < 3 || l[3] <= 0 ? "-" : sprintf("%.2f", o[3] / l[3])
    printf "%-10s %10.4f %10.4f %10s %8.2f %8s  %s\n", o[1], o[3], p[3], lt, (p[3] > 0 ? o[3] / p[3] : 0), lr,
      same ? o[2] " found, results match" : "MISMATCH oru=" $1 " python=" $2 " lua=" $3
  }'

# Parse over a server log: bench/parse_log.oru (three fields a line kept by
# a paren action, the times summed) against re.findall in
# bench/parse_log.py, whole processes over the same 50 MB log (written by
# bench_parse --write-log), outputs compared before the times count; then
# the instructions of both over a 5 MB log less those over an empty one, so
# that start-up cancels out. The goal is a ratio of at most 1.
echo "== parse a 50 MB server log against re (whole processes, best of $runs; instructions over 5 MB)"
log_file=$(mktemp) small_log=$(mktemp) empty_log=$(mktemp)
"$root/build-bench/bench/bench_parse" --write-log "$log_file" --log-size 50
"$root/build-bench/bench/bench_parse" --write-log "$small_log" --log-size 5
printf '2026-03-14T09:26:00.000Z [INFO] start elapsed=0ms\n' > "$empty_log"
timed "$oru" "$root/bench/parse_log.oru" "$log_file"; oru_secs=$secs; oru_out=$out
timed "$python" "$root/bench/parse_log.py" "$log_file"; py_secs=$secs; py_out=$out
same=$([ "$oru_out" = "$py_out" ] && echo "outputs match" || echo "MISMATCH oru=$oru_out python=$py_out")
printf '%-10s %10s %10s %8s  %s\n' program oru-s python-s oru/py result
printf '%-10s %10s %10s %8s  %s\n' parse-log "$oru_secs" "$py_secs" "$(awk -v a="$oru_secs" -v b="$py_secs" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')" "$same"
if command -v valgrind >/dev/null; then
  a=$(( $(instr "$oru" "$root/bench/parse_log.oru" "$small_log") - $(instr "$oru" "$root/bench/parse_log.oru" "$empty_log") ))
  b=$(( $(instr "$python" "$root/bench/parse_log.py" "$small_log") - $(instr "$python" "$root/bench/parse_log.py" "$empty_log") ))
  printf '%-10s %16s %16s %8s\n' program oru-instr python-instr oru/py
  printf '%-10s %16s %16s %8s\n' parse-log "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
fi
rm -f "$log_file" "$small_log" "$empty_log"

# Peak memory of many small values: 1M two-field objects (made from a spec
# block, from a prototype, and from a prototype by a spec adding a field) against 1M instances of a plain Python class,
# and 1M two-key maps against dicts (bench/footprint). Each process's peak
# resident size, its bytes per value over the 1M, and the ratio; the outputs
# are compared first. The goal is a ratio of at most 1.
echo "== small values: peak resident size of 1M objects and maps (against $python)"
fp=$(mktemp -d)
printf '%-14s %9s %9s %9s %9s %7s  %s\n' case oru-MB py-MB oru-B/val py-B/val oru/py result
for pair in objects:objects objects_proto:objects objects_grown:objects maps:maps; do
  name=${pair%%:*} twin=${pair##*:}
  /usr/bin/time -f "%M" -o "$fp/rss.oru" "$oru" "$root/bench/footprint/$name.oru" > "$fp/out.oru" 2>&1 || echo "(failed)" > "$fp/out.oru"
  /usr/bin/time -f "%M" -o "$fp/rss.py" "$python" "$root/bench/footprint/$twin.py" > "$fp/out.py" 2>&1 || echo "(failed)" > "$fp/out.py"
  ko=$(tail -n 1 "$fp/rss.oru") kp=$(tail -n 1 "$fp/rss.py")
  same=$(cmp -s "$fp/out.oru" "$fp/out.py" && echo same || echo "MISMATCH oru=$(cat "$fp/out.oru") python=$(cat "$fp/out.py")")
  printf '%-14s %9d %9d %9d %9d %7.2f  %s\n' "$name" $((ko / 1024)) $((kp / 1024)) $((ko * 1024 / 1000000)) $((kp * 1024 / 1000000)) \
    "$(awk -v a="$ko" -v b="$kp" 'BEGIN { print (b > 0 ? a / b : 0) }')" "$same"
done
rm -rf "$fp"

# Help: help-string on every set word of the global context plus one what,
# timed inside the program, against pydoc.render_doc over every name of
# builtins; the goal is under 1 s in all and no slower per item.
echo "== help (help-string on every set word and one what, against pydoc.render_doc over builtins)"
"$oru" "$root/bench/help/help_all.oru" > "${TMPDIR:-/tmp}/help_all.oru.txt"
"$python" "$root/bench/help/help_all.py" > "${TMPDIR:-/tmp}/help_all.py.txt"
awk 'FNR == NR { o[$1] = $2; next } { p[$1] = $2 }
  END {
    oi = o["seconds"] / o["items"] * 1000; pi = p["seconds"] / p["items"] * 1000
    printf "%-8s %6s %10s %12s\n", "program", "items", "total-s", "per-item-ms"
    printf "%-8s %6d %10.3f %12.3f\n", "oru", o["items"], o["seconds"], oi
    printf "%-8s %6d %10.3f %12.3f\n", "python", p["items"], p["seconds"], pi
    printf "per item oru / python %.2f%s\n", oi / pi, (o["seconds"] < 1 ? "" : "  (over 1 s)")
  }' "${TMPDIR:-/tmp}/help_all.oru.txt" "${TMPDIR:-/tmp}/help_all.py.txt"
rm -f "${TMPDIR:-/tmp}/help_all.oru.txt" "${TMPDIR:-/tmp}/help_all.py.txt"

# The profiler: fib 22 timed plain and under profile in one process, best of
# five each, against the same under Python's pure-Python profile module
# (bench/profile/fib.py); the slowdown is profiled time over plain time.
echo "== profiler (fib 22 plain and profiled: oru's profile against $python's profile module)"
printf '%-8s %s\n' program "result; best plain and profiled seconds; slowdown"
printf '%-8s %s\n' oru "$("$oru" "$root/bench/profile/fib.oru" | tr '\n' ' ')"
printf '%-8s %s\n' python3 "$("$python" "$root/bench/profile/fib.py" | tr '\n' ' ')"

# Base 64: enbase/debase's encoder and decoder against Python's base64 on
# the same 64 MiB (written by bench_binary_base), both timed in process,
# best of five; the texts and decoded bytes are compared by CRC-32 first.
# Then the same natives called from a script, against the in-process times.
echo "== base 64 of 64 MiB (oru encoder and decoder against python3 base64)"
bb_data=$(mktemp)
"$root/build-bench/bench/bench_binary_base" --write "$bb_data"
read -r oe od otc obc < <("$root/build-bench/bench/bench_binary_base" --time "$bb_data")
read -r pe pd ptc pbc < <("$python" "$root/bench/binary_base.py" "$bb_data")
read -r se sd stc sbc < <("$oru" "$root/bench/binary_base.oru" "$bb_data")
rm -f "$bb_data"
same=$([ "$otc $obc" = "$ptc $pbc" ] && echo "outputs match" || echo "MISMATCH oru=$otc/$obc python=$ptc/$pbc")
script_same=$([ "$stc $sbc" = "$otc $obc" ] && echo "outputs match" || echo "MISMATCH script=$stc/$sbc in-process=$otc/$obc")
printf '%-8s %10s %10s %8s  %s\n' task oru-s python-s ratio result
printf '%-8s %10s %10s %8s  %s\n' enbase "$oe" "$pe" "$(awk -v a="$oe" -v b="$pe" 'BEGIN { printf "%.2f", a / b }')" "$same"
printf '%-8s %10s %10s %8s  %s\n' debase "$od" "$pd" "$(awk -v a="$od" -v b="$pd" 'BEGIN { printf "%.2f", a / b }')" "$same"
# The same from a script (bench/binary_base.oru: read/binary, enbase, debase)
# against the in-process figures above; the goal is at most 1.3.
printf '%-14s %10s %12s %8s  %s\n' task script-s in-process-s ratio result
printf '%-14s %10s %12s %8s  %s\n' "enbase script" "$se" "$oe" "$(awk -v a="$se" -v b="$oe" 'BEGIN { printf "%.2f", a / b }')" "$script_same"
printf '%-14s %10s %12s %8s  %s\n' "debase script" "$sd" "$od" "$(awk -v a="$sd" -v b="$od" 'BEGIN { printf "%.2f", a / b }')" "$script_same"

# Loading: the lexer over a generated 20 MB source text against python3's
# json.loads over the same values written as JSON (both made from one fixed
# seed by bench_load, in a temporary directory).
echo "== loading (oru lexer against python3 json.loads)"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$root/build-bench/bench/bench_load" --json "$tmp/load.json" | tee "$tmp/load.out"
read -r json_mbs json_secs < <("$python" "$root/bench/load_json.py" "$tmp/load.json")
json_size=$(du -m --apparent-size "$tmp/load.json" | cut -f1)
printf 'json.loads (python3)        %8s MB/s  (%s MB, best %s s)\n' "$json_mbs" "$json_size" "$json_secs"
# The ratios: MB/s of each text, and the time json.loads takes for the same
# values over the time the lexer takes.
awk -v mbs="$json_mbs" -v secs="$json_secs" '
  /^scan / || /^scan, collecting/ {
    split($0, part, "MB/s"); n = split(part[1], f, " "); rate = f[n]
    match($0, /best [0-9.]+ s/); t = substr($0, RSTART + 5, RLENGTH - 7)
    name = part[1]; sub(/ +[0-9.]+ *$/, "", name)
    printf "ratio %-22s %6.2f (MB/s over json.loads; %.2f in time for the same values)\n",
      name, (mbs > 0 ? rate / mbs : 0), (t > 0 ? secs / t : 0)
  }' "$tmp/load.out"

# load, save and do at library level, on the same source text: load of the
# file against transcode of its text, save of the loaded block against
# Python's json.dumps plus write of the same values, do of a generated
# script against its load.
echo "== load, save and do (library level)"
"$root/build-bench/bench/bench_load" --source "$tmp/load.oru" --runs 1 --scan-only > /dev/null
"$oru" "$root/bench/load_save.oru" "$tmp/load.oru" "$tmp/" | tee "$tmp/load_save.out"
dumps=$("$python" "$root/bench/save_json.py" "$tmp/load.json" "$tmp/dumps.json")
printf 'json.dumps + write (python3) %s s\n' "$dumps"
awk -v dumps="$dumps" '
  { t[$1] = $2 }
  END {
    printf "ratio load-file / transcode   %6.2f (at most 1.05 wanted)\n", t["load-file"] / t["transcode"]
    printf "ratio save-file / json.dumps  %6.2f (at most 1 wanted)\n", t["save-file"] / dumps
    printf "ratio do-script / load-script %6.2f (at most 2 wanted)\n", t["do-script"] / t["load-script"]
  }' "$tmp/load_save.out"

# Compression: the in-process table of bench_deflate, then end to end (whole
# processes over the files): the compress/decompress core (run by
# bench_deflate over a file) against Python's zlib module at level 6 and
# gzip -6 / gzip -d. Each decompressor reads the same stream (zlib -6's, made
# by Python; for gzip, gzip -6's), and every output is compared with the
# corpus before its time is printed.
echo "== compression (in process, our codec against zlib)"
"$root/build-bench/bench/bench_deflate"
echo "== compression end to end (best of $runs; the core of compress/decompress against Python's zlib and gzip)"
bd="$root/build-bench/bench/bench_deflate"
peer="$root/bench/deflate_peer.py"
corpus="$tmp/corpus"
"$bd" --corpus "$corpus"
check() {  # the output of a decompression must be the corpus
  cmp -s "$1" "$corpus" || echo "MISMATCH"
}
printf '%-9s %-11s %10s %10s %10s  %s\n' method task oru-s python-s gzip-s result
for m in zlib deflate gzip; do
  timed "$bd" compress "$m" "$corpus" "$tmp/ours.$m"; o=$secs
  timed "$python" "$peer" compress "$m" "$corpus" "$tmp/py.$m"; p=$secs
  g=-
  if [ "$m" = gzip ]; then timed sh -c "gzip -6 -c '$corpus' > '$tmp/gz.gz'"; g=$secs; fi
  sizes="ours $(stat -c %s "$tmp/ours.$m") python $(stat -c %s "$tmp/py.$m")"
  printf '%-9s %-11s %10s %10s %10s  %s\n' "$m" compress "$o" "$p" "$g" "$sizes"

  src="$tmp/py.$m"; [ "$m" = gzip ] && src="$tmp/gz.gz"
  timed "$bd" decompress "$m" "$src" "$tmp/out.ours"; o=$secs; r="$(check "$tmp/out.ours")"
  timed "$python" "$peer" decompress "$m" "$src" "$tmp/out.py"; p=$secs; r="$r$(check "$tmp/out.py")"
  g=-
  if [ "$m" = gzip ]; then timed sh -c "gzip -d -c '$src' > '$tmp/out.gz'"; g=$secs; r="$r$(check "$tmp/out.gz")"; fi
  printf '%-9s %-11s %10s %10s %10s  %s\n' "$m" decompress "$o" "$p" "$g" "${r:-outputs match}"
  timed "$bd" decompress "$m" "$tmp/ours.$m" "$tmp/out.ours"; o=$secs; r="$(check "$tmp/out.ours")"
  timed "$python" "$peer" decompress "$m" "$tmp/ours.$m" "$tmp/out.py"; p=$secs; r="$r$(check "$tmp/out.py")"
  printf '%-9s %-11s %10s %10s %10s  %s\n' "$m" "dec. ours" "$o" "$p" - "${r:-outputs match}"
done

# Images: a 4000x3000 photo-like picture (written by bench_image) decoded
# and encoded as PNG through the image backend and by a small program
# calling the same libpng the same way; the JPEG decoded by the backend and
# by djpeg. Decoded pixels (checksums) and encoded sizes are compared first.
echo "== images 4000x3000 (our backend against the libpng twin and djpeg, best of 5)"
"$root/build-bench/bench/bench_image" --write "$tmp"
read -r od oe osum osize < <("$root/build-bench/bench/bench_image" png "$tmp/photo.png")
read -r td te tsum tsize < <("$root/build-bench/bench/bench_twin_png" "$tmp/photo.png")
same=$([ "$osum $osize" = "$tsum $tsize" ] && echo "pixels and sizes match" || echo "MISMATCH ours=$osum/$osize twin=$tsum/$tsize")
printf '%-12s %10s %10s %8s  %s\n' task oru-s twin-s ratio result
printf '%-12s %10s %10s %8s  %s\n' "png decode" "$od" "$td" "$(awk -v a="$od" -v b="$td" 'BEGIN { printf "%.2f", a / b }')" "$same"
printf '%-12s %10s %10s %8s  %s\n' "png encode" "$oe" "$te" "$(awk -v a="$oe" -v b="$te" 'BEGIN { printf "%.2f", a / b }')" "$same"
read -r jd jsum < <("$root/build-bench/bench/bench_image" jpeg "$tmp/photo.jpg")
runs=5 timed djpeg -outfile /dev/null "$tmp/photo.jpg"
printf '%-12s %10s %10s %8s  %s\n' "jpeg decode" "$jd" "$secs" "$(awk -v a="$jd" -v b="$secs" 'BEGIN { printf "%.2f", a / b }')" "djpeg as a whole process"

# Processes: 1000 short children started by call (bench/process/NAME.oru)
# against Python's subprocess.run doing the same (NAME.py); outputs compared.
echo "== processes (oru call against python subprocess.run, best of $runs)"
printf '%-18s %10s %10s %8s  %s\n' benchmark oru-s python-s ratio result
for script in "$root"/bench/process/*.oru; do
  name=$(basename "$script" .oru)
  timed "$oru" "$script"; oru_secs=$secs; oru_out=$out
  timed "$python" "$root/bench/process/$name.py"; py_secs=$secs; py_out=$out
  ratio=$(awk -v a="$oru_secs" -v b="$py_secs" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  same=$([ "$oru_out" = "$py_out" ] && echo "$oru_out" || echo "MISMATCH oru=$oru_out python=$py_out")
  printf '%-18s %10s %10s %8s  %s\n' "$name" "$oru_secs" "$py_secs" "$ratio" "$same"
done

# File copies: a 200 MB file (half random bytes, half UTF-8 lines, fixed
# seed) copied by the file layer (read/binary + write, read + write) and
# split by read/lines, against Python doing the same in process, best of
# three each; cat is the floor. The copies are compared before the times
# are trusted.
echo "== file copies of 200 MB (oru file layer against python3, cat as the floor)"
io="$root/build-bench/bench/bench_io"
"$io" --make "$tmp/io.data" 200
timed sh -c "cat '$tmp/io.data' > '$tmp/cat.out'"; cat_secs=$secs
"$io" --time "$tmp/io.data" "$tmp" > "$tmp/io.oru"
"$python" "$root/bench/io_peer.py" "$tmp/io.data" "$tmp" > "$tmp/io.py"
check_copies=""
cmp -s "$tmp/oru.bin" "$tmp/io.data" || check_copies="MISMATCH binary copy"
cmp -s "$tmp/oru.txt" "$tmp/py.txt" || check_copies="$check_copies MISMATCH text copy"
oc=$(awk '$1 == "line-count" { print $2 }' "$tmp/io.oru"); pc=$(awk '$1 == "line-count" { print $2 }' "$tmp/io.py")
[ "$oc" = "$pc" ] || check_copies="$check_copies MISMATCH lines oru=$oc python=$pc"
printf '%-12s %10s %10s %8s %8s\n' task oru-s python-s ratio cat-s
for task in binary-copy text-copy lines; do
  o=$(awk -v t=$task '$1 == t { print $2 }' "$tmp/io.oru"); p=$(awk -v t=$task '$1 == t { print $2 }' "$tmp/io.py")
  printf '%-12s %10s %10s %8s %8s\n' "$task" "$o" "$p" "$(awk -v a="$o" -v b="$p" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')" "$cat_secs"
done
echo "${check_copies:-copies match ($oc lines)}"
rm -f "$tmp/io.data" "$tmp/oru.bin" "$tmp/oru.txt" "$tmp/py.bin" "$tmp/py.txt" "$tmp/cat.out"

# ORUBIN: the compact document of bench_load's values (about 20 MB), encoded
# and decoded, against python3's pickle (protocol 5) and marshal on the same
# values; its LZ stream expanded against zlib.decompress of the same bytes
# at level 6 (bench/orubin_peers.py). The ratio is oru's time over Python's.
echo "== ORUBIN (oru against $python pickle, marshal, zlib)"
"$root/build-bench/bench/bench_orubin" --json "$tmp/values.json" --doc "$tmp/values.orubin" | tee "$tmp/orubin.out"
"$python" "$root/bench/orubin_peers.py" "$tmp/values.json" "$tmp/values.orubin" | tee "$tmp/peers.out"
awk '
  FNR == NR { t[$1] = $2; next }
  { p[$1] = $2 }
  END {
    printf "%-32s %9s %9s %7s\n", "oru against", "oru-s", "python-s", "ratio"
    row("decode / pickle.loads", t["decode"], p["pickle.loads"])
    row("decode / marshal.loads", t["decode"], p["marshal.loads"])
    row("encode / pickle.dumps", t["encode"], p["pickle.dumps"])
    row("encode / marshal.dumps", t["encode"], p["marshal.dumps"])
    row("lz-expand / zlib.decompress", t["lz-expand"], p["zlib.decompress"])
  }
  function row(name, a, b) { printf "%-32s %9.3f %9.3f %7.2f\n", name, a, b, (b > 0 ? a / b : 0) }
' "$tmp/orubin.out" "$tmp/peers.out"

# The console's first prompt on a pseudo-terminal, beside `python3 -q`.
echo
"$python" "$root/bench/console_prompt.py" "$oru"

# The JSON and CSV codecs: a 20 MB JSON document and a 50 MB CSV table
# (bench/codecs/make_data.py, fixed seed) loaded and saved through the codec
# (bench/codecs/codec.oru: file reading and writing included, best of three)
# against Python's json.loads/json.dumps(ensure_ascii=False) and
# csv.reader/csv.writer (bench/codecs/peer.py). The data is made so that both
# sides write back the input byte for byte: the MD5 of each side's saved file
# is printed beside its times, and the peak resident size of each process.
echo "== JSON and CSV codecs (oru load/save against $python json and csv, best of 3)"
"$python" "$root/bench/codecs/make_data.py" json "$tmp/doc.json"
"$python" "$root/bench/codecs/make_data.py" csv "$tmp/table.csv"
printf '%-10s %9s %9s %7s %9s %9s %7s %9s %9s  %s\n' codec oru-load py-load ratio oru-save py-save ratio oru-MB py-MB "md5 oru / python / input"
for kind in json csv; do
  input=$tmp/doc.json; [ $kind = csv ] && input=$tmp/table.csv
  ORU_BENCH_KIND=$kind ORU_BENCH_IN=$input ORU_BENCH_OUT=$tmp/oru.$kind \
    /usr/bin/time -f "rss %M" -o "$tmp/rss.oru" "$oru" "$root/bench/codecs/codec.oru" > "$tmp/codec.oru"
  /usr/bin/time -f "rss %M" -o "$tmp/rss.py" "$python" "$root/bench/codecs/peer.py" $kind "$input" "$tmp/py.$kind" > "$tmp/codec.py"
  get() { awk -v k="$1" '$1 == k { print $2 }' "$2"; }
  ol=$(get load "$tmp/codec.oru"); os=$(get save "$tmp/codec.oru"); pl=$(get load "$tmp/codec.py"); ps=$(get save "$tmp/codec.py")
  sums="$(md5sum < "$tmp/oru.$kind" | cut -c1-8) / $(md5sum < "$tmp/py.$kind" | cut -c1-8) / $(md5sum < "$input" | cut -c1-8)"
  printf '%-10s %9.3f %9.3f %7.2f %9.3f %9.3f %7.2f %9d %9d  %s\n' $kind "$ol" "$pl" "$(awk -v a="$ol" -v b="$pl" 'BEGIN { print (b > 0 ? a / b : 0) }')" \
    "$os" "$ps" "$(awk -v a="$os" -v b="$ps" 'BEGIN { print (b > 0 ? a / b : 0) }')" \
    $(( $(get rss "$tmp/rss.oru") / 1024 )) $(( $(get rss "$tmp/rss.py") / 1024 )) "$sums"
done
rm -f "$tmp/doc.json" "$tmp/table.csv" "$tmp"/oru.json "$tmp"/py.json "$tmp"/oru.csv "$tmp"/py.csv

# The GUI library: bench/gui_library.oru on the headless port beside its Tk
# twin (bench/gui_library_tk.py under xvfb-run), best of $runs each. The
# counts of each line are compared before the measures; the goals: faces to
# the first paint and text with auto-sync off no slower than Tk, text with
# auto-sync on at most 3 times Tk's, send-event at least 1.5 times Tk's
# events per second.
echo "== GUI library (oru on the headless port against Tk under xvfb-run, best of $runs)"
best_lines() {  # best of $runs runs of a command printing "name count measure" lines; $1: higher is better for this name
  local i
  for ((i = 0; i < runs; i++)); do "${@:2}" 2>/dev/null; done |
    awk -v up="$1" '$1 ~ /^[a-z-]+$/ && NF == 3 {
        key = $1 " " $2
        if (!(key in b) || ($1 == up ? $3 > b[key] : $3 < b[key])) b[key] = $3
        if (!(key in seen)) { seen[key] = 1; order[++n] = key }
      } $1 ~ /^\(/ { note = $0 }
      END { for (i = 1; i <= n; i++) print order[i], b[order[i]]; if (note != "") print note }'
}
ORU_GUI=headless best_lines events "$oru" "$root/bench/gui_library.oru" > "$tmp/gui.oru"
if command -v xvfb-run >/dev/null && "$python" -c 'import tkinter' 2>/dev/null; then
  best_lines events xvfb-run -a "$python" "$root/bench/gui_library_tk.py" > "$tmp/gui.tk"
else
  : > "$tmp/gui.tk"
fi
awk '
  FNR == NR { if ($1 ~ /^\(/) note = $0; else { o[$1] = $3; oc[$1] = $2; order[++n] = $1 } next }
  { t[$1] = $3; tc[$1] = $2 }
  END {
    goal["faces"] = "oru/tk <= 1"; goal["text-off"] = "oru/tk <= 1"; goal["text-on"] = "oru/tk <= 3"; goal["events"] = "oru/tk >= 1.5"
    printf "%-10s %7s %12s %12s %8s  %s\n", "benchmark", "count", "oru", "tk", "oru/tk", "goal"
    for (i = 1; i <= n; i++) {
      k = order[i]
      unit = k == "events" ? "/s" : "ms"
      if (!(k in t)) { printf "%-10s %7s %10s%s %12s %8s  %s\n", k, oc[k], o[k], unit, "-", "-", goal[k]; continue }
      if (oc[k] != tc[k]) { printf "%-10s MISMATCH oru count %s, tk count %s\n", k, oc[k], tc[k]; continue }
      printf "%-10s %7s %10s%s %10s%s %8.2f  %s\n", k, oc[k], o[k], unit, t[k], unit, (t[k] > 0 ? o[k] / t[k] : 0), goal[k]
    }
    if (note != "") print note
  }
' "$tmp/gui.oru" "$tmp/gui.tk"
rm -f "$tmp/gui.oru" "$tmp/gui.tk"

# The clipboard on an X server of its own: 10 MB of text between oru, xclip
# and Tk, and a 1920x1080 image written and read back against the PNG codec
# alone (bench/clipboard.cpp).
echo "== clipboard (under xvfb-run -a, best of 3)"
if command -v xvfb-run >/dev/null; then
  xvfb-run -a "$root/build-bench/bench/bench_clipboard"
else
  echo "(xvfb-run missing)"
fi

# The controls on an X server of their own (bench/controls.cpp): keystrokes
# into an edit of 1 MB and an area, 100,000 list items, page-downs and
# thumb jumps, a context menu and the file dialog on 10,000 files, beside
# Tk doing the same on the same server (bench/controls_tk.py under
# /usr/bin/python3), best of 3 each.
echo
echo "== controls (oru against Tk under xvfb-run -a, best of 3)"
if command -v xvfb-run >/dev/null && /usr/bin/python3 -c 'import tkinter' 2>/dev/null; then
  FONTCONFIG_FILE="$root/tests/scripts/rich-text/fonts.conf" xvfb-run -a "$root/build-bench/bench/bench_controls"
else
  echo "(python3-tk or xvfb-run missing)"
fi

# Drawing (bench/draw): the draw dialect against C calling Cairo and Pango in
# the same program, whose images are compared with Oru's before the times
# count; then the same scenes (one fixed LCG) with pycairo under
# /usr/bin/python3, compared with Oru's images too, and on the Tk canvas
# under xvfb-run, for information. Text is set in the draw tests' DejaVu fonts.
echo
echo "== draw (oru against C on Cairo and Pango; pycairo and the Tk canvas beside)"
draw_dir=$(mktemp -d)
FONTCONFIG_FILE="$root/tests/scripts/draw/fonts.conf" "$root/build-bench/bench/bench_draw" "$draw_dir"
printf '%-8s %11s %11s %11s  %s\n' peer shapes-ms text-ms face-ms "images against oru's"
if /usr/bin/python3 -c 'import cairo' 2>/dev/null; then
  /usr/bin/python3 "$root/bench/draw/draw_twin.py" "$draw_dir" > "$draw_dir/pycairo.out"
  awk '{ t[$1] = $2; s[$1] = $3 } END { printf "%-8s %11.2f %11s %11.2f  shapes %s, face %s\n", "pycairo", t["shapes"], "-", t["face"], s["shapes"], s["face"] }' "$draw_dir/pycairo.out"
else
  echo "pycairo  (python3-cairo missing)"
fi
if command -v xvfb-run >/dev/null && /usr/bin/python3 -c 'import tkinter' 2>/dev/null; then
  xvfb-run -a /usr/bin/python3 "$root/bench/draw/draw_tk.py" > "$draw_dir/tk.out" 2>/dev/null
  awk '{ t[$1] = $2 } END { printf "%-8s %11.2f %11.2f %11.2f  (not compared: no translucency)\n", "tk", t["shapes"], t["text"], t["face"] }' "$draw_dir/tk.out"
else
  echo "tk       (python3-tk or xvfb-run missing)"
fi
rm -rf "$draw_dir"

# Layout and rich text (bench/vid), text set in the layout tests' DejaVu
# fonts: `layout` of 1,000 and 4,000 faces on the headless port and
# view/no-wait of 1,000 under xvfb-run, beside Tk gridding the same widgets
# to its first paint (bench/vid/layout_tk.py under xvfb-run), best of $runs;
# rtd-layout of 10,000 runs against 1,000 (the outputs compared); then a
# rich-text face of 10,000 runs against C calling Pango in one program
# (bench/vid/rich_text.cpp, its images compared). The goals: layout at most
# half Tk's, 4,000 faces at most 4.5 times 1,000, view no slower than Tk,
# rtd-layout of 10,000 runs at most 12 times 1,000; rich text at most 1.2
# times C laid out, 1.3 times C drawn, queried and redrawn.
echo
echo "== layout and rich text (oru against Tk under xvfb-run, and against C on Pango)"
fonts="$root/tests/scripts/rich-text/fonts.conf"
tmp_vid=$(mktemp -d)
for n in 1000 4000; do
  FONTCONFIG_FILE=$fonts ORU_GUI=headless best_lines none "$oru" "$root/bench/vid/layout.oru" $n 10000 >> "$tmp_vid/oru"
done
have_x=false
if command -v xvfb-run >/dev/null && "$python" -c 'import tkinter' 2>/dev/null; then have_x=true; fi
if $have_x; then
  FONTCONFIG_FILE=$fonts best_lines none xvfb-run -a env -u ORU_GUI "$oru" "$root/bench/vid/layout.oru" 1000 1000 view | grep '^view' >> "$tmp_vid/oru"
  best_lines none xvfb-run -a "$python" "$root/bench/vid/layout_tk.py" 1000 > "$tmp_vid/tk"
else
  : > "$tmp_vid/tk"
fi
awk '
  FNR == NR { if ($1 ~ /^\(/) note = $0; else o[$1 " " $2] = $3; next }
  { t[$1 " " $2] = $3 }
  END {
    tk = t["layout 1000"]
    printf "%-22s %10s %10s %8s  %s\n", "benchmark", "oru-ms", "tk-ms", "ratio", "goal"
    printf "%-22s %10s %10s %8s  %s\n", "layout 1000", o["layout 1000"], (tk ? tk : "-"), (tk ? sprintf("%.2f", o["layout 1000"] / tk) : "-"), "oru/tk <= 0.5"
    printf "%-22s %10s %10s %8.2f  %s\n", "layout 4000", o["layout 4000"], "-", o["layout 4000"] / o["layout 1000"], "4000/1000 <= 4.5"
    printf "%-22s %10s %10s %8s  %s\n", "view/no-wait 1000", ("view 1000" in o ? o["view 1000"] : "-"), (tk ? tk : "-"), (tk && ("view 1000" in o) ? sprintf("%.2f", o["view 1000"] / tk) : "-"), "oru/tk <= 1"
    printf "%-22s %10s %10s %8.2f  %s  %s\n", "rtd-layout 10000", o["rtd 10000"], "-", o["rtd 10000"] / o["rtd 1000"], "10000/1000 <= 12", note
  }
' "$tmp_vid/oru" "$tmp_vid/tk"
rm -rf "$tmp_vid"
FONTCONFIG_FILE=$fonts "$root/build-bench/bench/bench_rich_text"

# The GUI console's output (console/gui-console) on an X server of its own:
# `oru --gui` running a script that prints and then quits, in a 640x480
# window keeping 10,000 buffer lines, against Tk's Text widget doing the same
# (bench/console/console_tk.py) and xterm running `seq 100000`. Each time is
# a whole run under one xvfb-run, best of $runs, less the best run of the
# same program doing nothing (an empty script, an empty Tk window, `xterm -e
# true`), so that what is left is the printing up to its last painted frame.
# The configuration comes from an empty XDG_CONFIG_HOME.
echo "== GUI console output (oru --gui against Tk and xterm under xvfb-run -a, best of $runs)"
if command -v xvfb-run >/dev/null && command -v xterm >/dev/null && /usr/bin/python3 -c 'import tkinter' 2>/dev/null; then
  tmp_con=$(mktemp -d)
  fonts=$root/tests/scripts/rich-text/fonts.conf
  seq 100000 > "$tmp_con/lines.txt"
  printf 'Oru []\nquit\n' > "$tmp_con/empty.oru"
  printf 'Oru []\nrepeat i 100000 [print i]\nquit\n' > "$tmp_con/lines.oru"
  printf 'Oru []\nprint read %%%s\nquit\n' "$tmp_con/lines.txt" > "$tmp_con/text.oru"
  # Best wall time in ms of $runs whole runs of a command, its output dropped.
  best_ms() {
    local start end best=0 i
    for ((i = 0; i < runs; i++)); do
      rm -rf "$tmp_con/cfg" && mkdir "$tmp_con/cfg"
      start=$(date +%s%N)
      XDG_CONFIG_HOME=$tmp_con/cfg FONTCONFIG_FILE=$fonts xvfb-run -a "$@" > /dev/null 2>&1 || echo "failed: $*" >&2
      end=$(date +%s%N)
      ((best == 0 || end - start < best)) && best=$((end - start))
    done
    echo $((best / 1000000))
  }
  o0=$(best_ms env -u ORU_GUI "$oru" --gui "$tmp_con/empty.oru")
  o1=$(best_ms env -u ORU_GUI "$oru" --gui "$tmp_con/lines.oru")
  o2=$(best_ms env -u ORU_GUI "$oru" --gui "$tmp_con/text.oru")
  t0=$(best_ms /usr/bin/python3 "$root/bench/console/console_tk.py" empty)
  t1=$(best_ms /usr/bin/python3 "$root/bench/console/console_tk.py" lines)
  t2=$(best_ms /usr/bin/python3 "$root/bench/console/console_tk.py" text)
  xt=(xterm -geometry 80x24 -fa 'DejaVu Sans Mono' -fs 11 -sl 10000 -e)
  x0=$(best_ms "${xt[@]}" true)
  x1=$(best_ms "${xt[@]}" seq 100000)
  awk -v o0="$o0" -v o1="$o1" -v o2="$o2" -v t0="$t0" -v t1="$t1" -v t2="$t2" -v x0="$x0" -v x1="$x1" '
    function pos(v) { return v < 1 ? 1 : v }
    BEGIN {
      a = pos(o1 - o0); b = pos(t1 - t0); c = pos(x1 - x0); d = pos(o2 - o0); e = pos(t2 - t0)
      printf "%-26s %9s %9s %9s  %s\n", "benchmark", "oru-ms", "peer-ms", "ratio", "goal"
      printf "%-26s %9d %9d %9.2f  %s\n", "print 100000 / Tk", a, b, a / b, "oru/tk <= 1"
      printf "%-26s %9d %9d %9.2f  %s\n", "print 100000 / xterm", a, c, a / c, "oru/xterm <= 3"
      printf "%-26s %9d %9d %9.2f  %s\n", "one print of 100000 lines", d, e, d / e, "oru/tk <= 2"
      printf "(empty runs: oru %d ms, tk %d ms, xterm %d ms)\n", o0, t0, x0
    }'
  rm -rf "$tmp_con"
else
  echo "(xvfb-run, xterm or python3-tk missing)"
fi

# The GUI console's steps, in one process that launches the console on the
# X11 port and feeds the window layer's input queue as the port does, each
# step timed to its presented frame (bench/gui_console.cpp): scrolling a
# ring of 10,000 lines by pages, then 2,000 wheel notches, against Tk's Text
# `yview` (bench/console/console_steps_tk.py); a page repainted against
# Pango and Cairo from C++ on an X window (bench/twins/console_page_twin.cpp);
# 1,000 keys typed, against Tk's event_generate and update, and with 10 lines
# against 10,000. Each measure is the best of 3 runs; a MISMATCH line says
# the two ends differ (the top line after scrolling, the typed input).
echo "== GUI console steps (in-process on xvfb-run -a against Tk and C++, best of 3)"
if command -v xvfb-run >/dev/null && /usr/bin/python3 -c 'import tkinter' 2>/dev/null; then
  FONTCONFIG_FILE="$root/tests/scripts/rich-text/fonts.conf" xvfb-run -a "$root/build-bench/bench/bench_gui_console"
else
  echo "(xvfb-run or python3-tk missing)"
fi
