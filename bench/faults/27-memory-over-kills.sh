#!/usr/bin/env bash
#: Watches the app's memory over a connected run: logs in on three relays, then kills the relay's
#: sshd processes serving the app's tunnel 20 times (3 in the short form), each time once the
#: forward works again, while sampling the app's resident memory every 0.1 s. Checks that every
#: loss is repaired (a start page fetched through a new tunnel within 60 s), that the RSS at the end
#: is within 10 % of the RSS once connected, and that the open fds at the end are those once
#: connected (give or take 2). Figures: RSS at start, once connected, peak and at the end; fds.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/tools/kit.sh"

n=20
[ "$QM_FAULTS_SHORT" = 1 ] && n=3
fault="memory over relay session kills"

qm_fixture_start 3
qm_resources
qm_app_start
sleep 1
rss_start=$(qm_rss_kb "$QM_APP_PID")
qm_login
if ! qm_wait_browser 90 || ! qm_wait_forward 20; then
  qm_row "$fault" "0 of $n" "never connected at login" "-" no
  exit 1
fi
sleep 2 # the first connection's notices and menus settle
rss0=$(qm_rss_kb "$QM_APP_PID")
fds0=$(qm_fds "$QM_APP_PID")
kit_sampler "$QM_APP_PID" "$QM_FAULTS_WORK/rss"

repaired=0
for ((i = 1; i <= n; i++)); do
  qm_kill_relay_session "$i" || break
  repaired=$((repaired + 1))
  sleep 0.5
done

sleep 2
rss1=$(qm_rss_kb "$QM_APP_PID")
fds1=$(qm_fds "$QM_APP_PID")
peak=$(kit_peak "$QM_FAULTS_WORK/rss")
samples=$(wc -l <"$QM_FAULTS_WORK/rss")
alive=yes
qm_app_alive || alive=no
qm_app_stop TERM
left=$(qm_leftovers 3)

growth=$(awk -v a="$rss0" -v b="$rss1" 'BEGIN {printf "%+.1f", (b - a) * 100 / a}')
held=yes
[ "$repaired" = "$n" ] || held=no
[ "$alive" = yes ] && kit_quit_clean || held=no
[ $((rss1 * 10)) -le $((rss0 * 11)) ] || held=no
[ "$fds1" -le $((fds0 + 2)) ] || held=no
[ -z "$left" ] || held=no
did="$repaired of $n session losses repaired; RSS $growth % from connected to the end"
[ "$alive" = yes ] || did="$did; the app died"
[ -z "$left" ] || did="$did; left running after quit: $left"
qm_row "$fault" "$n" "$did" \
  "RSS at start $rss_start kB, connected $rss0 kB, peak $peak kB ($samples samples), end $rss1 kB; fds $fds0 -> $fds1" \
  "$held"
