#!/usr/bin/env bash
#: Starts the app three times at once, each against a local service of its own (both HTTPS
#: server-info endpoints of the deployment file on it) that misbehaves: one accepts connections and
#: never answers (`stack/service.py --silent`), one trickles its answer's status line and headers a
#: byte a second, one sends the headers at once and trickles the body a byte a second
#: (`DIR/trickle/directory`). While the apps wait, the row types into their login windows in turn,
#: over and over, and reads the text back through the clipboard, which the app's event loop must
#: answer.
#: Checks that every such probe came back (within 10 s, xdotool and the reader included) and that the
#: app logs the switch to the built-in directory ("Use the default servers.") within 40 s of its
#: start. Both limits are the behaviour under test (a loop held by the walk would hold a probe for
#: the walk's whole 20 s deadline; a walk without its deadline would wait for ever), set at twice
#: what an idle machine needs so that a loaded one passes. Figures: start to the built-in
#: directory, and the probes' round trips.
. "$(dirname "$0")/lib.sh"

fault="service silent or trickling"
limit_ms=40000
probe_limit_ms=10000
ca=$QM_FAULTS_FIXTURE/ca
"$QM_FAULTS_ROOT/stack/ca" "$ca" >/dev/null
qm_resources
base_res=$QM_RES

# Starts variant $1's service in $2 and prints the port its endpoints use.
start_service() {
  local name=$1 dir=$2 listen=(--https 127.0.0.1:0) t
  mkdir -p "$dir/trickle"
  "$QM_FAULTS_ROOT/stack/make-directory" --out "$dir/directory.xml" --auth-code STALL \
    --region "1:すべて" --server "127.0.0.2:2022:中継サーバー01:1"
  case "$name" in
    silent) listen=(--silent 127.0.0.1:0) ;;
    headers) echo "headers 1" >"$dir/trickle/directory" ;;
    body) echo "body 1" >"$dir/trickle/directory" ;;
  esac
  setsid "$QM_PY" "$QM_FAULTS_ROOT/stack/service.py" --state "$dir" "${listen[@]}" \
    --cert "$ca/server.pem" --key "$ca/server.key" >"$dir.log" 2>&1 </dev/null &
  qm_helper $!
  for ((t = 0; t < 100; t++)); do
    [ -s "$dir/ports.json" ] && break
    sleep 0.1
  done
  "$QM_PY" -c 'import json, sys; p = json.load(open(sys.argv[1])); print((p["https"] + p["silent"])[0])' "$dir/ports.json"
}

# One variant: prints "ok|no <ms to the built-in directory> <probes> <max probe ms> <what went wrong>".
variant() {
  local name=$1 port win watcher ms=- i=0 p probes=() worst=0 failed=0 why=""
  kit_variant "$name"
  port=$(start_service "$name" "$KIT_VDIR/service") || { echo "no - 0 - the service did not start"; return; }
  QM_RES=$KIT_VDIR/res
  rm -rf "$QM_RES"
  cp -a "$base_res" "$QM_RES"
  sed -i "s/^serverInfoHostA=.*/serverInfoHostA=localhost:$port/; s/^serverInfoHostB=.*/serverInfoHostB=localhost:$port/" \
    "$QM_RES/service.ini"
  kit_start || { echo "no - 0 - the app ended at start"; return; }
  # The switch is timed apart from the probes, at the log's own pace.
  (kit_wait_out 'Use the default servers' 60 && echo $(($(qm_now_ms) - KIT_START_MS)) >"$KIT_VDIR/builtin.ms") &
  watcher=$!
  win=$(kit_window) || { echo "no - 0 - no login window"; return; }
  while [ ! -s "$KIT_VDIR/builtin.ms" ] && [ $(($(qm_now_ms) - KIT_START_MS)) -lt 60000 ] && qm_app_alive; do
    i=$((i + 1))
    if p=$(kit_probe "$win" "$name-$i"); then
      probes+=("$p")
      [ "$p" -gt "$worst" ] && worst=$p
      [ "$p" -le "$probe_limit_ms" ] || failed=$((failed + 1))
    else
      qm_note "$name: probe $i failed after ${p:-?} ms, $(($(qm_now_ms) - KIT_START_MS)) ms after start"
      failed=$((failed + 1))
    fi
    sleep 0.5
  done
  wait "$watcher" || true
  ms=$(cat "$KIT_VDIR/builtin.ms" 2>/dev/null || echo -)
  [ "$ms" != - ] && [ "$ms" -le "$limit_ms" ] || why+=" the built-in directory came after ${ms} ms;"
  [ "$failed" = 0 ] || why+=" $failed of $i probes did not come back within $probe_limit_ms ms;"
  [ "$i" -gt 0 ] || why+=" no probe;"
  qm_app_alive || why+=" the app died;"
  qm_app_stop TERM 2>/dev/null
  kit_quit_clean || why+=" quit: $QM_STOP_HOW, exit $QM_APP_EXIT;"
  if [ -z "$why" ]; then echo "ok $ms ${#probes[@]} $worst"; else echo "no $ms $i $worst$why"; fi
}

names=(silent headers body)
for n in "${names[@]}"; do
  (variant "$n" >"$QM_FAULTS_WORK/$n.result" 2>"$QM_FAULTS_WORK/$n.err") &
done
wait
left=$(qm_leftovers 3)

held=yes did=() times=() probes=()
for n in "${names[@]}"; do
  read -r ok ms count worst rest <"$QM_FAULTS_WORK/$n.result" || { ok=no ms=- count=0 worst=- rest="no result"; }
  times+=("$n $ms ms")
  probes+=("$n $count, slowest $worst ms")
  if [ "$ok" = ok ]; then did+=("$n: window answered throughout, built-in directory in time"); else did+=("$n: NOT HELD:$rest"); held=no; fi
done
[ -z "$left" ] || { held=no; did+=("left running: $left"); }
qm_row "$fault" "${#names[@]}" "$(IFS=';'; echo "${did[*]}")" \
  "start to built-in directory: $(IFS=,; echo "${times[*]}"); probes: $(IFS=,; echo "${probes[*]}")" "$held"
