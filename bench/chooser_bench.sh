#!/usr/bin/env bash
# Cost of one speed check over 5, 50, 150, 500 and 1000 relays: one real sshd (in a network
# namespace of its own, reachable on every address 127.1.x.y) serves every relay; the real copy
# tool copies the relay test file from all of them at once. Writes the table to
# docs/benchmarks/chooser.md.
set -euo pipefail

usage() {
  echo "usage: bench/chooser_bench.sh [BUILD_DIR] [COUNT[:fake]...]   (as root; default: build 5 50 150 500 1000)" >&2
  exit 2
}
case "${1:-}" in -h | --help) usage ;; esac
[ "$(id -u)" -eq 0 ] || usage

REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(cd "${1:-$REPO/build}" && pwd)"
shift || true
COUNTS=("$@")
[ "${#COUNTS[@]}" -gt 0 ] || COUNTS=(5 50 150 500 1000)
# A count written N:fake runs that row with bench/fake-zazi instead of pscp.
NS=qmchooserbench
PORT=2200
USER_NAME=qmrelay
PASSWORD="${QM_RELAY_PASSWORD:-qm-relay-pass}"
REMOTE=/var/quillmere/file
OUT="$REPO/docs/benchmarks/chooser.md"

[ -n "${QM_BENCH_SKIP_BUILD:-}" ] || ninja -C "$BUILD" chooser_bench_driver >/dev/null
DRIVER="$BUILD/bench/chooser_bench_driver"

TMP="$(mktemp -d /tmp/qm-chooser-bench-XXXXXX)"
SSHD_PID=""
cleanup() {
  if [ -n "$SSHD_PID" ]; then
    # The listener and its per-connection children, by pid.
    kill $SSHD_PID $(ps -o pid= --ppid "$SSHD_PID" 2>/dev/null) 2>/dev/null || true
  fi
  QM_RELAY_NETNS="$NS" "$REPO/stack/relays" stop "$TMP/relays" >/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT

# The stack's shaped mode creates the account, the test file and our namespace (its one shaped
# relay is not used); our sshd listens on every loopback address of the namespace.
QM_RELAY_NETNS="$NS" "$REPO/stack/relays" start "$TMP/relays" --shaped --count 1 >/dev/null
ssh-keygen -q -t ed25519 -N '' -f "$TMP/host_key"
cat >"$TMP/sshd_config" <<CONF
Port $PORT
ListenAddress 0.0.0.0
HostKey $TMP/host_key
PidFile $TMP/sshd.pid
AllowUsers $USER_NAME
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication no
UsePAM no
MaxStartups 3000:30:4000
Subsystem sftp internal-sftp
CONF
chmod 755 "$TMP"
ip netns exec "$NS" /usr/sbin/sshd -f "$TMP/sshd_config" -E "$TMP/sshd.log"
for _ in $(seq 50); do [ -s "$TMP/sshd.pid" ] && break; sleep 0.1; done
SSHD_PID="$(cat "$TMP/sshd.pid")"

# COUNT:fake rows use bench/fake-zazi instead of the real copy tool (no sshd, no encryption).
FAKE_RES="$TMP/fake-resources"
mkdir -p "$FAKE_RES"
cp "$REPO/bench/fake-zazi" "$FAKE_RES/zazi"

rows=()
loads=()
for count in "${COUNTS[@]}"; do
  n="${count%%:*}"
  tool=pscp
  resources="$REPO/resources/launchers"
  if [ "$count" != "$n" ]; then
    tool=fake
    resources="$FAKE_RES"
  fi
  loads+=("$count: $(cut -d' ' -f1-3 /proc/loadavg)")
  # Fresh: every relay's host key is met for the first time (pscp finds its key cache by PUTTYDIR,
  # not by HOME).
  home="$TMP/home-$n"
  mkdir -p "$home"
  line="$(ip netns exec "$NS" env ${QM_BENCH_TICKS:+QM_BENCH_TICKS=1} HOME="$home" PUTTYDIR="$home/.putty" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
    QUILLMERE_RESOURCE_DIR="$resources" \
    "$DRIVER" "$n" 127.1 "$PORT" "$USER_NAME" "$PASSWORD" "$REMOTE" | tail -n 1)"
  echo "$line"
  # The run's log, for a look at failed copies afterwards.
  cp "$home/data/Quillmere/quillmere.log" "/tmp/qm-chooser-bench-$n.log" 2>/dev/null || true
  # Copy tools still alive anywhere in the namespace once the driver has gone.
  left=0
  for pid in $(ip netns pids "$NS"); do
    case "$(cat "/proc/$pid/comm" 2>/dev/null)" in pscp | zazi) left=$((left + 1)) ;; esac
  done
  declare -A f=()
  for kv in $line; do f[${kv%%=*}]="${kv#*=}"; done
  rows+=("| ${f[relays]} | $tool | ${f[measured]} | ${f[check_s]} | ${f[copies_s]} | ${f[peak_rss_mb]} | ${f[peak_fds]} (${f[fds_before]} before) | ${f[max_lag_ms]} | ${f[cpu_ms]} | ${f[runq_wait_ms]} | $((${f[tools_cpu_ms]} / 1000)) | ${f[fds_left]} | ${f[children_left]} | $left |")
  unset f
done

mkdir -p "$(dirname "$OUT")"
{
  echo "# Speed check cost"
  echo
  echo "Made by \`bench/chooser_bench.sh\` on $(date -u +%Y-%m-%d): $(nproc) cores, $(pscp -V 2>&1 | head -n 1),"
  echo "one sshd in a network namespace answering on 127.1.x.y (one address per relay), the relay test file"
  echo "($(($(stat -c %s "$REMOTE") / 1048576)) MiB) copied from every relay at once, each relay's host key met for the first"
  echo "time (so every copy answers the prompt). Unshaped loopback. The report goes to a closed port."
  echo
  echo "- check: wall time from the call to the caller's continuation (the wait rule allows 11 to 60 s)."
  echo "- copies: wall time until the last copy ended."
  echo "- peak RSS of the whole driver process (VmHWM); open fds sampled every 50 ms during the check."
  echo "- lag: the most a 20 ms timer of the driver fired late during the check (what a window would feel)."
  echo "- CPU: the driver's own CPU time (user + system, all its threads) from the call until the last"
  echo "  copy ended; waited: how long its GUI thread was ready to run but had no CPU (schedstat);"
  echo "  tools: CPU time of the copy tools and their children."
  echo "- left: the driver's open fds beyond those before the check, its child processes, and copy"
  echo "  tools alive in the namespace after it exited; all measured after every copy ended."
  echo
  echo "| relays | tool | measured (>0) | check s | copies s | peak RSS MB | peak fds | lag ms | CPU ms | waited ms | tools CPU s | fds left | children left | tools left |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
  echo
  echo "Load average (1, 5, 15 min) when each row began; other builds and tests shared the machine:"
  printf -- '- %s\n' "${loads[@]}"
  echo
  echo "Each running copy holds three descriptors (its input and output pipes and its process handle)."
  echo "The chooser raises the soft open-files limit to the hard one before its first check and never runs"
  echo "more copies at once than that limit allows (keeping 128 descriptors spare). Copies start at most 16"
  echo "per event-loop turn and a turn stops starting them after 10 ms, since each start waits until the"
  echo "new child has reached its exec. Copies run ten steps below the application's CPU priority, so that"
  echo "hundreds of them (CPU-bound on unshaped loopback) leave the GUI thread its share. The wait and the"
  echo "watchdog read a monotonic clock; a due tick that the event loop holds back is also acted upon from"
  echo "the next copy event. Rows marked fake use bench/fake-zazi (no network, no encryption; a shell"
  echo "script that starts about ten processes per copy), so they show the application's own cost under"
  echo "a load of many short-lived processes. Every copy is removed once measured."
  echo "Set QM_BENCH_TICKS=1 to print when each tick of the wait was handled."
} >"$OUT"
echo "wrote $OUT"
