#!/usr/bin/env bash
# Installs what is needed, builds oru (with its boot image) and runs it with
# the given arguments. Only the program is built: tools/test.sh builds the
# tests, fuzz replays and benchmarks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh"
cmake -S "$root" -B "$root/build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target oru
exec "$root/build/oru" "$@"
