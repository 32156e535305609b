#!/usr/bin/env bash
#: Another program (a Python listener that records every connection) on the forward port 3333,
#: twice. First it holds the port before the login: checks that the app never reports a
#: connection (no browser, no "接続しました" notice), logs why it did not connect, and tells the
#: user in its login alert (its text read through the accessibility bus, as a screen reader
#: would; "naming the port" means it mentions port 3333), and stays alive. Then the listener goes, the user logs in
#: again, the relay's sshd session is killed and the listener takes the port in the gap before the
#: reconnection (retried up to 3 times when the app's new tunnel wins the race), 3 times (once in
#: the short form): checks that the app refuses the tunnel, closes the browser, tells the user,
#: that no request of the browser reached the listener after the close (requests in the moment
#: before the app noticed the other program are counted and shown), and that once the listener lets go the app
#: reconnects by itself and opens the browser again. The browser is the stand-in launcher, which asks for the start page through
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

# --- taken during a reconnection, `takes` times ---
takes=3
[ "$QM_FAULTS_SHORT" = 1 ] && takes=1
taken=0 closed=0 told=0 back=0 reached=0 late=0 refused0=$(qm_log_count "$held_msg") lost_races=0
close_times=() back_times=() reached_at=() how_told=()
qm_login
connected=no
qm_wait_browser 90 && qm_wait_forward 20 && connected=yes
runs=$takes
[ "$connected" = yes ] || runs=0
for ((k = 1; k <= runs; k++)); do
  starts0=$(qm_browser_starts)
  terms0=$(grep -c ' term$' "$QM_BROWSER_DIR/starts" || true)
  got=no
  for ((try = 1; try <= 3; try++)); do
    plink=$(qm_plink_pid) || break
    session=$(qm_relay_session "$plink") || true
    [ -n "$session" ] || break
    hold_port
    kill -KILL $session
    for _ in $(seq 100); do grep -q '^bound' "$holder_log" && break; sleep 0.05; done
    if grep -q '^bound' "$holder_log"; then
      got=yes
      break
    fi
    lost_races=$((lost_races + 1))
    release_port
    qm_wait_forward 30 || true
  done
  [ "$got" = yes ] || break
  taken=$((taken + 1))
  bound=$(awk '/^bound/ {print $2; exit}' "$holder_log")
  # The stand-in records its end when the app closes it (TERM).
  for _ in $(seq 300); do
    [ "$(grep -c ' term$' "$QM_BROWSER_DIR/starts" || true)" -gt "$terms0" ] && break
    sleep 0.1
  done
  closed_at=
  if [ "$(grep -c ' term$' "$QM_BROWSER_DIR/starts" || true)" -gt "$terms0" ]; then
    closed=$((closed + 1))
    closed_at=$(awk '/ term$/ {t = $1} END {print t}' "$QM_BROWSER_DIR/starts")
    close_times+=($((closed_at - bound)))
  fi
  w=$(qm_wait_window 'ポート 3333' 10 || true)
  if [ -n "$w" ]; then
    told=$((told + 1)) how_told+=("alert \"$(xdotool getwindowname "$w" 2>/dev/null)\"")
  elif qm_notices | grep -q '^ポート 3333'; then
    told=$((told + 1)) how_told+=(notice)
  fi
  sleep 1.5 # the app keeps retrying meanwhile
  n=$(grep -c '^accept' "$holder_log" || true)
  reached=$((reached + n))
  # A request after the close would mean the browser was left on the other program's port.
  if [ -n "$closed_at" ]; then
    late=$((late + $(awk -v c="$closed_at" '/^accept/ && $2 > c {n++} END {print n + 0}' "$holder_log")))
  fi
  # When each request reached the listener, counted from the moment it took the port.
  [ "$n" = 0 ] || reached_at+=("$(awk -v b="$bound" '/^accept/ {printf "%s%d ms", sep, $2 - b; sep = ", "}' "$holder_log")")
  [ -n "$w" ] && qm_dismiss "$w"
  t_release=$(qm_now_ms)
  release_port
  if qm_wait_browser 60 $((starts0 + 1)) && qm_wait_forward 30; then
    back=$((back + 1))
    back_times+=($(($(qm_now_ms) - t_release)))
  else
    break
  fi
done
refused=$(($(qm_log_count "$held_msg") - refused0))
b_alive=no
qm_app_alive && b_alive=yes
qm_app_stop TERM
left=$(qm_leftovers 5)

held=yes
[ "$a_refused" = yes ] && [ "$a_connected" = 0 ] && [ -n "$alert" ] && [ "$a_named" = yes ] && [ "$a_alive" = yes ] || held=no
[ "$taken" = "$takes" ] && [ "$closed" = "$takes" ] && [ "$told" = "$takes" ] && [ "$late" = 0 ] && [ "$back" = "$takes" ] || held=no
[ "$b_alive" = yes ] && [ -z "$left" ] || held=no
did="at login: refused ($a_refused), connected $a_connected times, alert \"$a_title\" naming the port: $a_named, alive: $a_alive"
if [ "$connected" = yes ]; then
  told_by=$(printf '%s\n' "${how_told[@]}" | sort -u | tr '\n' ' ' | sed 's/ $//')
  did="$did; in reconnections: taken $taken of $takes times (the app's new tunnel won the race $lost_races times first), refusals logged $refused, browser closed $closed times, user told $told times (${told_by:-never}), browser requests that reached the listener: $reached${reached_at:+ (at $(IFS=';'; echo "${reached_at[*]}") after it took the port)}, of them after the browser was closed: $late, reconnected after the release $back times"
else
  did="$did; the second login never connected"
fi
[ "$b_alive" = yes ] || did="$did; the app died"
[ -z "$left" ] || did="$did; left running after quit: $left"
qm_row "$fault" "1 at login, $takes in reconnections" "$did" \
  "port taken to browser closed: $(qm_stats "${close_times[@]}"); release to browser reopened with a working forward: $(qm_stats "${back_times[@]}")" \
  "$held"
