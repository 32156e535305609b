#!/usr/bin/env bash
#: Logs in on three relays, then kills the relay's sshd processes that serve the app's tunnel
#: (found through the tunnel tool's connection to port 2022) 20 times (3 in the short form), each
#: time once the forward works again, while sampling the app's resident memory every 0.1 s. Checks
#: that every loss is followed by a new tunnel tool and a start page fetched through 127.0.0.1:3333
#: within 60 s (the figure is the time from the kill to that fetch), that the app logged the losses,
#: that its children and open fds after the last repair are what they were before the first kill
#: (fds give or take 2), and that its RSS at the end is within 10 % of the RSS once connected.
#: Meanwhile a client fetches the start page through 127.0.0.1:3333 over and over: none of its
#: requests may fail (the app's own listener keeps them waiting for the next tunnel, or sends an
#: unanswered one through it again); the figure shows each request that was under way at a kill
#: with its extra wait over the median request. The browser is the stand-in launcher, which asks
#: for the start page once a second through the proxy and must never be restarted. The loss
#: notices must follow the throttle's rule: one shown at most every 30 s (counted from the kills),
#: every other loss held back.
. "$(dirname "$0")/lib.sh"

n=$(qm_tries 20 3)
fault="relay session killed"

# The kinds of the app's descendants; the stand-in browser's own curl, grep, date and sleep come and go.
kinds() { qm_descendants "$QM_APP_PID" | tr ' ' '\n' | cut -d: -f2 | grep -vxE 'curl|grep|date|sleep' | sort | tr '\n' ' ' | sed 's/ $//'; }

# throttle_shown INTERVAL_MS KILL_MS...: how many loss notices the throttle shows for these losses.
throttle_shown() {
  local interval=$1 last="" shown=0 t
  shift
  for t in "$@"; do
    if [ -z "$last" ] || [ $((t - last)) -ge "$interval" ]; then
      shown=$((shown + 1))
      last=$t
    fi
  done
  echo "$shown"
}

qm_fixture_start 3
qm_resources
qm_app_start
sleep 1
rss_start=$(qm_rss_kb "$QM_APP_PID")
qm_login_connected "$fault" "0 of $n"
sleep 2 # let the first connection's notices and menus settle before counting
kids0=$(qm_descendants "$QM_APP_PID" | wc -w)
names0=$(kinds)
fds0=$(qm_fds "$QM_APP_PID")
rss0=$(qm_rss_kb "$QM_APP_PID")
lost0=$(qm_log_count 'sshTerminated is invoked')
browser0=$(qm_browser_starts)
kit_sampler "$QM_APP_PID" "$QM_FAULTS_WORK/rss"

fetches=$QM_FAULTS_WORK/fetches
qm_fetch_loop_start "$fetches"
sleep 1
times=()
kills=()
repaired=0
for ((i = 1; i <= n; i++)); do
  qm_kill_relay_session "$i" || break
  kills+=("$QM_KILLED_AT")
  times+=($(($(qm_now_ms) - QM_KILLED_AT)))
  repaired=$((repaired + 1))
  sleep 0.3
done
sleep 1
qm_fetch_loop_stop "$fetches"
requests=$(wc -l <"$fetches")
failed=$(grep -c ' fail$' "$fetches" || true)
typical=$(awk '{print $2 - $1}' "$fetches" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)] + 0}')
# Each request under way at a kill: its extra wait over the median request.
extra=$(awk -v k="${kills[*]}" -v t="$typical" 'BEGIN {n = split(k, ks, " ")}
  {for (i = 1; i <= n; i++) if ($1 <= ks[i] && ks[i] <= $2) {printf "%s%d", sep, $2 - $1 - t; sep = " "; break}}' "$fetches")

sleep 2
kids1=$(qm_descendants "$QM_APP_PID" | wc -w)
names1=$(kinds)
fds1=$(qm_fds "$QM_APP_PID")
rss1=$(qm_rss_kb "$QM_APP_PID")
peak=$(kit_peak "$QM_FAULTS_WORK/rss")
samples=$(wc -l <"$QM_FAULTS_WORK/rss")
lost=$(($(qm_log_count 'sshTerminated is invoked') - lost0))
browser=$(($(qm_browser_starts) - browser0))
told=$(qm_notices | grep -c '^接続が切れました' || true)
held_back=$(qm_log_count 'notice held back: 接続が切れました')
alive=yes
qm_app_alive || alive=no
qm_app_stop TERM
left=$(qm_leftovers 5)

# A loss within 2 s of the interval's end may fall either way.
told_least=$(throttle_shown 32000 "${kills[@]}")
told_most=$(throttle_shown 28000 "${kills[@]}")
growth=$(awk -v a="$rss0" -v b="$rss1" 'BEGIN {printf "%+.1f", (b - a) * 100 / a}')
held=yes
[ "$repaired" = "$n" ] || held=no
[ "$failed" = 0 ] && [ "$requests" -gt 0 ] || held=no
[ "$browser" = 0 ] || held=no
[ "$alive" = yes ] && kit_quit_clean || held=no
[ "$names0" = "$names1" ] || held=no
[ "$fds1" -le $((fds0 + 2)) ] || held=no
[ $((rss1 * 10)) -le $((rss0 * 11)) ] || held=no
[ -z "$left" ] || held=no
[ "$QM_STOP_HOW" = ended ] || held=no
[ "$told" -ge "$told_least" ] && [ "$told" -le "$told_most" ] && [ $((told + held_back)) -ge "$repaired" ] || held=no
did="$repaired of $n losses repaired; client requests through 127.0.0.1:3333: $requests, failed $failed; $lost tunnel ends logged; loss notices: $told shown (the throttle's rule: $told_least to $told_most), $held_back held back by the throttle; browser restarted $browser times; RSS $growth % from connected to the end"
[ "$alive" = yes ] || did="$did; the app died"
[ -z "$left" ] || did="$did; left running after quit: $left"
qm_row "$fault" "$n" "$did" \
  "kill to working forward: $(qm_stats "${times[@]}"); extra wait of the requests under way at a kill (median request $typical ms): ${extra:--} ms; children $kids0 -> $kids1 ($names1); fds $fds0 -> $fds1; RSS at start $rss_start kB, connected $rss0 kB, peak $peak kB ($samples samples), end $rss1 kB; quit in $QM_STOP_MS ms" \
  "$held"
