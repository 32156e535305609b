#!/usr/bin/env bash
#: Another program (a Python listener that records every connection and every request) on a port
#: the app's traffic could go to, in two ways. First it holds the proxy port 3333 before the login:
#: checks that the app never reports a connection (no browser, no "接続しました" notice), logs why it
#: did not connect, and tells the user in its login alert (its text read through the accessibility
#: bus, as a screen reader would; "naming the port" means it mentions port 3333), and stays alive.
#: Then the listener goes and the user logs in again: the app now holds 3333 itself for the whole
#: session. The relay's sshd session is killed and the listener takes the ended tunnel tool's own
#: forward port the moment it is free, 3 times (once in the short form), while a client fetches the
#: start page through 127.0.0.1:3333 over and over: checks that no request reached the listener,
#: that the client's requests all came back from the start page, that the browser was neither
#: closed nor restarted, and that the app holds 3333 throughout. The browser is the stand-in
#: launcher, which asks for the start page through the proxy once a second.
. "$(dirname "$0")/lib.sh"

fault="proxy port 3333 held, an ended tunnel's port taken"
holder_log=$QM_FAULTS_WORK/holder.log
held_msg='Cannot listen on 127.0.0.1:3333'
holder=

hold_port() { # PORT: starts the listener; it binds as soon as the port is free
  : >"$holder_log"
  "$QM_PY" "$QM_FAULTS_ROOT/tests/faults/port-holder.py" "$1" "$holder_log" &
  holder=$!
  qm_helper "$holder"
}
release_port() { kill "$holder" 2>/dev/null || true; wait "$holder" 2>/dev/null || true; holder=; }

qm_fixture_start 3
qm_resources

# --- held before the login ---
hold_port "$QM_FORWARD_PORT"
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

# --- an ended tunnel's own port taken, `takes` times ---
takes=$(qm_tries 3 1)
taken=0 requests=0 conns=0 repaired=0 holders_ok=0
repair_times=()
qm_login
connected=no
qm_wait_browser 90 && qm_wait_forward 20 && connected=yes
starts0=$(qm_browser_starts)
fetches=$QM_FAULTS_WORK/fetches
runs=$takes
[ "$connected" = yes ] || runs=0
[ "$runs" = 0 ] || qm_fetch_loop_start "$fetches"
for ((k = 1; k <= runs; k++)); do
  plink=$(qm_plink_pid) || break
  old=$(qm_forward_of "$plink")
  session=$(qm_relay_session "$plink") || true
  [ -n "$old" ] && [ -n "$session" ] || break
  hold_port "$old"
  t0=$(qm_now_ms)
  kill -KILL $session
  for _ in $(seq 200); do grep -q '^bound' "$holder_log" && break; sleep 0.05; done
  grep -q '^bound' "$holder_log" && taken=$((taken + 1))
  while [ "$(qm_plink_pid || true)" = "$plink" ] && [ $(($(qm_now_ms) - t0)) -lt 60000 ]; do sleep 0.05; done
  if qm_wait_forward 60; then
    repaired=$((repaired + 1))
    repair_times+=($(($(qm_now_ms) - t0)))
  fi
  sleep 2 # the client and the browser go on asking meanwhile
  case "$(qm_port_holder)" in *:quillmere) holders_ok=$((holders_ok + 1)) ;; esac
  requests=$((requests + $(grep -c '^request' "$holder_log" || true)))
  conns=$((conns + $(grep -c '^accept' "$holder_log" || true)))
  release_port
done
[ "$runs" = 0 ] || qm_fetch_loop_stop "$fetches"
client=$(wc -l <"$fetches" 2>/dev/null || echo 0)
client_failed=$(grep -c ' fail$' "$fetches" 2>/dev/null || true)
restarted=$(($(qm_browser_starts) - starts0))
closed=$(grep -c ' term$' "$QM_BROWSER_DIR/starts" 2>/dev/null || true)
b_alive=no
qm_app_alive && b_alive=yes
qm_app_stop TERM
left=$(qm_leftovers 5)

held=yes
[ "$a_refused" = yes ] && [ "$a_connected" = 0 ] && [ -n "$alert" ] && [ "$a_named" = yes ] && [ "$a_alive" = yes ] || held=no
[ "$taken" = "$takes" ] && [ "$requests" = 0 ] && [ "$repaired" = "$takes" ] && [ "$holders_ok" = "$takes" ] || held=no
[ "$client_failed" = 0 ] && [ "$restarted" = 0 ] && [ "$closed" = 0 ] || held=no
[ "$b_alive" = yes ] && [ -z "$left" ] || held=no
did="at login: refused ($a_refused), connected $a_connected times, alert \"$a_title\" naming the port: $a_named, alive: $a_alive"
if [ "$connected" = yes ]; then
  did="$did; an ended tunnel's port taken $taken of $takes times: requests that reached the listener $requests (connections $conns), client requests through 3333 $client of which failed $client_failed, browser closed $closed and restarted $restarted times, 3333 held by the app after each: $holders_ok of $takes"
else
  did="$did; the second login never connected"
fi
[ "$b_alive" = yes ] || did="$did; the app died"
[ -z "$left" ] || did="$did; left running after quit: $left"
qm_row "$fault" "1 at login, $takes after a kill" "$did" \
  "kill to a working forward through a new tunnel: $(qm_stats "${repair_times[@]}")" \
  "$held"
