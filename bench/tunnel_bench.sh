#!/usr/bin/env bash
# Tunnel benchmark, one run on one machine: HTTP throughput through the app's tunnel (ConnectionManager
# running radu = plink, then the relay's tinyproxy) against an OpenSSH `ssh -L` tunnel to the same relay
# and proxy and against direct loopback; the app's proxy front against the tool's own forward of the
# same tunnel (throughput, set-up latency, 200 connections at once, memory, the main thread's latency);
# the time from the relay dropping the session to a working forward after the manager's reconnect;
# the time from connect to completion. Run it under the machine lock: it binds port 3333.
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

log "app tunnel (radu -C through $RELAY, tinyproxy)"
mkfifo "$TMP/hold.in"
"$DRIVER" front "$RELAY" "$APP_PORT" <"$TMP/hold.in" >"$TMP/hold.out" 2>&1 &
HOLD_PID=$!
PIDS+=("$HOLD_PID")
exec 9>"$TMP/hold.in"
wait_for 30 grep -q '^@@ ready' "$TMP/hold.out" || die "app tunnel did not come up: $(tail -n 5 "$TMP/hold.out")"
# The front and the tool's own forward of the same tunnel, in turns.
FWD_PORT="$(sed -n 's/^@@ ready //p' "$TMP/hold.out")"
FRONT_RATES=()
FWD_RATES=()
for ((i = 0; i < RUNS; i++)); do
  FWD_RATES+=("$(RUNS=1 throughput -x "http://127.0.0.1:$FWD_PORT")")
  FRONT_RATES+=("$(RUNS=1 throughput -x "http://127.0.0.1:$APP_PORT")")
done
APP="$(printf '%s\n' "${FRONT_RATES[@]}" | median)"
APP_FWD="$(printf '%s\n' "${FWD_RATES[@]}" | median)"
log "front: ${FRONT_RATES[*]}; tool's forward: ${FWD_RATES[*]}"

LAT_N=$((RUNS * 100))
PAGE_REQ="$PAGE_URL"
LAT_FWD="$("$DRIVER" latency "$FWD_PORT" "$PAGE_REQ" "$LAT_N" | sed -n 's/^@@ //p')"
LAT_FRONT="$("$DRIVER" latency "$APP_PORT" "$PAGE_REQ" "$LAT_N" | sed -n 's/^@@ //p')"
log "latency tool's forward: $LAT_FWD; front: $LAT_FRONT"
CONC_BYTES=$((1024 * 1024))
CONC="$("$DRIVER" concurrent "$APP_PORT" "http://127.0.0.1:$WEB_PORT/bytes?n=$CONC_BYTES" 200 | sed -n 's/^@@ //p')"
log "200 at once through the front: $CONC"
exec 9>&-
wait "$HOLD_PID" || true
FRONT_RSS="$(sed -n 's/^@@ rss //p' "$TMP/hold.out")"
FRONT_TICK="$(sed -n 's/^@@ tick //p' "$TMP/hold.out")"

# The front alone in front of the local service, against the service directly: its own cost.
mkfifo "$TMP/local.in"
"$DRIVER" front-local "$WEB_PORT" "$APP_PORT" <"$TMP/local.in" >"$TMP/local.out" 2>&1 &
LOCAL_PID=$!
PIDS+=("$LOCAL_PID")
exec 8>"$TMP/local.in"
wait_for 10 grep -q '^@@ ready' "$TMP/local.out" || die "front-local did not start"
LOCAL_LAT_DIRECT="$("$DRIVER" latency "$WEB_PORT" "/?name=bench&authCode=bench" "$LAT_N" | sed -n 's/^@@ //p')"
LOCAL_LAT_FRONT="$("$DRIVER" latency "$APP_PORT" "/?name=bench&authCode=bench" "$LAT_N" | sed -n 's/^@@ //p')"
exec 8>&-
wait "$LOCAL_PID" || true
log "front alone: latency direct $LOCAL_LAT_DIRECT, front $LOCAL_LAT_FRONT"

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
  echo "| App: proxy front 127.0.0.1:3333 -> radu (plink -C) forward + tinyproxy | $APP | $(ratio "$APP" "$DIRECT") |"
  echo "| Same tunnel, the tool's own forward 127.0.0.1:P (no front) | $APP_FWD | $(ratio "$APP_FWD" "$DIRECT") |"
  echo "| OpenSSH \`ssh -L\` (no compression) + tinyproxy | $SSH_PLAIN | $(ratio "$SSH_PLAIN" "$DIRECT") |"
  echo "| OpenSSH \`ssh -C -L\` + tinyproxy | $SSH_COMP | $(ratio "$SSH_COMP" "$DIRECT") |"
  echo
  echo "App tunnel against OpenSSH with compression: $(ratio "$APP" "$SSH_COMP"); without: $(ratio "$APP" "$SSH_PLAIN")."
  echo
  echo "## The proxy front"
  echo
  echo "The app's own listener on 127.0.0.1:3333 (a thread of its own) in front of the tunnel tool's forward,"
  echo "against that forward of the same tunnel, in turns within this run."
  echo
  read -r lf_med lf_p99 lf_fail <<<"$LAT_FWD"
  read -r lp_med lp_p99 lp_fail <<<"$LAT_FRONT"
  read -r ld_med ld_p99 ld_fail <<<"$LOCAL_LAT_DIRECT"
  read -r ll_med ll_p99 ll_fail <<<"$LOCAL_LAT_FRONT"
  read -r c_ok c_bytes c_ms <<<"$CONC"
  read -r t_med t_p99 t_max <<<"$FRONT_TICK"
  echo "| Figure | Value |"
  echo "|---|---:|"
  echo "| Throughput through the front / through the tool's forward (goal >= 0.9) | $(ratio "$APP" "$APP_FWD") |"
  echo "| Connect to first byte of the start page, $LAT_N requests one after the other: tool's forward, median / p99 ms | $lf_med / $lf_p99 |"
  echo "| The same through the front, median / p99 ms | $lp_med / $lp_p99 |"
  echo "| Added by the front through the tunnel, median / p99 ms (goal median <= 1) | $(awk -v a="$lp_med" -v b="$lf_med" 'BEGIN {printf "%.3f", a - b}') / $(awk -v a="$lp_p99" -v b="$lf_p99" 'BEGIN {printf "%.3f", a - b}') |"
  echo "| The front alone before the local web server: direct, median / p99 ms | $ld_med / $ld_p99 |"
  echo "| The front alone: through it, median / p99 ms | $ll_med / $ll_p99 |"
  echo "| Added by the front alone, median / p99 ms | $(awk -v a="$ll_med" -v b="$ld_med" 'BEGIN {printf "%.3f", a - b}') / $(awk -v a="$ll_p99" -v b="$ld_p99" 'BEGIN {printf "%.3f", a - b}') |"
  echo "| Failed requests in the latency runs (forward, front, direct, front alone) | $lf_fail, $lp_fail, $ld_fail, $ll_fail |"
  echo "| 200 connections at once through the front, 1 MiB each: completed, total MB, seconds | $c_ok, $(awk -v b="$c_bytes" 'BEGIN {printf "%.1f", b / 1048576}'), $(awk -v m="$c_ms" 'BEGIN {printf "%.2f", m / 1000}') |"
  echo "| Resident memory of the process holding the tunnel manager and the front, at the end (KB) | $FRONT_RSS |"
  echo "| Its main thread during all of the above: lateness of a 10 ms timer, median / p99 / max ms | $t_med / $t_p99 / $t_max |"
  echo
  echo "Times: the relay's host key is already cached (first contact adds the \"Store key\" answer); one manager"
  echo "runs all of them; the drop is a SIGTERM to the session's sshd processes."
  echo
  echo "| Time | Median ms | Runs (ms) |"
  echo "|---|---:|---|"
  echo "| \`connect\` to completion (\"Last login\" seen, forward port checked) | $CONNECT | $CONNECT_TIMES|"
  echo "| Relay ends the sshd session to a working forward (disconnection, \`connect\` to the same server, first GET through the new tool's forward that succeeds) | $RECONNECT | $RECONNECT_TIMES|"
} >"$OUT"
log "wrote $OUT"
cat "$OUT"
