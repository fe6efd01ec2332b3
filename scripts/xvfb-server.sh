#!/usr/bin/env bash
# A private X server (Xvfb) on a free display.
#   xvfb-server.sh start DIR   starts it; prints "export DISPLAY=:N"
#   xvfb-server.sh stop DIR    stops it and waits until it is gone
set -euo pipefail
cmd=${1:?start|stop}; dir=$(realpath -m "${2:?runtime directory}")

case "$cmd" in
start)
  mkdir -p "$dir"
  rm -f "$dir/display.txt"
  Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$dir/display.txt" </dev/null >"$dir/xvfb.log" 2>&1 &
  echo $! > "$dir/xvfb.pid"
  for _ in $(seq 500); do [ -s "$dir/display.txt" ] && break; sleep 0.01; done
  [ -s "$dir/display.txt" ] || { echo "xvfb-server: did not start, see $dir/xvfb.log" >&2; exit 1; }
  echo "export DISPLAY=:$(tr -dc 0-9 < "$dir/display.txt")"
  ;;
stop) "$(dirname "$0")/stop-server.sh" "$dir/xvfb.pid" ;;
*) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
