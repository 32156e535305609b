#!/usr/bin/env bash
# The whole road on the local stack, timed: login press -> tunnel up -> start page fetched through
# the tunnel, and relay session dropped -> forward working again. Uses the end-to-end test binary
# in its timing mode. Usage: bench/road.sh BUILD_DIR [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: bench/road.sh BUILD_DIR [RUNS]}" && pwd)
runs=${2:-5}
relays=$(mktemp -d /tmp/qm-road-XXXXXX)
trap '"$root/stack/relays" stop "$relays" >/dev/null 2>&1 || true; rm -rf "$relays"' EXIT
"$root/stack/relays" start "$relays" >/dev/null

out=$(mktemp)
for _ in $(seq "$runs"); do
  QT_QPA_PLATFORM=offscreen QM_RELAYS_DIR="$relays" QM_ROAD_TIMINGS=1 \
    "$build/tests/app/tst_road" 2>/dev/null | grep '^TIMING' >>"$out" || true
done
python3 - "$out" "$runs" <<'PY'
import collections, statistics, sys
t = collections.defaultdict(list)
for line in open(sys.argv[1]):
    _, name, ms = line.split()
    t[name].append(int(ms))
labels = {"login_to_tunnel_ms": "login press -> tunnel up",
          "login_to_start_page_ms": "login press -> start page fetched through the tunnel",
          "session_drop_to_forward_ms": "relay session dropped -> forward working again"}
print(f"runs: {sys.argv[2]} (the speed test's wait rule uses its real one-second ticks)\n")
print("| step | median ms | min ms | max ms |\n|---|---|---|---|")
for k, label in labels.items():
    v = t.get(k, [])
    if v:
        print(f"| {label} | {statistics.median(v):.0f} | {min(v)} | {max(v)} |")
PY
rm -f "$out"
