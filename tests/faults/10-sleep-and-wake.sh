#!/usr/bin/env bash
#: Starts a test system bus with a stand-in logind (logind.py, owner of org.freedesktop.login1) and
#: the app on it, logs in on three relays; first a stranger on that bus sends PrepareForSleep(true),
#: which the app must ignore. Then 5 times (2 in the short form) a sleep as a laptop does it: the
#: stand-in sends PrepareForSleep(true), the app and everything it started are stopped (SIGSTOP, as
#: the kernel freezes tasks), the tunnel's TCP flow is cut (its packets dropped both ways) for 4 s,
#: everything is continued and PrepareForSleep(false) sent. The old flow stays cut after the wake (the
#: NAT or access point forgot it), new connections pass; the cut is removed once the fetch works.
#: Checks the log's "The system is going to sleep." and "The system woke up after N ms; checking the
#: tunnel." for each sleep and a start page through 127.0.0.1:3333 within 30 s of the wake (figure:
#: from PrepareForSleep(false); goal <= 3 s, named in the line when missed).
. "$(dirname "$0")/lib.sh"

n=$(qm_tries 5 2)
fault="sleep and wake"
frozen=
thaw() { [ -z "$frozen" ] || kill -CONT $frozen 2>/dev/null || true; frozen=; }
trap 'thaw; qm_cleanup' EXIT

qm_logind_start
qm_fixture_start 3
qm_resources
qm_app_start DBUS_SYSTEM_BUS_ADDRESS="$QM_SYSTEM_BUS"
qm_login_connected "$fault" "0 of $n"
sleep 2

# Only the owner of org.freedesktop.login1 speaks for the system.
gdbus emit --address "$QM_SYSTEM_BUS" --object-path /org/freedesktop/login1 \
  --signal org.freedesktop.login1.Manager.PrepareForSleep true >/dev/null
sleep 1
stranger=$(qm_log_count 'The system is going to sleep\.')

wake=() slept=() woke_ms=() before_wake=0 repaired=0
for ((i = 1; i <= n; i++)); do
  plink=$(qm_plink_pid) || { qm_note "try $i: no tunnel tool"; break; }
  flow=$(qm_tunnel_flow "$plink")
  [ -n "$flow" ] || { qm_note "try $i: no connection of plink $plink"; break; }
  s0=$(qm_log_count 'The system is going to sleep\.')
  w0=$(qm_log_count 'The system woke up after [0-9]+ ms; checking the tunnel\.')
  d0=$(qm_log_count 'sshDisconnected is inovoked')
  qm_logind_send true
  qm_wait_log 'The system is going to sleep\.' 5 $((s0 + 1)) && slept+=(yes) || qm_note "try $i: no sleep line"
  frozen="$QM_APP_PID $(qm_descendants "$QM_APP_PID" | tr ' ' '\n' | cut -d: -f1 | tr '\n' ' ')"
  kill -STOP $frozen 2>/dev/null || true
  qm_cut_flow "${flow%% *}"
  sleep 4
  thaw
  # A loss noticed before the wake (nothing should run while asleep) is counted.
  [ "$(qm_log_count 'sshDisconnected is inovoked')" = "$d0" ] || before_wake=$((before_wake + 1))
  qm_logind_send false
  t0=$QM_SENT_AT
  ok=0
  while [ $(($(qm_now_ms) - t0)) -lt 30000 ]; do
    if qm_fetch 3; then ok=1; break; fi
    sleep 0.1
  done
  now=$(qm_now_ms)
  qm_cut_lift
  if [ "$ok" = 1 ]; then
    repaired=$((repaired + 1))
    wake+=($((now - t0)))
  else
    qm_note "try $i: no start page within 30 s of the wake"
  fi
  if qm_wait_log 'The system woke up after [0-9]+ ms; checking the tunnel\.' 5 $((w0 + 1)); then
    woke_ms+=("$(grep -oE 'The system woke up after [0-9]+ ms' "$QM_APP_LOG" | tail -n 1 | grep -oE '[0-9]+')")
  else
    qm_note "try $i: no wake line"
  fi
  [ "$ok" = 1 ] || break
  qm_wait_forward 20 || { qm_note "try $i: no working forward after the wake"; break; }
  sleep 1
done
noans=$(qm_log_count 'no answer through the tunnel for [0-9]+ ms')
alive=yes
qm_app_alive || alive=no
qm_app_stop TERM

held=yes
[ "$stranger" = 0 ] || held=no
[ "$repaired" = "$n" ] && [ "${#slept[@]}" = "$n" ] && [ "${#woke_ms[@]}" = "$n" ] || held=no
[ "$alive" = yes ] || held=no
max=$(printf '%s\n' "${wake[@]}" | sort -n | tail -n 1)
did="$repaired of $n wakes followed by a working fetch; sleep lines ${#slept[@]}, wake lines ${#woke_ms[@]} of $n; a stranger's PrepareForSleep: $([ "$stranger" = 0 ] && echo ignored || echo "taken ($stranger sleep lines)"); losses noticed before the wake: $before_wake; \"no answer\" lines: $noans"
[ "$alive" = yes ] || did="$did; the app died"
[ "${max:-0}" -le 3000 ] && did="$did; goal met" || did="$did; goal missed: a fetch later than 3 s after the wake"
qm_row "$fault" "$n" "$did" \
  "wake to working fetch: $(qm_stats "${wake[@]}"); sleep as the app measured it: ${woke_ms[*]:--} ms (4 s each)" "$held"
