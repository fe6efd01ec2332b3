#!/usr/bin/env bash
# A private session bus (dbus-daemon) with no activatable services: nothing the machine has
# installed (a real portal, for one) is started on it.
#   dbus-session.sh start DIR   starts it; prints "export DBUS_SESSION_BUS_ADDRESS=..."
#   dbus-session.sh stop DIR    stops it and waits until it is gone
set -euo pipefail
cmd=${1:?start|stop}; dir=$(realpath -m "${2:?runtime directory}")

case "$cmd" in
start)
  mkdir -p "$dir"
  rm -f "$dir/address"
  cat > "$dir/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  dbus-daemon --config-file="$dir/session.conf" --nofork --nopidfile --print-address=3 \
    3>"$dir/address" </dev/null >"$dir/dbus.log" 2>&1 &
  echo $! > "$dir/dbus.pid"
  for _ in $(seq 500); do [ -s "$dir/address" ] && break; sleep 0.01; done
  [ -s "$dir/address" ] || { echo "dbus-session: did not start, see $dir/dbus.log" >&2; exit 1; }
  echo "export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$dir/address")"
  ;;
stop) "$(dirname "$0")/stop-server.sh" "$dir/dbus.pid" ;;
*) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
