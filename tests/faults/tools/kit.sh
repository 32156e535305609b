# Helpers of the rows that try the app's own surroundings (tools, log directory, settings, keyring,
# service): sourced by lib.sh. Several apps may run at once in one row, each in a variant of its
# own; the display's focus and clipboard are shared, so every use of them holds one lock.

KIT_TOOLS=$QM_FAULTS_ROOT/tests/faults/tools
KIT_XLOCK=$QM_FAULTS_WORK/display.lock

# kit_variant NAME: inside a subshell, gives the app of this variant its own home, output and
# browser records under $QM_FAULTS_WORK/NAME. The app keeps the row's marker in its environment,
# so the runner's sweep and qm_leftovers still find anything it leaves.
kit_variant() {
  KIT_VDIR=$QM_FAULTS_WORK/$1
  mkdir -p "$KIT_VDIR"
  QM_APP_HOME=$KIT_VDIR/home
  QM_APP_OUT=$KIT_VDIR/app.out
  QM_BROWSER_DIR=$KIT_VDIR/browser
  QM_APP_SETTINGS=$QM_APP_HOME/.config/Quillmere/Quillmere.ini
  QM_APP_LOG=$QM_APP_HOME/.local/share/Quillmere/quillmere.log
  QM_APP_PID=
  mkdir -p "$QM_BROWSER_DIR"
  trap qm_cleanup EXIT
}

# kit_start [VAR=VAL ...]: qm_app_start for an app that may write no log file at all: does not wait
# for one, only for the process to be up. KIT_NO_BUS=1 leaves DBUS_SESSION_BUS_ADDRESS unset.
# Sets QM_APP_PID and KIT_START_MS.
kit_start() {
  local QM_APP_NO_BUS=${KIT_NO_BUS:-0}
  KIT_START_MS=$(qm_now_ms)
  qm_app_launch "$@"
  sleep 0.2
  qm_app_alive
}

# kit_wait_out REGEX SECS [COUNT]: qm_wait_log on the app's standard output, which carries every
# log line too (and the lines that could not go to the log file). Sets QM_WAITED_MS.
kit_wait_out() { qm_wait_count kit_out_count "$1" "$2" "${3:-1}" alive; }

# Lines of this run's standard output that match REGEX.
kit_out_count() { sed -n '/^=== start/h; /^=== start/!H; ${x;p}' "$QM_APP_OUT" 2>/dev/null | grep -caE -- "$1" || true; }

# kit_window [REGEX]: this app's visible window whose title matches REGEX (default: the login
# window, whose class is Quillmere), waiting up to 20 s.
kit_window() {
  local t w
  for ((t = 0; t < 200; t++)); do
    if [ -n "${1:-}" ]; then
      w=$(xdotool search --all --onlyvisible --pid "$QM_APP_PID" --name "$1" 2>/dev/null | head -n 1 || true)
    else
      w=$(xdotool search --all --onlyvisible --pid "$QM_APP_PID" --class '^Quillmere$' 2>/dev/null | head -n 1 || true)
    fi
    [ -n "$w" ] && { echo "$w"; return 0; }
    qm_app_alive || return 1
    sleep 0.1
  done
  return 1
}

# kit_focus WINDOW: raises WINDOW over the other apps' windows (they all open at the same place, and
# a click lands in the topmost) and gives it the keyboard. The caller holds the display lock.
kit_focus() {
  xdotool windowraise "$1" 2>/dev/null || true
  xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1" 2>/dev/null || true
}

# kit_probe WINDOW TEXT: clicks into the login window's id field, types TEXT over what it held,
# selects it and copies it, and reads the clipboard back: the text comes back only when the app's
# event loop handled every click and key and answered the clipboard request. Prints the
# milliseconds from the click to the answer; returns 1 when the text did not come back within 10 s.
kit_probe() {
  local win=$1 text=$2 t0 got
  exec 7>"$KIT_XLOCK"
  flock 7
  t0=$(qm_now_ms)
  kit_focus "$win"
  # The id field's place in the window's fixed form (the app may move the focus to the password).
  xdotool mousemove --window "$win" 230 22 click 1 2>/dev/null
  xdotool key --clearmodifiers ctrl+a 2>/dev/null
  xdotool type --delay 5 "$text" 2>/dev/null
  xdotool key --clearmodifiers ctrl+a ctrl+c 2>/dev/null
  got=
  while [ $(($(qm_now_ms) - t0)) -lt 10000 ]; do
    got=$("$QM_PY" "$KIT_TOOLS/clipboard.py" --timeout 5 2>/dev/null || true)
    [ "$got" = "$text" ] && break
    sleep 0.05
  done
  echo $(($(qm_now_ms) - t0))
  flock -u 7
  exec 7>&-
  [ "$got" = "$text" ] || { qm_note "probe '$text': the clipboard held '$got'"; return 1; }
}

# kit_login [ID] [PW]: qm_login for this variant's app, waiting on its standard output (the log
# file may be unwritable): types the id and the password into the login window and presses Return
# until the login starts.
kit_login() {
  local id=${1:-$QM_ID} pw=${2:-$QM_PW} win try
  win=$(kit_window) || { qm_note "no login window"; return 1; }
  kit_wait_out 'Server info can be loaded|Use the default servers' 40 || { qm_note "the directory never loaded"; return 1; }
  exec 7>"$KIT_XLOCK"
  flock 7
  kit_focus "$win"
  xdotool mousemove --window "$win" 230 22 click 1 2>/dev/null
  xdotool key --clearmodifiers ctrl+a 2>/dev/null
  xdotool type --delay 15 "$id" 2>/dev/null
  kit_type_password "$win" "$pw" 2>/dev/null
  flock -u 7
  exec 7>&-
  for ((try = 0; try < 20; try++)); do
    kit_press "$win" Return
    kit_wait_out 'startLogin is invoked' 1 && return 0
  done
  qm_note "the login never started"
  return 1
}

# kit_type_password WINDOW PW: clicks into the password field and types PW over what it held. The
# caller holds the display lock.
kit_type_password() {
  xdotool mousemove --window "$1" 230 50 click 1
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 15 "$2"
}

# kit_press WINDOW KEY...: focuses WINDOW and presses the keys (e.g. Return to close an alert).
kit_press() {
  local win=$1
  shift
  exec 7>"$KIT_XLOCK"
  flock 7
  kit_focus "$win"
  xdotool key --clearmodifiers "$@" 2>/dev/null || true
  flock -u 7
  exec 7>&-
}

# kit_sampler PID FILE: writes PID's resident memory (kB) to FILE every 0.1 s in the background
# while PID lives; kit_peak FILE gives the largest sample.
kit_sampler() {
  (
    while [ -d "/proc/$1" ]; do
      awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null >>"$2" || true
      sleep 0.1
    done
  ) &
  qm_helper $!
}
kit_peak() { sort -n "$1" 2>/dev/null | tail -n 1; }

# kit_gone PIDS...: true when none of the process groups led by PIDS has a live (not zombie) member.
kit_gone() {
  [ $# -gt 0 ] || return 0
  ps -e -o pgid=,stat= | awk -v want=" $* " 'index(want, " " $1 " ") && $2 !~ /^Z/ {live = 1} END {exit live}'
}

# kit_quit_clean: after qm_app_stop, true when the app ended by itself with exit status 0 (an app
# that ends very fast may be reported "gone" rather than "ended"; only a kill is not clean).
kit_quit_clean() { [ "$QM_STOP_HOW" != killed ] && [ "$QM_APP_EXIT" = 0 ]; }
