#!/usr/bin/env bash
#: Replaces the tunnel tool `radu` with one that answers the start-up check's `-V` and then, at the
#: login, reads its input, prints nothing and ignores SIGTERM, SIGINT and SIGHUP (with a child of
#: its own), and logs in: 2 times (1 in the short form), dismissing the alert in between. Checks
#: that the app gives up on the tool at its login time limit (logged), ends the tool's whole
#: process group although it ignores the polite signal, tells the user (the alert "サーバーにアクセス
#: できません"), stays alive, and leaves nothing running after its quit. Figures: login press and
#: tool start to the alert, and the tool's end after the alert.
. "$(dirname "$0")/lib.sh"

n=$(qm_tries 2 1)
fault="tunnel tool hangs silently"
alert_title='^サーバーにアクセスできません$'
pids=$QM_FAULTS_WORK/standin.pids

qm_fixture_start 3
qm_resources
cp "$KIT_TOOLS/hang-radu" "$QM_RES/radu"
qm_app_start QM_STANDIN_PIDS="$pids"

press=() connect=() ended=() problems=()
for ((i = 1; i <= n; i++)); do
  qm_login || { problems+=("try $i: the login did not start"); break; }
  t0=$(qm_now_ms)
  if ! qm_wait_log 'Connecting to ' 75 "$i"; then
    problems+=("try $i: the tunnel tool never started")
    break
  fi
  t1=$(qm_now_ms)
  if ! win=$(qm_wait_window "$alert_title" 90); then
    problems+=("try $i: no alert within 90 s of the tool's start")
    break
  fi
  t2=$(qm_now_ms)
  press+=($((t2 - t0)))
  connect+=($((t2 - t1)))
  [ "$(qm_log_count 'radu showed neither a login nor a refusal')" -ge "$i" ] || problems+=("try $i: no log line on the time limit")
  # The stand-in's process groups, this try's included, must be gone by now or very soon.
  mapfile -t groups <"$pids"
  t3=$(qm_now_ms)
  while ! kit_gone "${groups[@]}" && [ $(($(qm_now_ms) - t3)) -lt 10000 ]; do sleep 0.1; done
  if kit_gone "${groups[@]}"; then
    ended+=($(($(qm_now_ms) - t3)))
  else
    problems+=("try $i: the hanging tool still runs 10 s after the alert")
  fi
  qm_app_alive || { problems+=("try $i: the app died"); break; }
  kit_press "$win" Return
  sleep 0.5
done
killed=$(qm_log_count 'radu did not end on request; killing it')
alive=yes
qm_app_alive || alive=no
qm_app_stop TERM
left=$(qm_leftovers 3)

held=yes
[ ${#press[@]} = "$n" ] || held=no
[ ${#problems[@]} = 0 ] || held=no
[ "$alive" = yes ] && kit_quit_clean || held=no
[ -z "$left" ] || held=no
did="${#press[@]} of $n logins ended with the unreachable alert; the time limit logged, the tool killed after ignoring SIGTERM ($killed times)"
[ ${#problems[@]} = 0 ] || did="$did; $(IFS=';'; echo "${problems[*]}")"
[ "$alive" = yes ] || did="$did; the app died"
[ -z "$left" ] || did="$did; left running after quit: $left"
qm_row "$fault" "$n" "$did" \
  "login press to alert: $(qm_stats "${press[@]}"); tool start to alert: $(qm_stats "${connect[@]}"); tool gone after the alert: $(qm_stats "${ended[@]}"); quit in $QM_STOP_MS ms" \
  "$held"
