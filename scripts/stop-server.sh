#!/usr/bin/env bash
# Stops the private server whose pid file is given: TERM, up to 5 s for it to go, then KILL.
#   stop-server.sh PIDFILE   does nothing when the pid file is absent
# A server that has exited counts as gone although it stays a zombie until its parent (often
# init, which may take a second or two) reaps it.
set -euo pipefail
pidfile=${1:?pid file}
[ -f "$pidfile" ] || exit 0
pid=$(cat "$pidfile")
running() {
  local stat
  stat=$(cat "/proc/$pid/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}
kill -TERM "$pid" 2>/dev/null || true
for _ in $(seq 100); do running || break; sleep 0.05; done
if running; then kill -KILL "$pid" 2>/dev/null || true; fi
rm -f "$pidfile"
