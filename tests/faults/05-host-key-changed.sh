#!/usr/bin/env bash
#: A relay's host key changed between two logins. The first login caches the three relays' keys
#: (in the short form plink itself caches them, answering "y" as the first login's copies do);
#: then relay 127.0.0.2 (which the app would otherwise choose: every relay copies at the same rate
#: on loopback and the first of equals wins) gets a new host key and is restarted, and the user
#: logs in again. Checks that the app abandons that relay's copy, logs "The host key of ... has
#: changed" and leaves the relay out of the choice, connects to another relay with a working
#: forward, and that the cached key of the changed relay is still the old one (the new key was
#: refused, never stored). Figures: the time from the login to the log line and to the tunnel's
#: start (the speed test's wait rule keeps every login at least 11 s, at most 60 s). In the full form all
#: three keys then change and the user logs in once more: checks that no tunnel starts and the
#: login alert tells of a changed host key (its text read through the accessibility bus).
. "$(dirname "$0")/lib.sh"

fault="relay host key changed between logins"
# The tools' settings and host keys: the app's own PuTTY directory, not ~/.putty.
profile=$QM_APP_HOME/.local/share/Quillmere/putty
keys=$profile/sshhostkeys

new_key() { # relay number...: a new host key, the relay's sshd restarted with it
  local i d pid
  for i in "$@"; do
    d=$QM_RELAYS_DIR/relay$i
    pid=$(cat "$d/sshd.pid")
    kill "$pid"
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    rm -f "$d/ssh_host_ed25519_key" "$d/ssh_host_ed25519_key.pub"
  done
  qm_fixture_start 3
}
cached() { grep -F "@2022:$1 " "$keys" 2>/dev/null | cut -d' ' -f2 | cut -c1-24; }

qm_fixture_start 3
qm_resources
if [ "$QM_FAULTS_SHORT" = 1 ]; then
  mkdir -p "$profile"
  chmod 700 "$QM_APP_HOME/.local/share/Quillmere" "$profile"
  # One at a time: each plink rewrites the one key file.
  for a in 127.0.0.2 127.0.0.3 127.0.0.4; do
    printf y | env HOME="$QM_APP_HOME" PUTTYDIR="$profile" timeout 20 \
      plink -ssh -P 2022 -pw "$QM_PW" "$QM_ID@$a" exit >/dev/null 2>&1 || true
  done
else
  qm_app_start
  qm_login
  qm_wait_browser 90 || { qm_row "$fault" 0 "the first login never connected" - no; exit 1; }
  qm_app_stop TERM
fi
old=$(cached 127.0.0.2)
[ -n "$old" ] || { qm_row "$fault" 0 "no host key was cached by the first login" - no; exit 1; }

new_key 1
qm_app_start
qm_login
t0=$(qm_now_ms)
told_ms=- choice_ms=-
qm_wait_log 'The host key of .*127\.0\.0\.2.* has changed' 70 && told_ms=$QM_WAITED_MS
if qm_wait_log 'Connecting to 127\.0\.0\.[0-9]+ \.\.\.' 70; then
  choice_ms=$(($(qm_now_ms) - t0))
fi
chosen=$(grep -oE 'Connecting to 127\.0\.0\.[0-9]+' "$QM_APP_LOG" | head -n 1 | cut -d' ' -f3)
left_out=no
qm_log_count 'Leaving out 127\.0\.0\.2' | grep -qv '^0$' && left_out=yes
forward=no
qm_wait_browser 60 && qm_wait_forward 20 && forward=yes
kept=no
[ "$(cached 127.0.0.2)" = "$old" ] && kept=yes
qm_app_stop TERM

held=yes
[ "$told_ms" != - ] && [ "$left_out" = yes ] && [ -n "$chosen" ] && [ "$chosen" != 127.0.0.2 ] || held=no
[ "$forward" = yes ] && [ "$kept" = yes ] || held=no
[ "$choice_ms" != - ] || held=no # the time itself is a figure
did="one key changed: logged and left out: $left_out, connected to ${chosen:-none} (forward works: $forward), cached key kept: $kept"
figures="login to the key's log line: $told_ms ms; login to the tunnel's start: $choice_ms ms"
tries=1

if [ "$QM_FAULTS_SHORT" != 1 ]; then
  tries=2
  new_key 1 2 3
  qm_app_start QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
  qm_login
  t0=$(qm_now_ms)
  alert=$(qm_wait_window 'サーバーにアクセスできません' 90 || true)
  all_ms=$(($(qm_now_ms) - t0))
  text=
  [ -n "$alert" ] && text=$(qm_alert_text 'サーバーにアクセスできません')
  said=no
  case "$text" in *ホスト鍵*) said=yes ;; esac
  tunnels=$(qm_log_count 'Connecting to 127\.0\.0\.')
  [ -n "$alert" ] && qm_dismiss "$alert"
  alive=no
  qm_app_alive && alive=yes
  qm_app_stop TERM
  [ -n "$alert" ] && [ "$said" = yes ] && [ "$tunnels" = 0 ] && [ "$alive" = yes ] || held=no
  did="$did; all three keys changed: tunnels started $tunnels, alert naming the host key: $said"
  figures="$figures; all changed: login to the alert $all_ms ms"
fi
left=$(qm_leftovers 5)
[ -z "$left" ] || { held=no; did="$did; left running after quit: $left"; }
qm_row "$fault" "$tries" "$did" "$figures" "$held"
