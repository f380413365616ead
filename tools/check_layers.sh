#!/usr/bin/env bash
# Checks that no #include crosses the layers upward or sideways (README.md,
# Layout), and that each namespace is declared in one folder only.
#
# Each source directory has a rank; a file may include headers of its own
# folder or of a lower rank, never above. Where a lower layer must call up,
# the upper layer installs a hook at start-up instead (object.h's spec
# evaluator, fire.h's evaluator hooks, native.h's slot descriptions).
#   1 runtime/ (with runtime/platform/ and runtime/datatypes/)
#   2 codecs/
#   3 io/
#   4 interpreter/
#   5 console/, view/ (siblings: neither includes the other)
#   6 boot/
# A namespace oru::NAME (and those nested in it) belongs to the one folder
# that declares it, so that a reader finds all of it there.
# Prints every offending line and exits 1 when there is one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
folders=(runtime codecs io interpreter console view boot)

# One pass over every include line: file:line:text in, offending lines out.
grep -rn --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "${folders[@]}" |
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
function folder(path) {
    sub(/\/.*/, "", path)
    return path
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
    } else if (rank(target) == rank(file) && folder(target) != folder(file)) {
        print file ":" number ": includes " target ", a layer beside its own"
        faults++
    }
}
END {
    if (faults) {
        print "check_layers: " faults " include(s) crossing the layers"
        exit 1
    }
    print "check_layers: no include crosses the layers upward or sideways"
}' || status=1

# Every `namespace oru::NAME` line, file:line:text in; a NAME declared in two
# folders out, with its first declaration in each.
grep -rn --include='*.h' --include='*.cpp' -E '^[[:space:]]*namespace oru::[A-Za-z_0-9]+' "${folders[@]}" |
awk '
{
    split($0, part, ":")
    file = part[1]
    dir = file
    sub(/\/.*/, "", dir)
    match($0, /namespace oru::[A-Za-z_0-9]+/)
    name = substr($0, RSTART + 15, RLENGTH - 15)
    if (!((name, dir) in first)) {
        first[name, dir] = file ":" part[2]
        places[name] = places[name] " " first[name, dir]
        count[name]++
    }
}
END {
    for (name in count)
        if (count[name] > 1) {
            print "oru::" name " is declared in " count[name] " folders:" places[name]
            faults++
        }
    if (faults) {
        print "check_layers: " faults " namespace(s) declared outside their folder"
        exit 1
    }
    print "check_layers: each namespace is declared in one folder"
}' || status=1
exit "${status:-0}"
