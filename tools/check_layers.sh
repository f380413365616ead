#!/usr/bin/env bash
# Checks that no #include crosses the layers upward (README.md, Layout).
#
# Each source directory has a rank; a file may include headers of its own
# rank or below, never above. Where a lower layer must call up, the upper
# layer installs a hook at start-up instead (object.h's spec evaluator,
# fire.h's evaluator hooks, native.h's slot descriptions).
#   1 runtime/ (with runtime/platform/ and runtime/datatypes/)
#   2 codecs/
#   3 io/
#   4 interpreter/
#   5 console/, view/
#   6 boot/
# Prints every offending line and exits 1 when there is one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# One pass over every include line: file:line:text in, offending lines out.
grep -rn --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' \
    runtime codecs io interpreter console view boot |
awk '
function rank(path) {
    if (path ~ /^runtime\//) return 1
    if (path ~ /^codecs\//) return 2
    if (path ~ /^io\//) return 3
    if (path ~ /^interpreter\//) return 4
    if (path ~ /^(console|view)\//) return 5
    if (path ~ /^boot\//) return 6
    return 0
}
{
    split($0, part, ":")
    file = part[1]
    number = part[2]
    if (!match($0, /#[[:space:]]*include[[:space:]]*"[^"]*"/)) next
    target = substr($0, RSTART, RLENGTH)
    sub(/^[^"]*"/, "", target)
    sub(/"$/, "", target)
    if (rank(target) > rank(file)) {
        print file ":" number ": includes " target ", a layer above its own"
        faults++
    }
}
END {
    if (faults) {
        print "check_layers: " faults " upward include(s)"
        exit 1
    }
    print "check_layers: no include crosses the layers upward"
}'
