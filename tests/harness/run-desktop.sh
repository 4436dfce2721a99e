#!/usr/bin/env bash
# shellcheck disable=SC2317  # functions are called through traps and wait_for
# Runs a command on a private headless desktop and returns its exit code.
#
#   run-desktop.sh [--bus-only] [--] command [args...]
#
# Full mode: Xvfb (1280x1024x24, or PENWHISK_DESKTOP_SCREEN=WIDTHxHEIGHT), a dbus session,
# openbox, one AT-SPI bus launcher with accessibility on and an unlocked gnome-keyring
# (password "ci"). --bus-only: only the dbus
# session and the unlocked keyring, no X (for secret-store tests).
# Every run gets its own HOME and XDG_RUNTIME_DIR; every process started here is stopped at the
# end, also when the caller is killed (a watchdog notices the script is gone).
set -uo pipefail
[ -n "${DESK_TRACE:-}" ] && { PS4='+ $EPOCHREALTIME '; set -x; }

SELF=$(readlink -f "$0")
readonly SELF
readonly STARTUP_TIMEOUT_S=${PENWHISK_DESKTOP_TIMEOUT:-30}
# The screen's size in pixels, WIDTHxHEIGHT (a laptop's 1366x768, say).
readonly SCREEN_SIZE=${PENWHISK_DESKTOP_SCREEN:-1280x1024}

log() { echo "run-desktop: $*" >&2; }

# Polls "$@" every 20 ms until it succeeds; fails after STARTUP_TIMEOUT_S.
wait_for() {
  local what=$1
  shift
  local deadline=$((SECONDS + STARTUP_TIMEOUT_S))
  until "$@"; do
    if ((SECONDS >= deadline)); then
      log "timed out waiting for $what"
      return 1
    fi
    sleep 0.02
  done
}

# Processes to stop at the end, one file per phase (the inner phase must not stop the session
# it runs in); the watchdog reads both.
remember_pid() { [ -n "$2" ] && echo "$2" >>"$PENWHISK_DESK_DIR/$1.pids"; }

# A process that has exited but waits to be reaped (zombie) counts as gone: daemons that fork
# away are reaped by pid 1, which may take its time.
is_running() {
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# Stops the processes listed in the given files, newest first (clients before their servers):
# TERM, up to 2 s of grace, then KILL.
stop_pids() {
  local pids=() pid f
  for f in "$@"; do
    [ -f "$PENWHISK_DESK_DIR/$f.pids" ] || continue
    for pid in $(tac "$PENWHISK_DESK_DIR/$f.pids"); do
      [ "$pid" != "$$" ] && pids+=("$pid")
    done
  done
  [ ${#pids[@]} -eq 0 ] && return 0
  kill -TERM "${pids[@]}" 2>/dev/null
  for _ in $(seq 100); do
    local alive=0
    for pid in "${pids[@]}"; do
      is_running "$pid" && alive=1
    done
    ((alive)) || return 0
    sleep 0.02
  done
  kill -KILL "${pids[@]}" 2>/dev/null
}

bus_has_owner() {
  dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q true
}

bus_owner_pid() {
  dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID "string:$1" 2>/dev/null | awk '{print $2}'
}

wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

# ---------------------------------------------------------------- inside the dbus session
inner() {
  export GSETTINGS_BACKEND=memory
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
  # A test driver may have asked for Qt's offscreen platform; on this desktop Qt uses X.
  [ "$PENWHISK_DESK_MODE" = full ] && export QT_QPA_PLATFORM=xcb

  trap 'stop_inner; exit 143' TERM INT HUP
  trap 'stop_inner' EXIT
  # Listed so that the outer phase stops us (and we our children) rather than the session, whose
  # bus daemon then ends normally. The daemon itself is listed for the case we are killed.
  remember_pid inner $$
  remember_pid bus "$(bus_owner_pid org.freedesktop.DBus)"

  # Neither openbox nor the launcher touches org.freedesktop.secrets: they start first and
  # come up while the keyring does.
  if [ "$PENWHISK_DESK_MODE" = full ]; then
    # Without a window manager there is no _NET_ACTIVE_WINDOW and windows never become active.
    openbox --sm-disable >/dev/null 2>&1 &
    remember_pid inner $!
    # Exactly one launcher; GetAddress while waiting could activate a second one.
    /usr/libexec/at-spi-bus-launcher --launch-immediately --a11y=1 >/dev/null 2>&1 &
    remember_pid inner $!
  fi

  # The keyring must be unlocked before any client touches org.freedesktop.secrets: a client
  # first (or an empty password) leaves a locked keyring, and every later call hangs on a prompt.
  local control
  control=$(printf 'ci' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null) || {
    log "gnome-keyring-daemon failed to start"
    return 125
  }
  local line
  while IFS= read -r line; do
    [[ $line == *=* ]] && export "${line?}"
  done <<<"$control"
  wait_for "org.freedesktop.secrets" bus_has_owner org.freedesktop.secrets || return 125
  remember_pid inner "$(bus_owner_pid org.freedesktop.secrets)"

  if [ "$PENWHISK_DESK_MODE" = full ]; then
    # Waits on the name's owner without GetAddress (which could activate a second launcher).
    gdbus wait --session --timeout "$STARTUP_TIMEOUT_S" org.a11y.Bus || {
      log "timed out waiting for org.a11y.Bus"
      return 125
    }
    wait_for "the window manager" wm_running || return 125
  fi

  # In the background so that a TERM reaches our trap while the command runs.
  "$@" &
  PENWHISK_CMD_PID=$!
  remember_pid inner "$PENWHISK_CMD_PID"
  wait "$PENWHISK_CMD_PID"
}

stop_inner() {
  trap - EXIT TERM INT HUP
  stop_pids inner
}

# ---------------------------------------------------------------- outside: X server, session
outer() {
  local mode=full
  while [ $# -gt 0 ]; do
    case $1 in
      --bus-only) mode=bus ;;
      --) shift; break ;;
      -*) log "unknown option $1"; return 2 ;;
      *) break ;;
    esac
    shift
  done
  if [ $# -eq 0 ]; then
    log "usage: run-desktop.sh [--bus-only] [--] command [args...]"
    return 2
  fi

  PENWHISK_DESK_DIR=$(mktemp -d "${TMPDIR:-/tmp}/penwhisk-desktop.XXXXXX") || return 125
  export PENWHISK_DESK_DIR PENWHISK_DESK_MODE=$mode
  mkdir -m 700 "$PENWHISK_DESK_DIR/home" "$PENWHISK_DESK_DIR/run"

  export HOME=$PENWHISK_DESK_DIR/home XDG_RUNTIME_DIR=$PENWHISK_DESK_DIR/run
  unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS NO_AT_BRIDGE GNOME_KEYRING_CONTROL \
    XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME WAYLAND_DISPLAY DISPLAY \
    SESSION_MANAGER

  trap 'stop_outer; exit 143' TERM INT HUP
  trap 'stop_outer' EXIT

  # If we are killed outright (a test driver's SIGKILL), the watchdog still stops everything.
  (
    trap '' TERM INT HUP
    exec 0</dev/null 1>/dev/null 2>&1
    while kill -0 "$PENWHISK_OUTER_PID" 2>/dev/null; do
      sleep 0.5
    done
    stop_pids inner
    stop_pids outer bus
    rm -rf "$PENWHISK_DESK_DIR"
  ) &
  PENWHISK_WATCHDOG_PID=$!
  disown "$PENWHISK_WATCHDOG_PID"

  if [ "$mode" = full ]; then
    # -noreset: otherwise the server resets when its last client leaves, wiping root properties
    # (AT_SPI_BUS) and sometimes refusing the window manager.
    # Xvfb writes its display number to fd 3 once it accepts clients; reading it from a pipe
    # waits without polling (polling would steal the CPU from Xvfb on a one-core run).
    if ! [[ $SCREEN_SIZE =~ ^[1-9][0-9]{2,4}x[1-9][0-9]{2,4}$ ]]; then
      log "PENWHISK_DESKTOP_SCREEN must be WIDTHxHEIGHT, not '$SCREEN_SIZE'"
      return 125
    fi
    mkfifo -m 600 "$PENWHISK_DESK_DIR/display"
    Xvfb -displayfd 3 -screen 0 "${SCREEN_SIZE}x24" -nolisten tcp -noreset \
      3>"$PENWHISK_DESK_DIR/display" >"$PENWHISK_DESK_DIR/xvfb.log" 2>&1 &
    remember_pid outer $!
    local display=
    read -r -t "$STARTUP_TIMEOUT_S" display <"$PENWHISK_DESK_DIR/display"
    if [ -z "$display" ]; then
      log "Xvfb did not start"
      cat "$PENWHISK_DESK_DIR/xvfb.log" >&2
      return 125
    fi
    export DISPLAY=":$display"
  fi

  dbus-run-session -- "$SELF" --penwhisk-inner "$@" &
  PENWHISK_SESSION_PID=$!
  remember_pid outer "$PENWHISK_SESSION_PID"
  wait "$PENWHISK_SESSION_PID"
}

stop_outer() {
  local rc=$?
  trap - EXIT TERM INT HUP
  stop_pids inner
  stop_pids outer bus
  kill -KILL "$PENWHISK_WATCHDOG_PID" 2>/dev/null
  rm -rf "$PENWHISK_DESK_DIR"
  return "$rc"
}

if [ "${1:-}" = --penwhisk-inner ]; then
  shift
  inner "$@"
  exit $?
fi
PENWHISK_OUTER_PID=$$
outer "$@"
exit $?
