#!/usr/bin/env bash
#: Replaces the tunnel tool `radu` with one that answers the start-up check's `-V` and then, at the
#: login, writes text without any of the words the app waits for as fast as the app reads it: until
#: the app ends it (the full form), or for 4 s and then exits (the short form). Checks that the app
#: ends the login in bounded time with the unreachable alert, that the log and the app's standard
#: output grow by less than 1 MiB however much the tool wrote (the left-out part counted in one log
#: line), that the app's resident memory stays within 64 MiB of what it was before the login, and
#: that nothing is left running after its quit. Figures: what the tool wrote, the log's and the
#: output's growth, RSS before and at its peak, the tool's start to the alert.
. "$(dirname "$0")/lib.sh"

fault="tunnel tool floods its output"
alert_title='^サーバーにアクセスできません$'
pids=$QM_FAULTS_WORK/standin.pids
secs=$(qm_tries 0 4)
growth_limit=$((1024 * 1024))
rss_limit_kb=$((64 * 1024))

qm_fixture_start 3
qm_resources
cp "$KIT_TOOLS/flood-radu" "$QM_RES/radu"
qm_app_start QM_STANDIN_PIDS="$pids" QM_FLOOD_SECS="$secs"

# What the stand-in has written so far (its pid once it runs), sampled until it ends.
wrote=$QM_FAULTS_WORK/wrote
(
  while [ ! -s "$pids" ]; do sleep 0.05; done
  p=$(head -n 1 "$pids")
  while [ -d "/proc/$p" ]; do
    awk '/^wchar:/ {print $2}' "/proc/$p/io" 2>/dev/null >"$wrote.tmp" && [ -s "$wrote.tmp" ] && mv "$wrote.tmp" "$wrote"
    sleep 0.1
  done
) &
qm_helper $!

problems=()
ms=-
qm_login || problems+=("the login did not start")
sleep 1
rss0=$(qm_rss_kb "$QM_APP_PID")
kit_sampler "$QM_APP_PID" "$QM_FAULTS_WORK/rss"
if qm_wait_log 'Connecting to ' 75; then
  t1=$(qm_now_ms)
  log0=$(stat -c %s "$QM_APP_LOG")
  out0=$(stat -c %s "$QM_APP_OUT")
  if win=$(qm_wait_window "$alert_title" 90); then
    ms=$(($(qm_now_ms) - t1))
    kit_press "$win" Return
  else
    problems+=("no alert within 90 s of the tool's start")
  fi
  sleep 1
  log1=$(stat -c %s "$QM_APP_LOG")
  out1=$(stat -c %s "$QM_APP_OUT")
else
  problems+=("the tunnel tool never started")
  log0=0 log1=0 out0=0 out1=0
fi
rss_peak=$(kit_peak "$QM_FAULTS_WORK/rss")
rss1=$(qm_rss_kb "$QM_APP_PID")
bytes=$(cat "$wrote" 2>/dev/null || echo 0)
mapfile -t groups <"$pids"
kit_gone "${groups[@]}" || problems+=("the flooding tool still runs after the alert")
counted=$(grep -aoE '[0-9]+ pieces \([0-9]+ bytes\) of this tool.s output were left out' "$QM_APP_LOG" | tail -n 1 || true)
[ -n "$counted" ] || problems+=("no log line counting the left-out output")
alive=yes
qm_app_alive || alive=no
qm_app_stop TERM
left=$(qm_leftovers 3)

held=yes
[ ${#problems[@]} = 0 ] || held=no
[ "$alive" = yes ] && kit_quit_clean || held=no
[ $((log1 - log0)) -lt "$growth_limit" ] && [ $((out1 - out0)) -lt "$growth_limit" ] || held=no
[ -n "$rss_peak" ] && [ $((rss_peak - rss0)) -lt "$rss_limit_kb" ] || held=no
[ -z "$left" ] || held=no
mib() { awk -v b="$1" 'BEGIN {printf "%.1f MiB", b / 1048576}'; }
did="the tool wrote $(mib "$bytes"); the login ended with the unreachable alert; the log said: ${counted:-nothing about it}"
[ ${#problems[@]} = 0 ] || did="$did; $(IFS=';'; echo "${problems[*]}")"
[ "$alive" = yes ] || did="$did; the app died"
[ -z "$left" ] || did="$did; left running after quit: $left"
qm_row "$fault" 1 "$did" \
  "tool start to alert $ms ms; log +$((log1 - log0)) bytes, output +$((out1 - out0)) bytes; RSS before $rss0 kB, peak ${rss_peak:--} kB, after ${rss1:--} kB" \
  "$held"
