#!/usr/bin/env bash
#: Logs in, then takes the network link down for 3 s and up again 10 times (2 in the short form).
#: The link is the veth `qmla` behind which the deployment's probe address 10.77.0.9 lies: the
#: app's network watch asks once a second whether a route to that address exists, so this is
#: what it notices. The relays stay on loopback, so the tunnel itself is not cut; on the network's
#: return the app replaces it anyway. Checks that each loss and each return is logged ("Network
#: status has been changed.") and told to the user as a desktop notice (or held back by the notice
#: throttle, which the log says), and that after each return a new tunnel tool carries the start
#: page through 127.0.0.1:3333. A request for the start page through 127.0.0.1:3333 made once the
#: loss is logged must come back after the return (the app keeps it waiting for the tunnel it makes
#: then). Figures: the time from the link going down to the log line, from the link coming back to
#: a working forward through a new tunnel, and from the return to that request's answer.
. "$(dirname "$0")/lib.sh"

n=$(qm_tries 10 2)
fault="network link flapped (3 s down)"
change='Network status has been changed'
link_up() { ip link set qmla up; }
trap 'link_up 2>/dev/null; qm_cleanup' EXIT

qm_fixture_start 3
qm_resources
qm_app_start
qm_login_connected "$fault" "0 of $n"
sleep 1
changes=$(qm_log_count "$change")
notice_times=() back_times=() repair_times=() during_times=()
lost_seen=0 back_seen=0 repaired=0 during_ok=0
for ((i = 1; i <= n; i++)); do
  plink=$(qm_plink_pid || true)
  t0=$(qm_now_ms)
  ip link set qmla down
  if qm_wait_log "$change" 10 $((changes + 1)); then
    notice_times+=("$QM_WAITED_MS")
    lost_seen=$((lost_seen + 1))
    changes=$((changes + 1))
  fi
  # A request made during the loss; it must complete once the network is back.
  during=$QM_FAULTS_WORK/during.$i
  (curl -s -m 40 -x "http://127.0.0.1:$QM_FORWARD_PORT" "$QM_START_PAGE" >"$during.body" 2>/dev/null
    echo "$(qm_now_ms)" >"$during.end") &
  during_pid=$!
  now=$(qm_now_ms)
  [ $((now - t0)) -lt 3000 ] && sleep "$(awk -v ms=$((3000 - (now - t0))) 'BEGIN {print ms / 1000}')"
  t1=$(qm_now_ms)
  link_up
  if qm_wait_log "$change" 10 $((changes + 1)); then
    back_times+=("$QM_WAITED_MS")
    back_seen=$((back_seen + 1))
    changes=$((changes + 1))
  fi
  # The forward counts once a tunnel tool other than the one before the loss carries it.
  while [ "$(qm_plink_pid || true)" = "$plink" ] && [ $(($(qm_now_ms) - t1)) -lt 60000 ]; do sleep 0.05; done
  if [ -n "$(qm_plink_pid || true)" ] && qm_wait_forward 60; then
    repair_times+=($(($(qm_now_ms) - t1)))
    repaired=$((repaired + 1))
  else
    qm_note "flap $i: no working forward through a new tunnel within 60 s of the return"
  fi
  wait "$during_pid" 2>/dev/null || true
  if grep -q 'Quillmere start page' "$during.body" 2>/dev/null; then
    end=$(cat "$during.end")
    if [ "$end" -ge "$t1" ]; then
      during_ok=$((during_ok + 1))
      during_times+=($((end - t1)))
    else
      qm_note "flap $i: the request made during the loss came back before the return"
    fi
  else
    qm_note "flap $i: the request made during the loss failed"
  fi
  sleep 0.5
done

lost_notices=$(qm_notices | grep -c '^ネットワークに接続できません' || true)
back_notices=$(qm_notices | grep -c '^ネットワークに接続しました' || true)
held_back=$(qm_log_count 'notice held back: ネットワーク')
plinks=$(qm_tunnel_tools)
alive=yes
qm_app_alive || alive=no
qm_app_stop TERM
left=$(qm_leftovers 5)

held=yes
[ "$lost_seen" = "$n" ] && [ "$back_seen" = "$n" ] && [ "$repaired" = "$n" ] && [ "$during_ok" = "$n" ] || held=no
[ $((lost_notices + back_notices + held_back)) -ge 1 ] || held=no
[ "$alive" = yes ] && [ "$plinks" = 1 ] && [ -z "$left" ] || held=no
did="losses logged $lost_seen of $n, returns logged $back_seen of $n; notices: $lost_notices lost, $back_notices back, $held_back held back; $repaired of $n repaired through a new tunnel; requests made during the loss answered after it: $during_ok of $n; tunnel tools at the end: $plinks"
[ "$alive" = yes ] || did="$did; the app died"
[ -z "$left" ] || did="$did; left running after quit: $left"
qm_row "$fault" "$n" "$did" \
  "link down to loss logged: $(qm_stats "${notice_times[@]}"); link up to return logged: $(qm_stats "${back_times[@]}"); link up to working forward: $(qm_stats "${repair_times[@]}"); link up to the answer of the request made during the loss: $(qm_stats "${during_times[@]}")" \
  "$held"
