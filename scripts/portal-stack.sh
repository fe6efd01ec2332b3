#!/usr/bin/env bash
# Real desktop portal stacks for vigil's tests, in a throw-away overlay of a cached Debian root, on
# a private session bus (an abstract socket) that a vigil on the host reaches:
#   kde    xdg-desktop-portal, its KDE backend and KDE's accelerator daemon on a private Xvfb
#          (Debian 13: portal 1.20 and KDE 6.3; Debian 12: portal 1.16 and KDE 5.27)
#   gnome  xdg-desktop-portal, its GNOME backend and a headless gnome-shell 48 (Debian 13 only)
#
#   portal-stack.sh ensure SUITE             make or reuse the root of SUITE (trixie, bookworm)
#   portal-stack.sh serve SUITE DESKTOP DIR  start the stack with its runtime files in DIR; print
#       "bus ADDRESS", "display :N" (kde) and "ready"; then run the commands read from standard
#       input, one a line, answering "done COMMAND" or "failed COMMAND"; stop at the end of input:
#         restart-portal | kill-portal | restart-backend | restart-bus
#         keys CHORD [HOLD_SECONDS]   a key press (kde: xdotool; gnome: mutter's RemoteDesktop)
#         dialog BUTTON               gnome: press the shortcut dialog's Add or Cancel
#         desktop-file APPID          the application's .desktop file, where the portal looks
# The stack's mounts live in a mount namespace of its own; what it starts is stopped at its end
# (the bus's peers by their pids: the portal must see its clients' pids, so no PID namespace).
# Needs root. The roots are cached by debian-root.sh (portal-trixie, portal-bookworm).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/debian-root.sh
. "$here/debian-root.sh"

kde_packages=(xdg-desktop-portal xdg-desktop-portal-kde xdg-desktop-portal-gtk dbus-daemon dbus-bin procps)
gnome_packages=(gnome-shell mutter xdg-desktop-portal-gnome gnome-control-center gnome-settings-daemon
  dbus-user-session libgl1-mesa-dri libegl-mesa0 dconf-service dconf-cli gsettings-desktop-schemas
  libglib2.0-bin python3-gi python3-dbus gir1.2-glib-2.0 at-spi2-core python3-pyatspi gir1.2-atspi-2.0)

log() { echo "portal-stack: $*" >&2; }

ensure() {
  case $1 in
    trixie) root_ensure portal-trixie trixie "${kde_packages[@]}" kglobalacceld "${gnome_packages[@]}" ;;
    bookworm) root_ensure portal-bookworm bookworm "${kde_packages[@]}" libkf5globalaccel-bin ;;
    *) log "suite: trixie or bookworm"; return 2 ;;
  esac
}

# ---- serve: everything below runs in the stack's own namespaces ----

suite='' desktop='' dir='' root='' display='' bus=''

# in_root NAME COMMAND...: COMMAND in the root with the desktop's environment, in the background,
# its output in DIR/NAME.log and its pid in DIR/NAME.pid.
in_root() {
  local name=$1
  shift
  chroot "$root" /bin/sh -c ". $dir/env.sh; exec \"\$@\"" sh "$@" >"$dir/$name.log" 2>&1 &
  echo $! >"$dir/$name.pid"
}

run_in_root() { chroot "$root" /bin/sh -c ". $dir/env.sh; exec \"\$@\"" sh "$@"; }

bus_command() { DBUS_SESSION_BUS_ADDRESS=$bus busctl --user "$@"; }

owner_of() { bus_command status "$1" 2>/dev/null | sed -n 's/^PID=//p' || true; }

wait_for_name() {
  for _ in $(seq "${2:-150}"); do
    bus_command status "$1" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  log "$1 did not appear on the bus (logs in $dir)"
  return 1
}

stop_pid() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
}

stop_name() { stop_pid "$(owner_of "$1")"; }

write_files() {
  mkdir -p "$dir/rt" "$dir/home/.local/share/applications"
  chmod 700 "$dir/rt"
  cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>$bus</listen>
  <auth>EXTERNAL</auth>
  <servicedir>/usr/share/dbus-1/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  local session
  if [ "$desktop" = kde ]; then
    session="export DISPLAY=$display XDG_CURRENT_DESKTOP=KDE QT_QPA_PLATFORM=xcb"
  else
    session="export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland XDG_SESSION_DESKTOP=gnome
export WAYLAND_DISPLAY=wayland-vigil LIBGL_ALWAYS_SOFTWARE=1 GSK_RENDERER=cairo NO_AT_BRIDGE=1"
  fi
  cat >"$dir/env.sh" <<ENV
export HOME=$dir/home XDG_RUNTIME_DIR=$dir/rt XDG_CONFIG_HOME=$dir/home/.config
export XDG_DATA_HOME=$dir/home/.local/share XDG_CACHE_HOME=$dir/home/.cache LANG=C.UTF-8
export DBUS_SESSION_BUS_ADDRESS=$bus
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
$session
ENV
}

# GNOME needs an empty system bus of the root's own, and must take its dummy login manager.
write_gnome_files() {
  cp "$here/../native/panic-helper/tests/real-portal/keys.py" \
    "$here/../native/panic-helper/tests/real-portal/atspi.py" "$dir/"
  rm -rf "$root/run/systemd/seats"
  mkdir -p "$root/run/dbus"
  cat >"$dir/system-bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*"/><allow receive_sender="*"/><allow own="*"/></policy>
</busconfig>
CONF
  in_root system-bus dbus-daemon --config-file="$dir/system-bus.conf" --nofork --nopidfile
}

backend_name() { echo "org.freedesktop.impl.portal.desktop.$desktop"; }

start_portal() {
  in_root portal /usr/libexec/xdg-desktop-portal -v
  wait_for_name org.freedesktop.portal.Desktop
}

start_backend() {
  if [ "$desktop" = kde ]; then
    in_root backend /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde
  else
    in_root backend env G_MESSAGES_DEBUG=all /usr/libexec/xdg-desktop-portal-gnome -v
  fi
  wait_for_name "$(backend_name)"
}

# The bus and what runs on it: the desktop's own daemon first, then the backend, then the portal,
# so that none of them is started by activation with another environment.
start_desktop() {
  in_root bus dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile
  wait_for_name org.freedesktop.DBus
  if [ "$desktop" = kde ]; then
    if [ "$suite" = trixie ]; then
      in_root accel /usr/lib/x86_64-linux-gnu/libexec/kglobalacceld
    else
      in_root accel /usr/bin/kglobalaccel5
    fi
    wait_for_name org.kde.kglobalaccel
  else
    in_root shell gnome-shell --wayland --headless --no-x11 --wayland-display=wayland-vigil \
      --virtual-monitor 1280x720
    wait_for_name org.gnome.Mutter.RemoteDesktop 900
    wait_for_name org.gnome.Shell 600
  fi
  start_backend
  start_portal
  if [ "$desktop" = gnome ]; then
    # gnome-shell starts in the Activities overview, where portal shortcuts do not fire.
    bus_command set-property org.gnome.Shell /org/gnome/Shell org.gnome.Shell OverviewActive b false
  fi
}

# The bus first, as when it fails, then whatever ran on it (started by activation too) but vigil,
# and what was started here: all of it is this stack's.
stop_desktop() {
  local pids pid vigils
  vigils=$(bus_command list --no-legend 2>/dev/null | awk '$3 == "vigil" {print $2}' || true)
  pids=$(bus_command list --no-legend 2>/dev/null | awk '$2 ~ /^[0-9]+$/ {print $2}' | sort -u || true)
  stop_pid "$(cat "$dir/bus.pid")"
  for pid in $pids; do
    [[ " $vigils " == *" $pid "* ]] || stop_pid "$pid"
  done
  for name in shell accel backend portal; do
    [ -f "$dir/$name.pid" ] && stop_pid "$(cat "$dir/$name.pid")"
  done
  return 0
}

stop_all() {
  stop_desktop
  for name in system-bus xvfb; do
    [ -f "$dir/$name.pid" ] && stop_pid "$(cat "$dir/$name.pid")"
  done
  return 0
}

keys() {
  local chord=$1 hold=${2:-}
  if [ "$desktop" = kde ]; then
    if [ -n "$hold" ]; then
      DISPLAY=$display xdotool keydown "$chord" sleep "$hold" keyup "$chord"
    else
      DISPLAY=$display xdotool key "$chord"
    fi
  else
    run_in_root python3 "$dir/keys.py" "$chord" ${hold:+--hold "$hold"}
  fi
}

desktop_file() {
  printf '[Desktop Entry]\nType=Application\nName=Vigil test host (%s)\nExec=/bin/true\n' "$1" \
    >"$dir/home/.local/share/applications/$1.desktop"
}

run_command() {
  local command=$1
  shift
  case $command in
    restart-portal) stop_name org.freedesktop.portal.Desktop && start_portal ;;
    kill-portal) stop_name org.freedesktop.portal.Desktop ;;
    restart-backend) stop_name "$(backend_name)" && start_backend ;;
    restart-bus) stop_desktop && start_desktop ;;
    keys) keys "$@" ;;
    dialog) run_in_root python3 "$dir/atspi.py" click "$1" ;;
    desktop-file) desktop_file "$1" ;;
    *) log "unknown command $command"; return 1 ;;
  esac
}

serve() {
  suite=$1 desktop=$2 dir=$(realpath "$3")
  case "$suite/$desktop" in
    trixie/kde | bookworm/kde | trixie/gnome) ;;
    *) log "stacks: trixie kde, bookworm kde, trixie gnome"; return 2 ;;
  esac
  ensure "$suite"
  mkdir -p "$dir"
  root_overlay "portal-$suite" "$dir/overlay"
  root=$dir/overlay/merged
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mkdir -p "$root$dir"
  mount --bind "$dir" "$root$dir"
  bus="unix:abstract=$dir/bus"
  if [ "$desktop" = kde ]; then
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
    echo $! >"$dir/xvfb.pid"
    for _ in $(seq 500); do [ -s "$dir/display" ] && break; sleep 0.01; done
    display=:$(tr -dc 0-9 <"$dir/display")
  fi
  trap stop_all EXIT
  write_files
  [ "$desktop" = gnome ] && write_gnome_files
  start_desktop
  echo "bus $bus"
  [ -n "$display" ] && echo "display $display"
  echo ready
  local line
  while IFS= read -r line; do
    # shellcheck disable=SC2086 # the command's words
    if run_command $line >>"$dir/commands.log" 2>&1; then echo "done $line"; else echo "failed $line"; fi
  done
}

case ${1:-} in
  ensure)
    shift
    ensure "$@"
    ;;
  serve)
    shift
    root_private_mounts "$0" serve "$@"
    serve "$@"
    ;;
  *) sed -n '2,/^set -e/p' "$0" | sed 's/^# \{0,1\}//' | head -n -1; exit 2 ;;
esac
