#!/usr/bin/env bash
# The quick start, timed on the local stack: login press -> start page fetched through the tunnel,
# for a first login (no saved relay) and a repeat login, with the deployment's quickStart on and
# off; and the speed test's figures of the repeat login both ways, on the plain relays and on
# shaped ones (where the copies take seconds, so the rates mean something). Prints a markdown
# section for docs/benchmarks/road.md. Run as root, under the machine lock:
#   flock /tmp/qm-machine.lock bench/quickstart.sh BUILD_DIR [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: bench/quickstart.sh BUILD_DIR [RUNS]}" && pwd)
runs=${2:-3}
driver="$build/bench/quickstart_driver"
relays=$(mktemp -d /tmp/qm-quick-XXXXXX)
out=$(mktemp)
trap '"$root/stack/relays" stop "$relays" >/dev/null 2>&1 || true; rm -rf "$relays" "$out"' EXIT
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

run() { # stack (plain|shaped), mode (on|off): one driver run, its lines tagged
  local cmd=("$driver" "$2")
  if [ "$1" = shaped ]; then cmd=("$root/stack/relays" exec "$relays" -- "${cmd[@]}"); fi
  QT_QPA_PLATFORM=offscreen QM_RELAYS_DIR="$relays" "${cmd[@]}" 2>/dev/null |
    sed -n "s/^TIMING /$1 $2 /p" >>"$out" || echo "quickstart.sh: a $1 $2 run failed" >&2
}

for stack in plain shaped; do
  if [ "$stack" = shaped ]; then
    # The rates the shaped tests use: the copies take 16, 8 and about 5 s; the 11 s wait ends the
    # first before it is done, so it has no rate either way.
    QM_RELAY_RATES="524288 1048576 1572864" "$root/stack/relays" start "$relays" --shaped >/dev/null
  else
    "$root/stack/relays" start "$relays" >/dev/null
  fi
  for _ in $(seq "$runs"); do
    run "$stack" on
    run "$stack" off
  done
  "$root/stack/relays" stop "$relays" >/dev/null
done

python3 - "$out" "$runs" "$(git -C "$root" rev-parse --short HEAD)" "$load_before" \
  "$(cut -d' ' -f1-3 /proc/loadavg)" <<'PY'
import collections, datetime, statistics, sys
path, runs, commit, load_before, load_after = sys.argv[1:]
t = collections.defaultdict(list)
for line in open(path):
    stack, mode, name, value = line.split()
    t[(stack, mode, name)].append(float(value))

def med(stack, mode, name):
    v = t.get((stack, mode, name))
    return statistics.median(v) if v else None

def cell(v, fmt="{:.0f}"):
    return "-" if v is None else fmt.format(v)

print("## Quick start\n")
print(f"`bench/quickstart.sh build {runs}`, {datetime.date.today()}, commit {commit}, load average "
      f"{load_before} before and {load_after} after (1, 5, 15 min). Each run logs in twice in one "
      "home: a first login (no saved relay), then a repeat login (the relay of the first saved). "
      f"Medians of {runs} runs, ms.\n")
print("| plain relays | quickStart on | quickStart off |\n|---|---|---|")
rows = [("first login: press -> start page fetched through the tunnel", "first_login_to_start_page_ms"),
        ("repeat login: press -> start page fetched through the tunnel", "repeat_login_to_start_page_ms"),
        ("repeat login: press -> the speed test's report sent", "repeat_login_to_speed_report_ms")]
for label, key in rows:
    print(f"| {label} | {cell(med('plain', 'on', key))} | {cell(med('plain', 'off', key))} |")
quick_used = t.get(("plain", "on", "repeat_quick_tunnel"), [])
print(f"\nThe repeat login with quickStart on went through the quick tunnel in {int(sum(quick_used))} "
      f"of {len(quick_used)} runs.\n")

for stack in ("plain", "shaped"):
    hosts = sorted({k[2][len("repeat_speed_"):] for k in t if k[0] == stack and k[2].startswith("repeat_speed_")})
    if not hosts:
        continue
    print(f"Speed test of the repeat login, {stack} relays (KB/s as measured: median, then each run):\n")
    print("| relay | quickStart on | quickStart off | on / off |\n|---|---|---|---|")
    for h in hosts:
        on, off = med(stack, "on", "repeat_speed_" + h), med(stack, "off", "repeat_speed_" + h)
        ratio = "-" if not on or not off else f"{on / off:.2f}"
        runs_of = lambda mode: ", ".join(f"{v:.1f}" for v in t.get((stack, mode, "repeat_speed_" + h), []))
        print(f"| {h} | {cell(on, '{:.1f}')} ({runs_of('on')}) | {cell(off, '{:.1f}')} ({runs_of('off')}) | {ratio} |")
    on = med(stack, "on", "repeat_login_to_speed_report_ms")
    off = med(stack, "off", "repeat_login_to_speed_report_ms")
    print(f"\nThe speed test's end (press -> report), {stack}: {cell(on)} ms on, {cell(off)} ms off.\n")
PY
