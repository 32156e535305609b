# Shell library of the fault rows: sourced by tests/faults/NN-name.sh, which tests/faults/run.sh runs
# inside its own network namespace with QM_FAULTS_BUILD, QM_FAULTS_ROOT, QM_FAULTS_SHORT,
# QM_FAULTS_WORK, QM_FAULTS_FIXTURE, QM_RELAYS_DIR, QM_FAULTS_BUS, QM_FAULTS_NOTICES and DISPLAY set.
# See tests/faults/README.md for the functions. A row starts with `. "$(dirname "$0")/lib.sh"` only:
# the shell options and tools/kit.sh come with it.
set -euo pipefail

: "${QM_FAULTS_BUILD:?run the rows through tests/faults/run.sh}"
: "${QM_FAULTS_ROOT:?}" "${QM_FAULTS_WORK:?}" "${QM_FAULTS_FIXTURE:?}" "${QM_RELAYS_DIR:?}"
export LC_ALL=C.UTF-8

QM_PY=/usr/bin/python3
[ -x "$QM_PY" ] || QM_PY=python3
QM_ID=qmrelay
QM_PW=${QM_RELAY_PASSWORD:-qm-relay-pass}
QM_FORWARD_PORT=3333
# The local service, as the app's deployment file names it.
QM_SERVICE_HTTP=127.0.0.1:8080
QM_START_PAGE="http://$QM_SERVICE_HTTP/?name=faults&ver=0&authCode=FAULTS"
# The network watch asks for a route to this address; tests/faults/run.sh gives it a link of its own.
QM_PROBE_ADDR=${QM_FAULTS_PROBE_ADDR:-10.77.0.9}

QM_APP_HOME=${QM_APP_HOME:-$QM_FAULTS_WORK/home}
QM_RES=${QM_RES:-$QM_FAULTS_WORK/res}
QM_APP_OUT=$QM_FAULTS_WORK/app.out
QM_BROWSER_DIR=$QM_FAULTS_WORK/browser
QM_APP_PID=
QM_APP_SETTINGS=$QM_APP_HOME/.config/Quillmere/Quillmere.ini
QM_APP_LOG=$QM_APP_HOME/.local/share/Quillmere/quillmere.log
QM_WAITED_MS=0
QM_NOTICES_FROM=0
mkdir -p "$QM_FAULTS_WORK" "$QM_BROWSER_DIR"

qm_note() { printf '[%s] %s\n' "$(basename "$0" .sh)" "$*" >&2; }

qm_now_ms() { date +%s%3N; }

# qm_tries FULL SHORT: prints FULL, or SHORT in the short form (a number of tries, a list, a flag).
qm_tries() { if [ "${QM_FAULTS_SHORT:-0}" = 1 ]; then echo "$2"; else echo "$1"; fi; }

# --- the fixture: relays, the local service, the app's resource directory ---

# qm_fixture_start [N]: N relays (default 3) on 127.0.0.2.., the service on 127.0.0.1:8080 (HTTP) and
# :8443/:8444 (HTTPS, own CA), with a directory listing the N relays in region 1. Idempotent.
qm_fixture_start() {
  local n=${1:-3} fx=$QM_FAULTS_FIXTURE
  mkdir -p "$fx"
  (
    flock 9
    # The fixture outlives the row: nothing of it may carry the row's marker.
    unset QM_FAULTS_WORK
    # What starts here outlives this call: none of it may hold the lock's descriptor.
    "$QM_FAULTS_ROOT/stack/relays" start "$QM_RELAYS_DIR" --count "$n" >"$fx/relays.out" 2>&1 9>&- ||
      { cat "$fx/relays.out" >&2; exit 1; }
    if [ "$(cat "$fx/directory.count" 2>/dev/null)" != "$n" ]; then
      local args=() i
      for ((i = 1; i <= n; i++)); do
        args+=(--server "127.0.0.$((i + 1)):2022:中継サーバー$(printf %02d "$i"):1,2")
      done
      mkdir -p "$fx/service/status"
      "$QM_FAULTS_ROOT/stack/make-directory" --out "$fx/service/directory.xml" --auth-code FAULTS-1 \
        --region "1:すべて" --region "2:テスト" "${args[@]}"
      echo "$n" >"$fx/directory.count"
    fi
    "$QM_FAULTS_ROOT/stack/ca" "$fx/ca" >/dev/null
    if ! { [ -s "$fx/service.pid" ] && kill -0 "$(cat "$fx/service.pid")" 2>/dev/null; }; then
      rm -f "$fx/service/ports.json"
      setsid "$QM_PY" "$QM_FAULTS_ROOT/stack/service.py" --state "$fx/service" \
        --https 127.0.0.1:8443 --https 127.0.0.1:8444 --http "$QM_SERVICE_HTTP" \
        --cert "$fx/ca/server.pem" --key "$fx/ca/server.key" >"$fx/service.log" 2>&1 </dev/null 9>&- &
      echo $! >"$fx/service.pid"
      local t
      for ((t = 0; t < 100; t++)); do
        [ -s "$fx/service/ports.json" ] && break
        sleep 0.1
      done
      [ -s "$fx/service/ports.json" ] || { echo "the local service did not start" >&2; cat "$fx/service.log" >&2; exit 1; }
    fi
  ) 9>"$fx/.lock"
}

# qm_resources: (re)makes the app's resource directory $QM_RES from the repository's launchers, with
# the stand-in browser (or Chromium-local when QM_FAULTS_BROWSER=chromium) and a deployment file
# for the fixture. A row swaps a launcher by writing over "$QM_RES/radu" (zazi, ...) afterwards.
qm_resources() {
  local l=$QM_FAULTS_ROOT/resources/launchers
  rm -rf "$QM_RES"
  mkdir -p "$QM_RES/Chromium.app/Contents/MacOS"
  cp "$l/radu" "$l/zazi" "$QM_RES/"
  if [ "${QM_FAULTS_BROWSER:-stand-in}" = chromium ]; then
    cp "$l/Chromium-local" "$QM_RES/Chromium.app/Contents/MacOS/Chromium"
  else
    cp "$QM_FAULTS_ROOT/tests/faults/stand-in-browser" "$QM_RES/Chromium.app/Contents/MacOS/Chromium"
  fi
  cat >"$QM_RES/service.ini" <<INI
[service]
serverInfoHostA=localhost:8443
serverInfoHostB=localhost:8444
reportHost=$QM_SERVICE_HTTP
supportHost=$QM_SERVICE_HTTP
startPageHost=$QM_SERVICE_HTTP
probeHost=$QM_PROBE_ADDR
caFile=$QM_FAULTS_FIXTURE/ca/ca.pem
INI
}

# --- the app ---

# qm_app_start [VAR=VAL ...]: starts the build's quillmere in a session of its own, with a private
# HOME, XDG directories, PuTTY directory and the runner's private session bus; sets QM_APP_PID.
# Waits (10 s at most) for the fresh log file of this run.
qm_app_start() {
  [ -f "$QM_RES/service.ini" ] || qm_resources
  local before t
  before=$(stat -c %i "$QM_APP_LOG" 2>/dev/null || echo none)
  QM_NOTICES_FROM=$(qm_notices | wc -l)
  qm_app_launch "$@"
  for ((t = 0; t < 600; t++)); do
    if [ -s "$QM_APP_LOG" ] && [ "$(stat -c %i "$QM_APP_LOG" 2>/dev/null)" != "$before" ]; then
      return 0
    fi
    qm_app_alive || { qm_note "the app ended at start"; return 1; }
    [ "$t" = 200 ] && qm_app_diagnose "no fresh log file after 10 s"
    sleep 0.05
  done
  qm_note "no fresh log file within 30 s"
  return 1
}

# qm_app_launch [VAR=VAL ...]: starts the app in its private home and returns at once; sets
# QM_APP_PID. QM_APP_NO_BUS=1 leaves DBUS_SESSION_BUS_ADDRESS unset.
qm_app_launch() {
  local bus=(DBUS_SESSION_BUS_ADDRESS="${QM_FAULTS_BUS:-}")
  [ "${QM_APP_NO_BUS:-0}" = 1 ] && bus=()
  mkdir -p "$QM_APP_HOME/.config" "$QM_APP_HOME/.local/share" "$QM_APP_HOME/.cache" "$QM_APP_HOME/run"
  chmod 700 "$QM_APP_HOME/run"
  printf '=== start %s\n' "$(date -u +%FT%T.%3NZ)" >>"$QM_APP_OUT"
  setsid env -i \
    PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 \
    HOME="$QM_APP_HOME" USER=root LOGNAME=root \
    XDG_CONFIG_HOME="$QM_APP_HOME/.config" XDG_DATA_HOME="$QM_APP_HOME/.local/share" \
    XDG_CACHE_HOME="$QM_APP_HOME/.cache" XDG_RUNTIME_DIR="$QM_APP_HOME/run" \
    PUTTYDIR="$QM_APP_HOME/.putty" \
    DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb \
    "${bus[@]}" \
    QUILLMERE_RESOURCE_DIR="$QM_RES" \
    QM_FAULTS_APP="$QM_FAULTS_WORK" QM_BROWSER_DIR="$QM_BROWSER_DIR" \
    "$@" ${QM_APP_WRAP:-} "$QM_FAULTS_BUILD/bin/quillmere" >>"$QM_APP_OUT" 2>&1 </dev/null &
  QM_APP_PID=$!
  echo "$QM_APP_PID" >"$QM_FAULTS_WORK/app.pid"
}

# qm_signal_app SIG SECS: sends SIG to the app, reaps it and waits up to SECS for everything it
# started to be gone. Sets QM_GONE_MS (signal to nothing left; empty when something stayed),
# QM_LEFT (what is left, as qm_app_processes prints it) and QM_PORT_HOLDER.
qm_signal_app() {
  local sig=$1 secs=$2 sid=$QM_APP_PID t0
  t0=$(qm_now_ms)
  kill -"$sig" "$QM_APP_PID"
  # The app's own end, then everything it started.
  qm_app_reap "$secs"
  QM_GONE_MS=
  while [ $(($(qm_now_ms) - t0)) -lt $((secs * 1000)) ]; do
    if [ -z "$(qm_app_processes "$sid")" ]; then
      QM_GONE_MS=$(($(qm_now_ms) - t0))
      break
    fi
    sleep 0.05
  done
  QM_LEFT=$(qm_app_processes "$sid")
  QM_PORT_HOLDER=$(qm_port_holder)
}

# qm_app_diagnose WHY: the app's threads' stacks (gdb) and kernel wait channels, into
# $QM_FAULTS_WORK/app-stuck-N.txt, for an app that does not do what a row waits for.
qm_app_diagnose() {
  local out n=1
  while [ -e "$QM_FAULTS_WORK/app-stuck-$n.txt" ]; do n=$((n + 1)); done
  out=$QM_FAULTS_WORK/app-stuck-$n.txt
  {
    echo "$1 (pid $QM_APP_PID, $(date -u +%T.%3N))"
    qm_descendants "$QM_APP_PID"
    local p
    for p in $QM_APP_PID $(pgrep -s "$QM_APP_PID" -x quillmere); do
      echo "--- $p: $(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)"
      ps -L -o pid,lwp,stat,wchan:32,comm -p "$p" 2>/dev/null
      command -v gdb >/dev/null && timeout 30 gdb -p "$p" -batch -ex 'thread apply all bt' 2>&1 | grep -E '^(#|Thread)'
    done
  } >"$out" 2>&1
  qm_note "$1: see $out"
}

# True while the app runs (a zombie does not count).
qm_app_alive() {
  [ -n "$QM_APP_PID" ] || return 1
  local state
  state=$(awk '{print $3}' "/proc/$QM_APP_PID/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

# qm_app_stop [SIGNAL]: sends SIGNAL (default TERM), waits 10 s, then KILL. Sets QM_STOP_HOW
# (ended|killed|gone), QM_STOP_MS and QM_APP_EXIT; prints one line to stderr.
qm_app_stop() {
  local sig=${1:-TERM} t0
  QM_STOP_HOW=gone QM_STOP_MS=0 QM_APP_EXIT=
  [ -n "$QM_APP_PID" ] || return 0
  t0=$(qm_now_ms)
  if qm_app_alive; then
    kill -"$sig" "$QM_APP_PID" 2>/dev/null || true
  fi
  qm_app_reap 10
  QM_STOP_MS=$(($(qm_now_ms) - t0))
  qm_note "app: SIG$sig -> $QM_STOP_HOW in $QM_STOP_MS ms, exit $QM_APP_EXIT"
}

# qm_app_reap SECS: waits up to SECS for the app to end (sending nothing), then KILLs it; reaps it.
# Sets QM_STOP_HOW (ended|killed|gone) and QM_APP_EXIT; clears QM_APP_PID.
qm_app_reap() {
  local t
  QM_STOP_HOW=gone
  [ -n "$QM_APP_PID" ] || return 0
  if qm_app_alive; then
    QM_STOP_HOW=ended
    for ((t = 0; t < $1 * 20; t++)); do
      qm_app_alive || break
      sleep 0.05
    done
    if qm_app_alive; then
      kill -KILL "$QM_APP_PID" 2>/dev/null || true
      QM_STOP_HOW=killed
    fi
  fi
  wait "$QM_APP_PID" 2>/dev/null && QM_APP_EXIT=0 || QM_APP_EXIT=$?
  QM_APP_PID=
}

# qm_leftovers [GRACE_S]: pid:name of every process the app started that still runs (the app's
# session, or the app's marker in the environment), waiting up to GRACE_S (default 3) for them to
# go. Prints nothing when none is left.
qm_leftovers() {
  local grace=${1:-3} t found
  for ((t = 0; t <= grace * 10; t++)); do
    found=$(qm_app_processes)
    [ -z "$found" ] && return 0
    sleep 0.1
  done
  echo "$found"
}

# Every live process in the app's session or carrying its marker, as pid:name, space-separated.
qm_app_processes() {
  local sid=${1:-$(cat "$QM_FAULTS_WORK/app.pid" 2>/dev/null || echo 0)} marked
  marked=$(grep -lzxF "QM_FAULTS_APP=$QM_FAULTS_WORK" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 | tr '\n' ' ' || true)
  ps -e -o pid=,sid=,stat=,comm= | awk -v sid="$sid" -v marked=" $marked " -v self="$$" -v me="$BASHPID" '
    $3 !~ /^Z/ && $1 != self && $1 != me && ($2 == sid || index(marked, " " $1 " ")) {
      printf "%s%s:%s", sep, $1, $4; sep = " " }
    END { print "" }'
}

# qm_tunnel_tools: how many tunnel tools (not the downstreams that carry single connections) the app runs.
qm_tunnel_tools() {
  local p n=0
  for p in $(qm_app_processes | tr ' ' '\n' | sed -n 's/:plink$//p'); do
    tr '\0' '\n' <"/proc/$p/cmdline" 2>/dev/null | grep -qxF -- -nc || n=$((n + 1))
  done
  echo "$n"
}

# qm_descendants PID: pid:name of PID's descendants, space-separated.
qm_descendants() {
  ps -e -o pid=,ppid=,comm= | awk -v root="$1" '
    { pid[NR] = $1; ppid[NR] = $2; name[NR] = $3 }
    END {
      want[root] = 1
      do { more = 0
        for (i = 1; i <= NR; i++) if (want[ppid[i]] && !want[pid[i]]) { want[pid[i]] = 1; more = 1 }
      } while (more)
      sep = ""
      for (i = 1; i <= NR; i++) if (want[pid[i]] && pid[i] != root) { printf "%s%s:%s", sep, pid[i], name[i]; sep = " " }
      print ""
    }'
}

qm_fds() { ls "/proc/$1/fd" 2>/dev/null | wc -l; }
qm_rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null; }

# Pid of the app's tunnel tool (plink) or empty.
qm_plink_pid() {
  local p
  for p in $(pgrep -x plink); do
    grep -qzxF "QM_FAULTS_APP=$QM_FAULTS_WORK" "/proc/$p/environ" 2>/dev/null && { echo "$p"; return 0; }
  done
  return 1
}

# --- the login window ---

# qm_login [ID] [PW]: once the window is there and the directory loaded, clicks into the id and the
# password fields of the login window (xdotool, window class ^Quillmere$), replaces their text and
# presses Return until the login starts (the button is enabled only after the start-up checks).
qm_login() {
  local id=${1:-$QM_ID} pw=${2:-$QM_PW} win try
  win=$(timeout 30 xdotool search --sync --onlyvisible --class '^Quillmere$' 2>/dev/null | head -n 1) || true
  [ -n "$win" ] || { qm_note "no login window"; return 1; }
  qm_wait_log 'Server info can be loaded from|Use the default servers' 40 || { qm_note "the directory never loaded"; return 1; }
  local before
  before=$(qm_log_count 'startLogin is invoked')
  xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win" 2>/dev/null || true
  # The fields' places in the window's fixed form: id at the top, the password below it.
  xdotool mousemove --window "$win" 230 22 click 1
  xdotool key ctrl+a
  xdotool type --delay 5 "$id"
  xdotool mousemove --window "$win" 230 50 click 1
  xdotool key ctrl+a
  xdotool type --delay 5 "$pw"
  for ((try = 0; try < 20; try++)); do
    xdotool key Return
    qm_wait_log 'startLogin is invoked' 1 $((before + 1)) && return 0
  done
  qm_note "the login never started"
  return 1
}

# qm_login_connected FAULT TRIES: qm_login, then the browser's start and a working forward; a row
# that never got that far prints its line ("never connected at login") and ends, not holding.
qm_login_connected() {
  if ! qm_login || ! qm_wait_browser 90 || ! qm_wait_forward 20; then
    qm_row "$1" "$2" "never connected at login" "-" no || true
    exit 1
  fi
}

# --- the log and what the app showed ---

# qm_wait_log REGEX SECS [COUNT]: polls the app's log until COUNT (default 1) lines match the
# extended REGEX; sets QM_WAITED_MS. Returns 1 on time-out.
qm_wait_log() { qm_wait_count qm_log_count "$1" "$2" "${3:-1}"; }

# qm_wait_count COUNTER REGEX SECS COUNT [alive]: polls until `COUNTER REGEX` prints at least
# COUNT; with "alive", also gives up once the app has ended. Sets QM_WAITED_MS.
qm_wait_count() {
  local counter=$1 re=$2 secs=$3 count=$4 alive=${5:-} t0 now
  t0=$(qm_now_ms)
  while :; do
    if [ "$("$counter" "$re")" -ge "$count" ]; then
      QM_WAITED_MS=$(($(qm_now_ms) - t0))
      return 0
    fi
    now=$(qm_now_ms)
    [ $((now - t0)) -lt $((secs * 1000)) ] || { QM_WAITED_MS=$((now - t0)); return 1; }
    [ -z "$alive" ] || qm_app_alive || { QM_WAITED_MS=$((now - t0)); return 1; }
    sleep 0.05
  done
}

# qm_log_count REGEX: how many lines of the app's log match.
qm_log_count() { cat "$QM_APP_LOG" 2>/dev/null | grep -cE -- "$1" || true; }

# Desktop notices the app sent to the runner's stand-in notification service since qm_app_start,
# one "summary<TAB>body" line each.
qm_notices() {
  [ -n "${QM_FAULTS_NOTICES:-}" ] && [ -f "$QM_FAULTS_NOTICES" ] || return 0
  tail -n +"$((QM_NOTICES_FROM + 1))" "$QM_FAULTS_NOTICES"
}

# Windows of the app whose title matches REGEX (alerts are titled with their heading).
qm_windows() { xdotool search --onlyvisible --name "$1" 2>/dev/null || true; }

# --- the forward ---

# qm_fetch: one request for the start page through the forward port; true when it came back.
qm_fetch() {
  curl -s -m "${1:-3}" -x "http://127.0.0.1:$QM_FORWARD_PORT" "$QM_START_PAGE" 2>/dev/null |
    grep -q 'Quillmere start page'
}

# qm_wait_forward SECS: polls qm_fetch every 0.1 s; sets QM_WAITED_MS.
qm_wait_forward() {
  local secs=$1 t0 now
  t0=$(qm_now_ms)
  while :; do
    if qm_fetch 2; then
      QM_WAITED_MS=$(($(qm_now_ms) - t0))
      return 0
    fi
    now=$(qm_now_ms)
    [ $((now - t0)) -lt $((secs * 1000)) ] || { QM_WAITED_MS=$((now - t0)); return 1; }
    sleep 0.1
  done
}

# qm_fetch_loop_start FILE: fetches the start page through the proxy port over and over in the
# background, one line per request in FILE: "START_MS END_MS ok|fail". qm_fetch_loop_stop ends it
# after the request in flight.
qm_fetch_loop_start() {
  local out=$1
  : >"$out"
  (
    trap 'exit 0' TERM
    while [ ! -e "$out.stop" ]; do
      t0=$(qm_now_ms)
      if curl -s -m 30 -x "http://127.0.0.1:$QM_FORWARD_PORT" "$QM_START_PAGE" 2>/dev/null | grep -q 'Quillmere start page'; then
        r=ok
      else
        r=fail
      fi
      echo "$t0 $(qm_now_ms) $r" >>"$out"
      sleep 0.05
    done
  ) &
  QM_FETCH_LOOP_PID=$!
  qm_helper "$QM_FETCH_LOOP_PID"
}
qm_fetch_loop_stop() {
  touch "$1.stop"
  wait "$QM_FETCH_LOOP_PID" 2>/dev/null || true
}

# qm_forward_of PID: the loopback port tunnel tool PID forwards (from its -L argument).
qm_forward_of() {
  tr '\0' '\n' <"/proc/$1/cmdline" 2>/dev/null | awk 'f {split($0, a, ":"); print a[2]; exit} $0 == "-L" {f = 1}'
}

# Who listens on the forward port: "pid:name" or empty.
qm_port_holder() {
  ss -ltnpH "sport = :$QM_FORWARD_PORT" 2>/dev/null | sed -n 's/.*users:(("\([^"]*\)",pid=\([0-9]*\).*/\2:\1/p' | head -n 1
}

# --- figures and the result ---

# qm_stats V...: "median M max X" of integers (ms), or "-" when none.
qm_stats() {
  [ $# -gt 0 ] || { echo "-"; return; }
  printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {
    m = (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2)
    printf "median %d ms, max %d ms", m, v[NR] }'
}

# qm_row FAULT TRIES DID FIGURES HELD: prints the row's line of the table; returns 1 unless HELD is yes.
qm_row() {
  local cells=() c
  for c in "$@"; do
    c=${c//|/\\|}
    cells+=("${c//$'\n'/ }")
  done
  printf '| %s | %s | %s | %s | %s |\n' "${cells[@]:0:5}"
  [ "$5" = yes ]
}

# Ends what a row leaves behind: the app (TERM, then KILL) and helpers the row recorded in
# $QM_FAULTS_WORK/helpers.pid. Installed as the row's EXIT trap.
qm_cleanup() {
  [ -n "$QM_APP_PID" ] && qm_app_stop TERM >/dev/null 2>&1
  qm_tc_reset
  local p
  if [ -f "$QM_FAULTS_WORK/helpers.pid" ]; then
    while read -r p; do kill "$p" 2>/dev/null || true; done <"$QM_FAULTS_WORK/helpers.pid"
    rm -f "$QM_FAULTS_WORK/helpers.pid"
  fi
  return 0
}
trap qm_cleanup EXIT

# qm_helper PID: remember a helper process of the row so that it is ended with the row.
qm_helper() { echo "$1" >>"$QM_FAULTS_WORK/helpers.pid"; }

# --- the relay side ---

# qm_kill_relay_session TRY: kills the relay's session of the current tunnel and waits for the app
# to start a new tunnel tool and for a working forward through it (60 s each). Sets QM_KILLED_AT
# (ms); returns 1, with a note naming TRY, when there was no session or no repair.
qm_kill_relay_session() {
  local plink session
  plink=$(qm_plink_pid) || { qm_note "try $1: no tunnel tool"; return 1; }
  session=$(qm_relay_session "$plink") || true
  [ -n "$session" ] || { qm_note "try $1: no relay session for plink $plink"; return 1; }
  QM_KILLED_AT=$(qm_now_ms)
  kill -KILL $session
  # Only a new tool's forward counts: the old one cannot carry a request any more anyway.
  while [ "$(qm_plink_pid || true)" = "$plink" ] && [ $(($(qm_now_ms) - QM_KILLED_AT)) -lt 60000 ]; do sleep 0.05; done
  qm_wait_forward 60 || { qm_note "try $1: no working forward 60 s after the kill"; return 1; }
}

# qm_relay_session PID: pids of the relay's sshd processes serving the tunnel tool PID's connection
# (found by the tool's local port of its connection to port 2022), space-separated.
qm_relay_session() {
  local lport
  lport=$(ss -tnpH state established "( dport = :2022 )" 2>/dev/null |
    awk -v pid="pid=$1," 'index($0, pid) {n = split($3, a, ":"); print a[n]; exit}')
  [ -n "$lport" ] || return 1
  ss -tnpH state established "( sport = :2022 and dport = :$lport )" 2>/dev/null |
    grep -o 'pid=[0-9]*' | cut -d= -f2 | sort -u | tr '\n' ' '
}

# qm_tunnel_flow PID: "LPORT RELAY_ADDRESS" of tunnel tool PID's connection to port 2022.
qm_tunnel_flow() {
  ss -tnpH state established "( dport = :2022 )" 2>/dev/null |
    awk -v pid="pid=$1," 'index($0, pid) {n = split($3, a, ":"); split($4, b, ":"); print a[n], b[1]; exit}'
}

# qm_silent_relay_row FAULT TRIES SILENCE UNDO: logs in on three relays, then TRIES times silences
# the relay of the current tunnel with `SILENCE PLINK_PID` (the relay keeps its TCP connection open
# and answers nothing) and measures from then: the first start page fetched through 127.0.0.1:3333
# (fetches of 3 s at most, one after another), the log's "sshDisconnected is inovoked." (the state
# leaves 接続中 then) and a request sent at the silencing (25 s at most: done, failed or hung).
# After each try `UNDO` ends the silence and a working forward is awaited. Prints the row's line:
# holds when every try was repaired within 30 s, each by the app's own "no answer" verdict, no
# request hung, the browser was never restarted and the app ran on. The goals (repair median
# <= 5 s, max <= 8 s; 接続中 left within 4 s) are reported, and named in the line when missed.
qm_silent_relay_row() {
  local fault=$1 n=$2 silence=$3 undo=$4 w=$QM_FAULTS_WORK
  local i plink t0 d0 fpid lpid ok now repaired=0 hung=0 failed_req=0 line
  local repair=() leave=() request=() noans0 browser0 retries0
  qm_fixture_start 3
  qm_resources
  qm_app_start
  qm_login_connected "$fault" "0 of $n"
  sleep 2
  browser0=$(qm_browser_starts)
  noans0=$(qm_log_count 'no answer through the tunnel for [0-9]+ ms')
  retries0=$(qm_log_count 'Reconnect server\. retry = ')
  for ((i = 1; i <= n; i++)); do
    plink=$(qm_plink_pid) || { qm_note "try $i: no tunnel tool"; break; }
    d0=$(qm_log_count 'sshDisconnected is inovoked')
    rm -f "$w/left" "$w/request"
    "$silence" "$plink" || { qm_note "try $i: could not silence the relay of plink $plink"; break; }
    t0=$(qm_now_ms)
    (
      rc=0
      body=$(curl -s -m 25 -x "http://127.0.0.1:$QM_FORWARD_PORT" "$QM_START_PAGE" 2>/dev/null) || rc=$?
      r=failed
      [ "$rc" = 28 ] && r=hung
      grep -q 'Quillmere start page' <<<"$body" && r=done
      echo "$(qm_now_ms) $r" >"$w/request"
    ) &
    fpid=$!
    ( qm_wait_log 'sshDisconnected is inovoked' 30 $((d0 + 1)) && qm_now_ms >"$w/left" ) &
    lpid=$!
    ok=0
    while [ $(($(qm_now_ms) - t0)) -lt 30000 ]; do
      if qm_fetch 3; then ok=1; break; fi
      sleep 0.1
    done
    now=$(qm_now_ms)
    wait "$fpid" "$lpid" 2>/dev/null || true
    "$undo"
    if [ "$ok" = 1 ]; then
      repaired=$((repaired + 1))
      repair+=($((now - t0)))
    else
      qm_note "try $i: no start page through 127.0.0.1:3333 within 30 s of the silencing"
    fi
    [ -s "$w/left" ] && leave+=($(($(cat "$w/left") - t0)))
    line="$now hung"
    [ -s "$w/request" ] && read -r line <"$w/request"
    request+=("${line#* }:$((${line%% *} - t0))")
    case "$line" in *hung) hung=$((hung + 1)) ;; *failed) failed_req=$((failed_req + 1)) ;; esac
    [ "$ok" = 1 ] || break
    qm_wait_forward 20 || { qm_note "try $i: no working forward after the silence ended"; break; }
    sleep 1
  done
  local noans retries browser alive=yes held=yes did goals=() ms
  noans=$(($(qm_log_count 'no answer through the tunnel for [0-9]+ ms') - noans0))
  ms=$(grep -oE 'no answer through the tunnel for [0-9]+ ms' "$QM_APP_LOG" | tail -n "$noans" | grep -oE '[0-9]+' | tr '\n' ' ')
  retries=$(($(qm_log_count 'Reconnect server\. retry = ') - retries0))
  browser=$(($(qm_browser_starts) - browser0))
  qm_app_alive || alive=no
  qm_app_stop TERM
  [ "$repaired" = "$n" ] || held=no
  [ "$hung" = 0 ] || held=no
  [ "$noans" -ge "$repaired" ] || held=no
  [ "$browser" = 0 ] || held=no
  [ "$alive" = yes ] || held=no
  # The goals, reported.
  local med max lmax
  med=$(printf '%s\n' "${repair[@]}" | sort -n | awk '{v[NR] = $1} END {print NR ? v[int((NR + 1) / 2)] : 0}')
  max=$(printf '%s\n' "${repair[@]}" | sort -n | tail -n 1)
  lmax=$(printf '%s\n' "${leave[@]}" | sort -n | tail -n 1)
  [ "${med:-0}" -le 5000 ] || goals+=("median repair over 5 s")
  [ "${max:-0}" -le 8000 ] || goals+=("a repair over 8 s")
  [ "${#leave[@]}" = "$repaired" ] && [ "${lmax:-0}" -le 4000 ] || goals+=("接続中 shown over 4 s (or never left)")
  did="$repaired of $n silenced relays repaired; \"no answer\" lines: $noans; reconnections logged: $retries; requests sent at the silencing: $((${#request[@]} - hung - failed_req)) done, $failed_req failed, $hung hung; browser restarted $browser times"
  [ "$alive" = yes ] || did="$did; the app died"
  if [ ${#goals[@]} -gt 0 ]; then
    did="$did; goals missed: $(IFS=,; echo "${goals[*]}" | sed 's/,/, /g')"
  else
    did="$did; goals met"
  fi
  qm_row "$fault" "$n" "$did" \
    "silenced to working fetch: $(qm_stats "${repair[@]}"); to leaving 接続中: $(qm_stats "${leave[@]}"); no answer for: ${ms:--} ms; request at the silencing (result:ms): ${request[*]:--}" \
    "$held"
}

# --- traffic control on the namespace's loopback (removed when the row ends) ---

# An htb root on lo: unclassified traffic passes as before; class 1:2 drops everything it gets.
qm_tc_root() {
  [ -e "$QM_FAULTS_WORK/tc" ] && return 0
  tc qdisc add dev lo root handle 1: htb
  touch "$QM_FAULTS_WORK/tc"
  tc class add dev lo parent 1: classid 1:2 htb rate 10gbit quantum 60000
  tc qdisc add dev lo parent 1:2 handle 2: blackhole
}

# qm_cut_flow LPORT: drops every packet, both ways, of the TCP connection between local port LPORT
# and a relay's port 2022, as a NAT or access point that forgot the flow does. qm_cut_lift ends it.
qm_cut_flow() {
  qm_tc_root
  tc filter add dev lo parent 1: protocol ip prio 1 u32 match ip protocol 6 0xff \
    match ip sport "$1" 0xffff match ip dport 2022 0xffff flowid 1:2
  tc filter add dev lo parent 1: protocol ip prio 1 u32 match ip protocol 6 0xff \
    match ip sport 2022 0xffff match ip dport "$1" 0xffff flowid 1:2
}
qm_cut_lift() { [ -e "$QM_FAULTS_WORK/tc" ] && tc filter del dev lo parent 1: prio 1 2>/dev/null || true; }

# qm_shape_relay ADDRESS BYTES_PER_S: limits the relay at ADDRESS (its port 2022) to BYTES_PER_S
# each way; qm_shaped_bytes prints the bytes the two limits passed ("to_client to_relay").
qm_shape_relay() {
  local bits=$(($2 * 8)) burst=$(($2 / 10 > 65536 ? $2 / 10 : 65536)) c
  qm_tc_root
  for c in 11 12; do
    tc class add dev lo parent 1: classid "1:$c" htb rate "${bits}bit" ceil "${bits}bit" \
      burst "$burst" cburst "$burst" quantum 65536
  done
  tc filter add dev lo parent 1: protocol ip prio 2 u32 match ip src "$1/32" match ip sport 2022 0xffff flowid 1:11
  tc filter add dev lo parent 1: protocol ip prio 2 u32 match ip dst "$1/32" match ip dport 2022 0xffff flowid 1:12
}
qm_shaped_bytes() {
  tc -s class show dev lo | awk '/^class htb 1:1[12] / {c = $3} /^ Sent / && c {b[c] = $2; c = ""}
    END {print b["1:11"] + 0, b["1:12"] + 0}'
}

qm_tc_reset() {
  [ -e "$QM_FAULTS_WORK/tc" ] || return 0
  tc qdisc del dev lo root 2>/dev/null || true
  rm -f "$QM_FAULTS_WORK/tc"
}

# --- a test system bus with a stand-in logind ---

# qm_logind_start: a system bus of the row's own (a dbus-daemon allowing everything) with the
# stand-in logind (logind.py) owning org.freedesktop.login1. Sets QM_SYSTEM_BUS: start the app
# with `qm_app_start DBUS_SYSTEM_BUS_ADDRESS=$QM_SYSTEM_BUS`. QM_LOGIND_SENT records each signal.
qm_logind_start() {
  local d=$QM_FAULTS_WORK/system-bus t
  mkdir -p "$d"
  cat >"$d/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$d/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  dbus-daemon --config-file="$d/bus.conf" --nofork --nopidfile --print-address=3 \
    3>"$d/address" 2>"$d/bus.log" &
  qm_helper $!
  for ((t = 0; t < 100; t++)); do [ -s "$d/address" ] && break; sleep 0.1; done
  QM_SYSTEM_BUS=$(head -n 1 "$d/address")
  [ -n "$QM_SYSTEM_BUS" ] || { qm_note "the test system bus did not start"; return 1; }
  QM_LOGIND_SENT=$d/sent
  DBUS_SYSTEM_BUS_ADDRESS=$QM_SYSTEM_BUS "$QM_PY" "$QM_FAULTS_ROOT/tests/faults/logind.py" "$QM_LOGIND_SENT" \
    2>"$d/logind.log" &
  QM_LOGIND_PID=$!
  qm_helper "$QM_LOGIND_PID"
  for ((t = 0; t < 100; t++)); do [ -s "$QM_LOGIND_SENT.ready" ] && break; sleep 0.1; done
  [ -s "$QM_LOGIND_SENT.ready" ] || { qm_note "the stand-in logind did not start"; cat "$d/logind.log" >&2; return 1; }
}

# qm_logind_send true|false: the stand-in logind sends PrepareForSleep(true|false); sets QM_SENT_AT
# (ms, when it sent it).
qm_logind_send() {
  local before t
  before=$(wc -l <"$QM_LOGIND_SENT")
  kill -"$([ "$1" = true ] && echo USR1 || echo USR2)" "$QM_LOGIND_PID"
  for ((t = 0; t < 100; t++)); do
    [ "$(wc -l <"$QM_LOGIND_SENT")" -gt "$before" ] && break
    sleep 0.02
  done
  QM_SENT_AT=$(tail -n 1 "$QM_LOGIND_SENT" | cut -d' ' -f1)
}

# qm_wait_browser SECS [COUNT]: waits until the browser has been started COUNT times (default 1),
# which the app does at its first completed tunnel; sets QM_WAITED_MS.
qm_wait_browser() {
  local secs=$1 count=${2:-1} t0 now
  t0=$(qm_now_ms)
  while :; do
    if [ "$(qm_browser_starts)" -ge "$count" ]; then
      QM_WAITED_MS=$(($(qm_now_ms) - t0))
      return 0
    fi
    now=$(qm_now_ms)
    [ $((now - t0)) -lt $((secs * 1000)) ] || { QM_WAITED_MS=$((now - t0)); return 1; }
    qm_app_alive || { QM_WAITED_MS=$((now - t0)); return 1; }
    sleep 0.1
  done
}

qm_browser_starts() { cat "$QM_BROWSER_DIR/starts" 2>/dev/null | grep -c ' start ' || true; }

# --- windows ---

# qm_wait_window REGEX SECS: the id of the first visible window whose title matches, once there is
# one; sets QM_WAITED_MS. Returns 1 on time-out.
qm_wait_window() {
  local re=$1 secs=$2 t0 w
  t0=$(qm_now_ms)
  while :; do
    w=$(qm_windows "$re" | head -n 1)
    if [ -n "$w" ]; then
      QM_WAITED_MS=$(($(qm_now_ms) - t0))
      echo "$w"
      return 0
    fi
    [ $(($(qm_now_ms) - t0)) -lt $((secs * 1000)) ] || return 1
    sleep 0.1
  done
}

# qm_alert_text [TITLE_REGEX]: the texts of the app's windows whose title matches (default: all),
# as a screen reader gets them through the accessibility bus: one line per window,
# "title<TAB>text | text | ...". Needs the app started with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1.
qm_alert_text() {
  local re=${1:-.}
  DBUS_SESSION_BUS_ADDRESS=$QM_FAULTS_BUS timeout 20 "$QM_PY" "$QM_FAULTS_ROOT/tests/faults/a11y-text.py" \
    "$QM_APP_PID" 2>/dev/null | awk -F '\t' -v re="$re" '$1 ~ re' || true
}

# qm_dismiss WINDOW: presses Return in it (an alert's default button).
qm_dismiss() {
  xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1" 2>/dev/null || true
  sleep 0.1
  xdotool key Return
}

. "$QM_FAULTS_ROOT/tests/faults/tools/kit.sh"
