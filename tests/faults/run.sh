#!/usr/bin/env bash
# The fault suite: the real app tried the way hostile networks and users treat it, on the real
# relay stack in a network namespace of its own, with an Xvfb display and a session bus of its own.
# Each row is a script tests/faults/NN-name.sh that prints one line of the table.
# Usage (as root): tests/faults/run.sh BUILD_DIR [--short] [ROW...]
#   --short   fewer tries, prints the table only (the ctest faults_short)
#   ROW       a row's number or name (01, 01-relay-session-killed); default: all rows
# The full form of all rows also writes docs/benchmarks/faults.md.
set -euo pipefail

usage() { echo "usage: tests/faults/run.sh BUILD_DIR [--short] [ROW...]" >&2; exit 2; }

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
[ $# -ge 1 ] || usage
build=$(cd "$1" && pwd) || usage
shift
short=0
wanted=()
for a in "$@"; do
  case "$a" in
    --short) short=1 ;;
    -*) usage ;;
    *) wanted+=("$a") ;;
  esac
done
[ -x "$build/bin/quillmere" ] || { echo "faults: no $build/bin/quillmere; build first" >&2; exit 2; }

ns=${QM_FAULTS_NETNS:-qmfaults}

# --- outside: make the namespace, run ourselves in it, remove it whatever happens ---
if [ -z "${QM_FAULTS_INSIDE:-}" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "faults: run as root (network namespace, relays)" >&2; exit 2; }
  # One runner per namespace name at a time.
  exec 8>"/tmp/qm-faults-$ns.lock"
  flock -w 3600 8 || { echo "faults: another run holds $ns" >&2; exit 1; }
  end_namespace() {
    local left
    left=$(ip netns pids "$ns" 2>/dev/null | tr '\n' ' ' || true)
    if [ -n "${left// /}" ]; then
      kill $left 2>/dev/null || true
      sleep 1
      kill -KILL $(ip netns pids "$ns" 2>/dev/null) 2>/dev/null || true
    fi
    ip netns del "$ns" 2>/dev/null || true
  }
  # A namespace of this name left by a run that was cut off is ours to remove (we hold the lock).
  end_namespace
  ip netns add "$ns"
  trap end_namespace EXIT
  trap 'exit 130' INT TERM
  ip netns exec "$ns" ip link set lo up
  set +e
  QM_FAULTS_INSIDE=1 ip netns exec "$ns" "$0" "$build" "$@" 8>&-
  rc=$?
  set -e
  exit "$rc"
fi

# --- inside the namespace ---
rows_dir=$root/tests/faults
rows=()
for f in "$rows_dir"/[0-9][0-9]-*.sh; do
  [ -e "$f" ] || continue
  name=$(basename "$f" .sh)
  if [ ${#wanted[@]} -eq 0 ]; then
    rows+=("$f")
  else
    for w in "${wanted[@]}"; do
      if [ "$w" = "$name" ] || [ "$w" = "${name%%-*}" ]; then rows+=("$f"); fi
    done
  fi
done
[ ${#rows[@]} -gt 0 ] || { echo "faults: no rows match: ${wanted[*]}" >&2; exit 2; }

work=$(mktemp -d /tmp/qm-faults-XXXXXX)
chmod 755 "$work"
fixture=$work/fixture
mkdir -p "$fixture"
xvfb_pid= bus_pid= notices_pid= a11y_pid=

stop_all() {
  set +e
  [ -s "$fixture/service.pid" ] && kill "$(cat "$fixture/service.pid")" 2>/dev/null
  [ -d "$fixture/relays" ] && "$root/stack/relays" stop "$fixture/relays" >/dev/null 2>&1
  for p in $a11y_pid $notices_pid $bus_pid $xvfb_pid; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  if [ -n "${QM_FAULTS_KEEP:-}" ]; then
    echo "faults: kept $work" >&2
  else
    rm -rf "$work"
  fi
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# The network watch asks for a route to the probe address; it sits behind a link of its own that
# the network rows can take down without touching the loopback the relays use.
ip link add qmla type veth peer name qmlb
ip addr add 10.77.0.1/24 dev qmla
ip link set qmlb up
ip link set qmla up

# A display of our own.
# -noreset: by default the server resets when its last client goes, and a client that connects
# meanwhile is refused (an app's display check right before its start is such a client).
Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "faults: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"

# A session bus of our own with a notification service that records what the user is told.
# No service is started on demand: a Secret Service would otherwise come up as root's keyring.
cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile --print-address=3 \
  3>"$work/bus.address" 2>"$work/bus.log" &
bus_pid=$!
for _ in $(seq 100); do [ -s "$work/bus.address" ] && break; sleep 0.1; done
export QM_FAULTS_BUS=$(head -n 1 "$work/bus.address")
export QM_FAULTS_NOTICES=$work/notices
# The accessibility bus, through which a row reads the texts of the app's windows as a screen
# reader would (alerts included); the app joins it when started with
# QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1.
mkdir -p "$work/run"
chmod 700 "$work/run"
if [ -x /usr/libexec/at-spi-bus-launcher ]; then
  DBUS_SESSION_BUS_ADDRESS=$QM_FAULTS_BUS XDG_RUNTIME_DIR=$work/run \
    /usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/a11y.log" 2>&1 &
  a11y_pid=$!
fi
DBUS_SESSION_BUS_ADDRESS=$QM_FAULTS_BUS /usr/bin/python3 "$rows_dir/notifications.py" "$QM_FAULTS_NOTICES" \
  2>"$work/notices.log" &
notices_pid=$!
for _ in $(seq 100); do [ -s "$QM_FAULTS_NOTICES.ready" ] && break; sleep 0.1; done
[ -s "$QM_FAULTS_NOTICES.ready" ] || echo "faults: no notification service; notices are not recorded" >&2

export QM_FAULTS_BUILD=$build QM_FAULTS_ROOT=$root QM_FAULTS_SHORT=$short
export QM_FAULTS_FIXTURE=$fixture QM_RELAYS_DIR=$fixture/relays

# Ends every process a row (or the app it started) left behind: they carry the row's directory.
sweep() {
  local dir=$1 p pids=()
  for p in $(grep -lzxE "QM_FAULTS_(WORK|APP)=$dir" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3); do
    [ "$p" = $$ ] || [ "$p" = "$BASHPID" ] || pids+=("$p")
  done
  [ ${#pids[@]} -gt 0 ] || return 0
  echo "faults: ending what $(basename "$dir") left: $(for p in "${pids[@]}"; do printf '%s:%s ' "$p" "$(cat "/proc/$p/comm" 2>/dev/null)"; done)" >&2
  kill "${pids[@]}" 2>/dev/null || true
  sleep 1
  kill -KILL "${pids[@]}" 2>/dev/null || true
}

header='| fault | tries | what the app did | figures | held |'
rule='|---|---|---|---|---|'
t0=$(date +%s)
load0=$(cut -d' ' -f1-3 /proc/loadavg)
lines=()
failed=0
echo "$header"
echo "$rule"
for f in "${rows[@]}"; do
  name=$(basename "$f" .sh)
  dir=$work/rows/$name
  mkdir -p "$dir"
  limit=900
  [ "$short" = 1 ] && limit=300
  r0=$(date +%s)
  set +e
  QM_FAULTS_WORK=$dir timeout -k 15 "$limit" bash ${QM_FAULTS_TRACE:+-x} "$f" >"$dir/out" 2>"$dir/err"
  rc=$?
  set -e
  sweep "$dir"
  line=$(grep '^| ' "$dir/out" | tail -n 1 || true)
  if [ -z "$line" ]; then
    line="| $name | - | the row ended with exit status $rc and printed no result | - | no |"
  fi
  if [ "$rc" -ne 0 ]; then
    failed=1
    echo "faults: $name did not hold (exit $rc); its last lines:" >&2
    tail -n 15 "$dir/err" >&2
  fi
  echo "faults: $name took $(($(date +%s) - r0)) s" >&2
  echo "$line"
  lines+=("$line")
done
total=$(($(date +%s) - t0))
load1=$(cut -d' ' -f1-3 /proc/loadavg)

# Only a full run of every row makes the page.
if [ "$short" = 0 ] && [ ${#wanted[@]} -eq 0 ]; then
  out=$root/docs/benchmarks/faults.md
  commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
  if [ -n "$(git -C "$root" status --porcelain -- src resources tests/faults stack 2>/dev/null)" ]; then commit="$commit (with local changes)"; fi
  {
    echo "# Fault suite"
    echo
    echo "The real app (\`build/bin/quillmere\`) tried the way hostile networks and users treat it:"
    echo "real relays (OpenSSH sshd + tinyproxy) and the local service in a network namespace of the"
    echo "suite's own, an Xvfb display, a private session bus whose notification service records what"
    echo "the user is told and whose accessibility bus gives the alerts' texts, and the login window"
    echo "driven with xdotool. Each row checks what the app did from its log, /proc, the sockets and"
    echo "its windows; the figures are measured, not asserted. The machine may be shared with other"
    echo "builds and tests: the load average below says how busy it was."
    echo
    echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "- commit: $commit"
    echo "- machine: $(nproc) cores, load average $load0 at the start, $load1 at the end"
    echo "- total time: $total s"
    echo
    echo "Run it (as root, after a build): \`tests/faults/run.sh build\` writes this page;"
    echo "\`tests/faults/run.sh build --short\` (the ctest \`faults_short\`, label \`faults\`) prints the table"
    echo "with fewer tries; \`tests/faults/run.sh build 03\` runs one row. See \`tests/faults/README.md\`."
    echo
    echo "$header"
    echo "$rule"
    printf '%s\n' "${lines[@]}"
    echo
    echo "## The rows"
    for f in "${rows[@]}"; do
      echo
      echo "**$(basename "$f" .sh).** $(sed -n 's/^#: \{0,1\}//p' "$f" | tr '\n' ' ' | sed 's/ *$//')"
    done
  } >"$out"
  echo "faults: wrote $out ($total s)" >&2
else
  echo "faults: $total s" >&2
fi
exit "$failed"
