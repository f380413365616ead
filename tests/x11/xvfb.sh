#!/bin/sh
# Starts or stops the X server of the X11 tests: `xvfb.sh start DIR` runs
# Xvfb on a free display (it writes the number to DIR/display) and keeps its
# process id in DIR/pid; `xvfb.sh stop DIR` ends that process and waits until
# it has gone.
#
# The server runs with -noreset: by default an X server resets when its last
# client leaves, and a client that connects while it resets (another test's,
# or a tool's the tests run) is refused: "cannot open display".
set -eu
dir=$2

# Ends the server recorded in DIR/pid, if it still runs, and waits for it to
# exit, so that its display number and sockets are free again.
stop_server() {
  [ -s "$dir/pid" ] || return 0
  pid=$(cat "$dir/pid")
  rm -f "$dir/pid"
  kill "$pid" 2>/dev/null || return 0
  i=0
  while kill -0 "$pid" 2>/dev/null; do
    i=$((i + 1))
    if [ $i -eq 100 ]; then kill -KILL "$pid" 2>/dev/null || true; fi
    if [ $i -gt 200 ]; then echo "Xvfb $pid did not end"; exit 1; fi
    sleep 0.05
  done
}

case $1 in
start)
  mkdir -p "$dir"
  # A server of an earlier start (ctest --repeat runs this again; an
  # interrupted run never stopped it) would only hold a display.
  stop_server
  rm -f "$dir/display"
  # Detached, with no inherited output: ctest must not wait on the server.
  setsid sh -c 'echo $$ >"$1/pid"; exec Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$1/display" >"$1/log" 2>&1 </dev/null' \
    xvfb "$dir" &
  # Xvfb writes the number once it accepts clients; on a loaded machine that
  # can take a while.
  i=0
  while ! grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null; do
    i=$((i + 1))
    if [ $i -gt 600 ] || { [ -s "$dir/pid" ] && ! kill -0 "$(cat "$dir/pid")" 2>/dev/null; }; then
      echo "Xvfb did not start"; cat "$dir/log"; stop_server; exit 1
    fi
    sleep 0.05
  done
  echo "Xvfb on :$(cat "$dir/display") (process $(cat "$dir/pid"))"
  ;;
stop)
  stop_server
  ;;
esac
