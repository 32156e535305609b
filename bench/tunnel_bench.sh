#!/usr/bin/env bash
# Tunnel benchmark, one run on one machine: HTTP throughput through the app's tunnel (ConnectionManager
# running radu = plink -share, the front's downstream plink -nc per connection, then the relay's
# tinyproxy) against a plain `plink -C -L` forward and OpenSSH `ssh -L` tunnels to the same relay and
# proxy and against direct loopback; the set-up the front adds against that plain forward for single
# connections and bursts of 6 and 32, with its pool of downstreams and without; 200 connections at
# once; memory of the app's process and its tools with 32 connections open; the main thread's
# latency; the time from the relay dropping the session to a working tunnel after the manager's
# reconnect; the time from connect to completion. Run it under the machine lock: it binds port 3333.
# Writes a Markdown table to docs/benchmarks/tunnel.md (or -o FILE). Needs root (ends sshd sessions).
set -euo pipefail

usage() {
  cat >&2 <<'EOF2'
usage: bench/tunnel_bench.sh [-b BUILD_DIR] [-m MEGABYTES] [-r RUNS] [-o OUTPUT.md]
  defaults: -b build -m 256 -r 5 -o docs/benchmarks/tunnel.md
  Uses the relays on 127.0.0.2:2022 if they run, else starts them (stack/relays) and stops them after.
EOF2
  exit 2
}

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build"
MB=256
RUNS=5
OUT="$ROOT/docs/benchmarks/tunnel.md"
while getopts "b:m:r:o:h" opt; do
  case "$opt" in
    b) BUILD="$(cd "$OPTARG" && pwd)" ;;
    m) MB="$OPTARG" ;;
    r) RUNS="$OPTARG" ;;
    o) OUT="$OPTARG" ;;
    *) usage ;;
  esac
done
[[ "$MB" =~ ^[1-9][0-9]*$ && "$RUNS" =~ ^[1-9][0-9]*$ ]] || usage

RELAY=127.0.0.2
SSH_PORT=2022
PROXY_PORT=3128
APP_PORT=3333
SSH_FWD_PORT=3334
PLINK_FWD_PORT=3335
# The throughput issue 16 recorded through the front and the tool's own forward (MB/s).
ISSUE16_APP=70.1
export QM_RELAY_PASSWORD="${QM_RELAY_PASSWORD:-qm-relay-pass}"
BYTES=$((MB * 1024 * 1024))

log() { echo "tunnel_bench: $*" >&2; }
die() { log "$*"; exit 1; }
port_open() { (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; }
wait_for() { # seconds, command...
  local limit=$(($1 * 10)) i
  shift
  for ((i = 0; i < limit; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

[ "$(id -u)" -eq 0 ] || die "run as root: the reconnect figure ends the relay's sshd session"
for tool in curl ssh ss python3 plink; do command -v "$tool" >/dev/null || die "missing $tool"; done
! port_open 127.0.0.1 "$APP_PORT" || die "port $APP_PORT is in use; the app's proxy front needs it"
! port_open 127.0.0.1 "$SSH_FWD_PORT" || die "port $SSH_FWD_PORT is in use"
! port_open 127.0.0.1 "$PLINK_FWD_PORT" || die "port $PLINK_FWD_PORT is in use"

DRIVER="$BUILD/bench/tunnel_driver"
if [ ! -x "$DRIVER" ]; then
  ninja -C "$BUILD" tunnel_driver >&2
fi

TMP="$(mktemp -d /tmp/tunnel-bench-XXXXXX)"
PIDS=()
STARTED_RELAYS=""
cleanup() {
  local p
  exec 9>&- 2>/dev/null || true
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -n "$STARTED_RELAYS" ]; then "$ROOT/stack/relays" stop "$STARTED_RELAYS" >&2 || true; fi
  rm -rf "$TMP"
}
trap cleanup EXIT

if ! port_open "$RELAY" "$SSH_PORT"; then
  STARTED_RELAYS="$TMP/relays"
  "$ROOT/stack/relays" start "$STARTED_RELAYS" >&2
fi

# The HTTP target: the local service's byte source and start page.
python3 "$ROOT/stack/service.py" --state "$TMP/service" --http 127.0.0.1:0 >&2 &
PIDS+=($!)
wait_for 10 test -s "$TMP/service/ports.json" || die "local service did not start"
WEB_PORT="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["http"][0])' "$TMP/service/ports.json")"
BYTES_URL="http://127.0.0.1:$WEB_PORT/bytes?n=$BYTES"
PAGE_URL="http://127.0.0.1:$WEB_PORT/?name=bench&authCode=bench"

# Fresh host-key caches for plink and ssh; the launchers from this tree.
export HOME="$TMP/home"
mkdir -p "$HOME"
export QUILLMERE_RESOURCE_DIR="$ROOT/resources/launchers"

median() { sort -g | awk '{v[NR] = $1} END {if (NR % 2) m = v[(NR + 1) / 2]; else m = (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.1f\n", m}'; }

# Median download rate in MB/s of RUNS fetches of BYTES_URL, with optional curl proxy arguments.
throughput() {
  local i line rates=()
  for ((i = 0; i < RUNS; i++)); do
    line="$(curl -sS -o /dev/null -m 600 -w '%{speed_download} %{size_download} %{http_code}' "$@" "$BYTES_URL")"
    read -r speed size code <<<"$line"
    [ "$code" = 200 ] && [ "$size" = "$BYTES" ] || die "fetch failed ($*): $line"
    rates+=("$(awk -v s="$speed" 'BEGIN {printf "%.1f", s / 1048576}')")
  done
  log "rates MB/s ($*): ${rates[*]}"
  printf '%s\n' "${rates[@]}" | median
}

log "direct loopback, $RUNS x $MB MB"
DIRECT="$(throughput)"

log "tinyproxy alone, no SSH"
PROXY_ONLY="$(throughput -x "http://$RELAY:$PROXY_PORT")"

# The reference: plink's own loopback forward to the same relay (what the app used before it shared
# its connection), run here only.
log "plain plink -C -L forward"
printf '%s' "$QM_RELAY_PASSWORD" >"$TMP/pw"
mkfifo "$TMP/plink.in"
(echo y; exec sleep 100000) >"$TMP/plink.in" & # answers the host-key question, then holds stdin open
PIDS+=($!)
plink -C -P "$SSH_PORT" -pwfile "$TMP/pw" -N -L "127.0.0.1:$PLINK_FWD_PORT:$RELAY:$PROXY_PORT" "qmrelay@$RELAY" \
  <"$TMP/plink.in" >"$TMP/plink.out" 2>&1 &
PIDS+=($!)
wait_for 30 port_open 127.0.0.1 "$PLINK_FWD_PORT" || die "plink -L did not come up: $(tail -n 3 "$TMP/plink.out")"

start_front() { # POOL
  mkfifo "$TMP/hold.in.$1"
  "$DRIVER" front "$RELAY" "$APP_PORT" "$1" <"$TMP/hold.in.$1" >"$TMP/hold.out" 2>&1 &
  HOLD_PID=$!
  PIDS+=("$HOLD_PID")
  exec 9>"$TMP/hold.in.$1"
  wait_for 30 grep -q '^@@ ready' "$TMP/hold.out" || die "app tunnel did not come up: $(tail -n 5 "$TMP/hold.out")"
  sleep 2 # the pool fills
}
stop_front() {
  exec 9>&-
  wait "$HOLD_PID" || true
}

log "app tunnel (radu -C -share through $RELAY, downstreams, tinyproxy)"
start_front 6
# The front and the plain forward, in turns.
FRONT_RATES=()
FWD_RATES=()
for ((i = 0; i < RUNS; i++)); do
  FWD_RATES+=("$(RUNS=1 throughput -x "http://127.0.0.1:$PLINK_FWD_PORT")")
  FRONT_RATES+=("$(RUNS=1 throughput -x "http://127.0.0.1:$APP_PORT")")
done
APP="$(printf '%s\n' "${FRONT_RATES[@]}" | median)"
APP_FWD="$(printf '%s\n' "${FWD_RATES[@]}" | median)"
log "front: ${FRONT_RATES[*]}; plain forward: ${FWD_RATES[*]}"

LAT_N=$((RUNS * 40))
BURSTS=$((RUNS * 4))
PAGE_REQ="$PAGE_URL"
set_up() { # PORT: "single | burst 6 | burst 32" lines of "MEDIAN P99 FAILED"
  "$DRIVER" latency "$1" "$PAGE_REQ" "$LAT_N" | sed -n 's/^@@ //p'
  "$DRIVER" burst "$1" "$PAGE_REQ" 6 "$BURSTS" | sed -n 's/^@@ //p'
  "$DRIVER" burst "$1" "$PAGE_REQ" 32 "$BURSTS" | sed -n 's/^@@ //p'
}
mapfile -t LAT_FWD < <(set_up "$PLINK_FWD_PORT")
mapfile -t LAT_FRONT < <(set_up "$APP_PORT")
log "set-up plain forward: ${LAT_FWD[*]}; front: ${LAT_FRONT[*]}"
CONC_BYTES=$((1024 * 1024))
CONC="$("$DRIVER" concurrent "$APP_PORT" "http://127.0.0.1:$WEB_PORT/bytes?n=$CONC_BYTES" 200 | sed -n 's/^@@ //p')"
log "200 at once through the front: $CONC"
# Memory with 32 connections open through the front.
mkfifo "$TMP/open.in"
"$DRIVER" open "$APP_PORT" 32 <"$TMP/open.in" >"$TMP/open.out" 2>&1 &
OPEN_PID=$!
PIDS+=("$OPEN_PID")
exec 7>"$TMP/open.in"
wait_for 30 grep -q '^@@ open' "$TMP/open.out" || die "32 connections did not open: $(tail -n 3 "$TMP/open.out")"
sleep 2
echo rss >&9
wait_for 10 grep -q '^@@ rss' "$TMP/hold.out" || die "no memory figure"
RSS32="$(sed -n 's/^@@ rss //p' "$TMP/hold.out" | head -n 1)"
exec 7>&-
wait "$OPEN_PID" || true
stop_front
FRONT_TICK="$(sed -n 's/^@@ tick //p' "$TMP/hold.out")"

log "app tunnel without a pool: each connection starts its downstream"
start_front 0
mapfile -t LAT_NOPOOL < <(set_up "$APP_PORT")
log "set-up without a pool: ${LAT_NOPOOL[*]}"
stop_front

ssh_tunnel() { # extra ssh options...
  printf '#!/bin/sh\nprintf "%%s\\n" "$QM_RELAY_PASSWORD"\n' >"$TMP/askpass"
  chmod 700 "$TMP/askpass"
  SSH_ASKPASS="$TMP/askpass" SSH_ASKPASS_REQUIRE=force \
    ssh -N -p "$SSH_PORT" "$@" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR \
    -o PreferredAuthentications=password -o ExitOnForwardFailure=yes \
    -L "$SSH_FWD_PORT:$RELAY:$PROXY_PORT" "qmrelay@$RELAY" </dev/null >&2 &
  SSH_PID=$!
  PIDS+=("$SSH_PID")
  wait_for 15 port_open 127.0.0.1 "$SSH_FWD_PORT" || die "ssh -L tunnel did not come up"
}

log "OpenSSH ssh -L tunnel, no compression"
ssh_tunnel -o Compression=no
SSH_PLAIN="$(throughput -x "http://localhost:$SSH_FWD_PORT")"
kill "$SSH_PID"
wait "$SSH_PID" 2>/dev/null || true
wait_for 5 bash -c "! (exec 3<>/dev/tcp/127.0.0.1/$SSH_FWD_PORT) 2>/dev/null" || die "ssh did not release its port"

log "OpenSSH ssh -C -L tunnel, with compression (as the app's -C)"
ssh_tunnel -C
SSH_COMP="$(throughput -x "http://localhost:$SSH_FWD_PORT")"
kill "$SSH_PID"
wait "$SSH_PID" 2>/dev/null || true

log "connect to completion, $RUNS runs"
"$DRIVER" connect-time "$RELAY" "$RUNS" >"$TMP/connect.out" 2>&1 || die "connect-time failed: $(tail -n 5 "$TMP/connect.out")"
CONNECT_TIMES="$(sed -n 's/^@@ //p' "$TMP/connect.out" | tr '\n' ' ')"
CONNECT="$(sed -n 's/^@@ //p' "$TMP/connect.out" | median)"

log "session dropped by the relay to a working forward, $RUNS runs"
"$DRIVER" reconnect-time "$RELAY" "$RUNS" "$PAGE_URL" >"$TMP/reconnect.out" 2>&1 ||
  die "reconnect-time failed: $(tail -n 5 "$TMP/reconnect.out")"
RECONNECT_TIMES="$(sed -n 's/^@@ //p' "$TMP/reconnect.out" | tr '\n' ' ')"
RECONNECT="$(sed -n 's/^@@ //p' "$TMP/reconnect.out" | median)"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
mkdir -p "$(dirname "$OUT")"
{
  echo "# Tunnel benchmark"
  echo
  echo "One run of \`bench/tunnel_bench.sh -m $MB -r $RUNS\` on $(date -u +%Y-%m-%d): $(nproc) cores, Linux $(uname -r),"
  echo "$(plink -V 2>/dev/null | head -n 1), $(ssh -V 2>&1)."
  echo "Relay $RELAY:$SSH_PORT (local sshd) with tinyproxy on $RELAY:$PROXY_PORT; HTTP target: the local service's"
  echo "\`GET /bytes?n=$BYTES\` on 127.0.0.1 (a repeating 256-byte pattern: highly compressible)."
  echo "Throughput figures are medians of $RUNS downloads with curl; ratios are against direct loopback."
  echo
  echo "| Path | Median MB/s | Ratio to direct |"
  echo "|---|---:|---:|"
  echo "| Direct loopback, no proxy | $DIRECT | 1.000 |"
  echo "| tinyproxy on the relay address, no SSH | $PROXY_ONLY | $(ratio "$PROXY_ONLY" "$DIRECT") |"
  echo "| App: proxy front 127.0.0.1:3333 -> downstream plink -nc -> radu (plink -C -share) + tinyproxy | $APP | $(ratio "$APP" "$DIRECT") |"
  echo "| Plain \`plink -C -L\` forward 127.0.0.1:P (no front; what the app ran before) | $APP_FWD | $(ratio "$APP_FWD" "$DIRECT") |"
  echo "| OpenSSH \`ssh -L\` (no compression) + tinyproxy | $SSH_PLAIN | $(ratio "$SSH_PLAIN" "$DIRECT") |"
  echo "| OpenSSH \`ssh -C -L\` + tinyproxy | $SSH_COMP | $(ratio "$SSH_COMP" "$DIRECT") |"
  echo
  echo "App tunnel against issue 16's figure through the front ($ISSUE16_APP MB/s, goal >= 0.9): $(ratio "$APP" "$ISSUE16_APP");"
  echo "against the plain forward in this run: $(ratio "$APP" "$APP_FWD"); against OpenSSH with compression: $(ratio "$APP" "$SSH_COMP")."
  echo
  echo "## The proxy front"
  echo
  echo "The app's own listener on 127.0.0.1:3333 (a thread of its own) carries each connection through a"
  echo "downstream \`plink -share -nc\` of the tunnel tool's shared connection, taken from a pool of 6 kept"
  echo "ready (or, in the last rows, started for the connection). \"Added\" is against the plain \`plink -L\`"
  echo "forward to the same relay, in the same run. Single: $LAT_N requests one after the other, 100 ms"
  echo "apart; bursts: $BURSTS bursts of N requests at once, 2 s apart. Connect to the first byte of the"
  echo "start page; median / p99 ms (failed requests)."
  echo
  row() { # LABEL FRONT_LINE FWD_LINE
    local fm fp ff wm wp wf
    read -r fm fp ff <<<"$2"
    read -r wm wp wf <<<"$3"
    echo "| $1 | $wm / $wp ($wf) | $fm / $fp ($ff) | $(awk -v a="$fm" -v b="$wm" 'BEGIN {printf "%.3f", a - b}') / $(awk -v a="$fp" -v b="$wp" 'BEGIN {printf "%.3f", a - b}') |"
  }
  echo "| Connections | Plain forward | Through the front | Added by the front (goal median <= 2 where the pool covers) |"
  echo "|---|---:|---:|---:|"
  row "single, pool of 6" "${LAT_FRONT[0]}" "${LAT_FWD[0]}"
  row "bursts of 6, pool of 6" "${LAT_FRONT[1]}" "${LAT_FWD[1]}"
  row "bursts of 32, pool of 6 (past the pool)" "${LAT_FRONT[2]}" "${LAT_FWD[2]}"
  row "single, no pool" "${LAT_NOPOOL[0]}" "${LAT_FWD[0]}"
  row "bursts of 6, no pool" "${LAT_NOPOOL[1]}" "${LAT_FWD[1]}"
  row "bursts of 32, no pool" "${LAT_NOPOOL[2]}" "${LAT_FWD[2]}"
  echo
  read -r c_ok c_bytes c_ms <<<"$CONC"
  read -r t_med t_p99 t_max <<<"$FRONT_TICK"
  read -r r_app r_tools r_count <<<"$RSS32"
  echo "| Figure | Value |"
  echo "|---|---:|"
  echo "| Throughput through the front / through the plain forward | $(ratio "$APP" "$APP_FWD") |"
  echo "| 200 connections at once through the front, 1 MiB each: completed, total MB, seconds | $c_ok, $(awk -v b="$c_bytes" 'BEGIN {printf "%.1f", b / 1048576}'), $(awk -v m="$c_ms" 'BEGIN {printf "%.2f", m / 1000}') |"
  echo "| 32 connections open: resident memory of the process holding the manager and the front (KB) | $r_app |"
  echo "| 32 connections open: its tool processes (the tunnel tool, downstreams, the pool): number, summed RSS (KB) | $r_count, $r_tools |"
  echo "| Its main thread during all of the above: lateness of a 10 ms timer, median / p99 / max ms | $t_med / $t_p99 / $t_max |"
  echo "| Load average at the end of the run (the machine was shared) | $(cut -d' ' -f1-3 /proc/loadavg) |"
  echo
  echo "Times: the relay's host key is already cached (first contact adds the \"Store key\" answer); one manager"
  echo "runs all of them; the drop is a SIGTERM to the session's sshd processes."
  echo
  echo "| Time | Median ms | Runs (ms) |"
  echo "|---|---:|---|"
  echo "| \`connect\` to completion (\"Last login\" seen, sharing socket checked) | $CONNECT | $CONNECT_TIMES|"
  echo "| Relay ends the sshd session to a working tunnel (disconnection, \`connect\` to the same server, first GET through a front on the new tunnel that succeeds) | $RECONNECT | $RECONNECT_TIMES|"
} >"$OUT"
log "wrote $OUT"
cat "$OUT"
