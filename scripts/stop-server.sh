#!/usr/bin/env bash
# Stops the private server whose pid file is given: TERM, up to 5 s for it to go, then KILL.
#   stop-server.sh PIDFILE   does nothing when the pid file is absent
set -euo pipefail
pidfile=${1:?pid file}
[ -f "$pidfile" ] || exit 0
pid=$(cat "$pidfile")
kill -TERM "$pid" 2>/dev/null || true
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
kill -KILL "$pid" 2>/dev/null || true
rm -f "$pidfile"
