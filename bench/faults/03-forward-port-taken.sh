#!/usr/bin/env bash
#: Another program (a Python listener that records every connection) on the forward port 3333,
#: twice. First it holds the port before the login: checks that the app never reports a
#: connection (no browser, no "接続しました" notice), logs why it did not connect, and tells the
#: user in its login alert (its text read through the accessibility bus, as a screen reader
#: would; "naming the port" means it mentions port 3333), and stays alive. Then the listener goes, the user logs in
#: again, the relay's sshd session is killed and the listener takes the port in the gap before the
#: reconnection (retried up to 3 times when the app's new tunnel wins the race): checks that the
#: app refuses the tunnel, closes the browser, tells the user, that no request of the browser
#: reached the listener, and that once the listener lets go the app reconnects by itself and opens
#: the browser again. The browser is the stand-in launcher, which asks for the start page through
#: the proxy once a second.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

fault="forward port 3333 held by another program"
holder_log=$QM_FAULTS_WORK/holder.log
held_msg='Port 3333 is held by another program'
holder=

hold_port() { # starts the listener; it binds as soon as the port is free
  : >"$holder_log"
  "$QM_PY" "$QM_FAULTS_ROOT/bench/faults/port-holder.py" "$QM_FORWARD_PORT" "$holder_log" &
  holder=$!
  qm_helper "$holder"
}
release_port() { kill "$holder" 2>/dev/null || true; wait "$holder" 2>/dev/null || true; holder=; }
accepts() { grep -c '^accept' "$holder_log" 2>/dev/null || true; }

qm_fixture_start 3
qm_resources

# --- held before the login ---
hold_port
for _ in $(seq 50); do grep -q '^bound' "$holder_log" && break; sleep 0.1; done
qm_app_start QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
qm_login
alert=$(qm_wait_window 'サーバーにアクセスできません|ポート' 90 || true)
a_refused=no
qm_log_count "$held_msg" | grep -qv '^0$' && a_refused=yes
a_text=
[ -n "$alert" ] && a_text=$(qm_alert_text 'サーバーにアクセスできません|ポート')
qm_note "login alert text: $a_text"
a_named=no
case "$a_text" in *3333*) a_named=yes ;; esac
a_title=$( [ -n "$alert" ] && xdotool getwindowname "$alert" 2>/dev/null || echo none)
a_connected=$(( $(qm_browser_starts) + $(qm_notices | grep -c '^接続しました' || true) ))
a_alive=no
qm_app_alive && a_alive=yes
[ -n "$alert" ] && qm_dismiss "$alert"
release_port

# --- taken during a reconnection ---
qm_login
b_ok=no b_closed=no b_told=no b_reached=0 b_back=no b_tries=0 close_ms=- back_ms=- b_notice=none
if qm_wait_browser 90 && qm_wait_forward 20; then
  starts0=$(qm_browser_starts)
  for ((try = 1; try <= 3; try++)); do
    b_tries=$try
    plink=$(qm_plink_pid) || break
    session=$(qm_relay_session "$plink") || true
    [ -n "$session" ] || break
    hold_port
    kill -KILL $session
    for _ in $(seq 100); do grep -q '^bound' "$holder_log" && break; sleep 0.05; done
    if grep -q '^bound' "$holder_log"; then
      b_ok=yes
      break
    fi
    qm_note "try $try: the app's new tunnel took the port first"
    release_port
    qm_wait_forward 30 || true
  done
fi
if [ "$b_ok" = yes ]; then
  bound=$(awk '/^bound/ {print $2; exit}' "$holder_log")
  # The browser's end is recorded by the stand-in when it gets TERM.
  for _ in $(seq 300); do grep -q ' term$' "$QM_BROWSER_DIR/starts" && break; sleep 0.1; done
  if grep -q ' term$' "$QM_BROWSER_DIR/starts"; then
    b_closed=yes
    close_ms=$(($(awk '/ term$/ {t = $1} END {print t}' "$QM_BROWSER_DIR/starts") - bound))
  fi
  w=$(qm_wait_window 'ポート 3333' 10 || true)
  [ -n "$w" ] && b_notice="alert \"$(xdotool getwindowname "$w" 2>/dev/null)\""
  if qm_notices | grep -q '^ポート 3333'; then b_notice="notice"; fi
  [ "$b_notice" != none ] && b_told=yes
  b_refused=$(qm_log_count "$held_msg")
  sleep 1.5 # the app keeps retrying meanwhile
  b_reached=$(accepts)
  # When each request reached the listener, counted from the moment it took the port.
  reached_at=$(awk -v b="$bound" '/^accept/ {printf "%s%d ms", sep, $2 - b; sep = ", "}' "$holder_log")
  [ -n "$w" ] && qm_dismiss "$w"
  t_release=$(qm_now_ms)
  release_port
  if qm_wait_browser 60 $((starts0 + 1)) && qm_wait_forward 30; then
    b_back=yes
    back_ms=$(($(qm_now_ms) - t_release))
  fi
fi
b_alive=no
qm_app_alive && b_alive=yes
qm_app_stop TERM
left=$(qm_leftovers 5)

held=yes
[ "$a_refused" = yes ] && [ "$a_connected" = 0 ] && [ -n "$alert" ] && [ "$a_named" = yes ] && [ "$a_alive" = yes ] || held=no
[ "$b_ok" = yes ] && [ "$b_closed" = yes ] && [ "$b_told" = yes ] && [ "$b_reached" = 0 ] && [ "$b_back" = yes ] || held=no
[ "$b_alive" = yes ] && [ -z "$left" ] || held=no
did="at login: refused ($a_refused), connected $a_connected times, alert \"$a_title\" naming the port: $a_named, alive: $a_alive"
if [ "$b_ok" = yes ]; then
  did="$did; in a reconnection: taken on try $b_tries, refusals logged ${b_refused:-0}, browser closed: $b_closed, told by $b_notice, browser requests that reached the listener: $b_reached${reached_at:+ (at $reached_at after it took the port)}, reconnected after the release: $b_back"
else
  did="$did; in a reconnection: the listener never got the port in $b_tries tries"
fi
[ "$b_alive" = yes ] || did="$did; the app died"
[ -z "$left" ] || did="$did; left running after quit: $left"
qm_row "$fault" "2 (at login, in a reconnection)" "$did" \
  "port taken to browser closed: $close_ms ms; release to browser reopened with a working forward: $back_ms ms" \
  "$held"
