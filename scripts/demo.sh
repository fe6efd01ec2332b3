#!/usr/bin/env bash
# The demo: the host application with all three deliverables, through a whole panic cycle.
# Uses the running sound server and X display when there are; otherwise starts private ones
# (with a real echo path on the private sound server) and stops them at the end. Runs the host,
# presses the panic shortcut (shutdown with a saved snapshot), presses it again (the watchdog
# relaunches the host with --panic-restore), lets the restored host run and quit normally, then
# prints a summary. Exits non-zero if any step did not happen.
#   DEMO_SECONDS       seconds before the first press (default 15)
#   RESTORED_SECONDS   how long the restored host runs (default 5)
#   DEMO_PRIVATE_SERVICES=1   use private servers even when a desktop's are there
#   PROJECT_BUILD_DIR  which build to run (default build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
demo="$root/examples/host-app/demo"
host="$root/examples/host-app/host-app"
DEMO_SECONDS=${DEMO_SECONDS:-15}
RESTORED_SECONDS=${RESTORED_SECONDS:-5}
PANIC_KEYS=ctrl+alt+v   # the default shortcut "CommandOrControl+Alt+V" on X11

run=$(mktemp -d "${TMPDIR:-/tmp}/host-app-demo.XXXXXX")
services="$run/services"
data="$run/user-data"
journal="$data/host-app-journal.jsonl"
mkdir -m 700 "$services" "$data"
private_pulse=0 private_x=0 host_pid=""

say() { printf '\n[demo] %s\n' "$*"; }
now_ms() { date +%s%3N; }
note_step() { printf '{"time":%s,"run":"demo","event":"%s"}\n' "$(now_ms)" "$1" >> "$journal"; }
# The pid that the host recorded for an event of a run, if any.
journal_pid() {
  grep -h "\"run\":\"$1\",\"event\":\"$2\"" "$journal" 2>/dev/null | head -n1 |
    sed -n "s/.*\"$3\":\\([0-9]*\\).*/\\1/p"
}
has_event() { grep -q "\"run\":\"$1\",\"event\":\"$2\"" "$journal" 2>/dev/null; }
wait_for() { # seconds, then a command that succeeds when the wait is over
  local deadline=$(( $(date +%s) + $1 )); shift
  until "$@"; do
    (( $(date +%s) < deadline )) || return 1
    sleep 0.1
  done
}
gone() { ! kill -0 "$1" 2>/dev/null; }

cleanup() {
  "$demo/echo-path.sh" stop "$services/echo" || true
  for pid in "$host_pid" "$(journal_pid restored start pid)" "$(journal_pid first watchdog vigilPid)"; do
    if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
  done
  if [ "$private_pulse" = 1 ]; then "$root/scripts/pulse-server.sh" stop "$services/pulse" || true; fi
  if [ "$private_x" = 1 ]; then "$root/scripts/xvfb-server.sh" stop "$services/x" || true; fi
}
trap cleanup EXIT

# Asked with autospawn off, so that the question does not start a sound server by itself.
printf 'autospawn = no\n' > "$services/client.conf"
if [ "${DEMO_PRIVATE_SERVICES:-0}" != 1 ] && PULSE_CLIENTCONFIG="$services/client.conf" pactl info >/dev/null 2>&1; then
  say "using the running sound server: $(pactl info | sed -n 's/^Server Name: //p')"
else
  eval "$("$root/scripts/pulse-server.sh" start "$services/pulse")"
  private_pulse=1
  say "started a private PulseAudio"
fi
if [ "${DEMO_PRIVATE_SERVICES:-0}" != 1 ] && [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  say "using the running X display $DISPLAY"
else
  eval "$("$root/scripts/xvfb-server.sh" start "$services/x")"
  private_x=1
  say "started a private X server on $DISPLAY"
fi
if [ "$private_pulse" = 1 ]; then
  "$demo/echo-path.sh" start "$services/echo" private
else
  "$demo/echo-path.sh" start "$services/echo"
  say "playing speech on the default output; the microphone is your real one"
fi

plain=(); [ -t 1 ] || plain=(--plain)
say "starting the host application for ${DEMO_SECONDS} s"
"$host" --user-data "$data" --out "$run/recordings" "${plain[@]}" \
  --duration $((DEMO_SECONDS + 30)) --restore-duration "$RESTORED_SECONDS" &
host_pid=$!
started=$(date +%s)
host_settled() { has_event first ready || gone "$host_pid"; }
wait_for 30 host_settled || true
if ! has_event first ready; then
  say "the host did not become ready"
  node "$demo/summary.js" "$data" || true
  exit 1
fi
sleep $(( started + DEMO_SECONDS - $(date +%s) > 0 ? started + DEMO_SECONDS - $(date +%s) : 0 ))

say "pressing the panic shortcut ($PANIC_KEYS)"
note_step press
xdotool key "$PANIC_KEYS"
wait_for 10 gone "$host_pid" || say "the host did not exit after the panic shutdown"
wait "$host_pid" 2>/dev/null || true
host_pid=""

sleep 1
say "pressing the panic shortcut again: vigil should relaunch the host with --panic-restore"
note_step press
xdotool key "$PANIC_KEYS"
wait_for $((RESTORED_SECONDS + 20)) has_event restored exit || say "the restored host did not end"
vigil_pid=$(journal_pid first watchdog vigilPid)
[ -z "$vigil_pid" ] || wait_for 5 gone "$vigil_pid" || say "vigil did not end"

"$demo/echo-path.sh" stop "$services/echo"
node "$demo/summary.js" "$data"
