#!/usr/bin/env bash
#: Debian's chromium, started by the app through the repository's `Chromium-local` launcher (the
#: shipped launcher's switches, plus loopback through the proxy: the start page lives on
#: loopback), opens a start page of the row's own (`leak-page.html`, served by the local service)
#: through 127.0.0.1:3333, the tunnel and the relay's tinyproxy. The page tries every way around
#: the proxy it can: WebRTC with STUN servers at an IPv4 and an IPv6 address, fetches, an image, a
#: WebSocket, DNS prefetch and preconnect of names only the row's own resolver answers (its HTTPS
#: record offers HTTP/3, so a browser that resolves a name itself also tries QUIC on UDP 443), and
#: an IPv6 literal. The listeners (`leak-listeners.py`, on a link of the row's own) record every
#: datagram and connection that reaches them; the app and its browser get that resolver through a
#: mount namespace of their own. Holds when the page ran to its end through a relay's proxy and
#: nothing reached the listeners meanwhile, and when the control, the same page in Debian's
#: chromium started headless without the launcher and the app's switches, was caught by each of
#: them (DNS, STUN, QUIC, the IPv6 literal): the listeners do see a leak.
. "$(dirname "$0")/lib.sh"
w=$QM_FAULTS_WORK
fault="browser leaks around the proxy"
v4=10.78.0.1 v6=fd00:78::1 domain=qmleak.test
page=$QM_FAULTS_FIXTURE/service/pages/start
requests=$QM_FAULTS_FIXTURE/service/requests.jsonl
records=$w/leaks.jsonl

leak_cleanup() {
  rm -f "$page"
  ip link del qmleak 2>/dev/null || true
  qm_cleanup
}
trap leak_cleanup EXIT

# Beacons the page sent at its end (through whichever route it was loaded on).
done_count() {
  local n
  n=$(grep -c '"probe": \["done"\]' "$requests" 2>/dev/null) || true
  echo "${n:-0}"
}
wait_done() {
  local want=$1 secs=$2 t0
  t0=$(qm_now_ms)
  while [ "$(done_count)" -lt "$want" ]; do
    QM_WAITED_MS=$(($(qm_now_ms) - t0))
    [ "$QM_WAITED_MS" -lt $((secs * 1000)) ] || return 1
    sleep 0.2
  done
  QM_WAITED_MS=$(($(qm_now_ms) - t0))
}
# Lines of the tinyproxy logs that passed the page's end beacon on.
proxied_done() { cat "$QM_RELAYS_DIR"/relay*/tinyproxy.log 2>/dev/null | grep -c 'probe=done' || true; }
# What reached the listeners from line FROM on: "kind=count ..." (dns counts names of ours only).
caught() {
  tail -n +"$(($1 + 1))" "$records" | "$QM_PY" -c '
import collections, json, sys
c = collections.Counter()
for line in sys.stdin:
    r = json.loads(line)
    k = r["kind"]
    if k == "dns":
        k = "dns" if r.get("name", "").lower().rstrip(".").endswith(sys.argv[1]) else "dns-other"
    elif k == "tcp":
        k = "tcp-v6" if r["to"].startswith(sys.argv[2]) else "tcp-v4"
    c[k] += 1
print(" ".join("%s=%d" % kv for kv in sorted(c.items())))' "$domain" "$v6"
}
count_of() { sed -n "s/.*\\b$1=\\([0-9]*\\).*/\\1/p" <<<"$2" | head -n 1; }

qm_fixture_start 3

# The listeners' link: its addresses are the namespace's own, reachable without any route.
ip link add qmleak type veth peer name qmleakb
ip addr add "$v4/24" dev qmleak
ip -6 addr add "$v6/64" dev qmleak nodad
ip link set qmleakb up
ip link set qmleak up
: >"$records"
"$QM_PY" "$QM_FAULTS_ROOT/tests/faults/leak-listeners.py" "$records" "$v4" "$v6" "$domain" >"$w/listeners.out" 2>&1 &
qm_helper $!
for ((t = 0; t < 50; t++)); do grep -q ready "$w/listeners.out" && break; sleep 0.1; done
grep -q ready "$w/listeners.out" || { cat "$w/listeners.out" >&2; qm_row "$fault" 1 "the listeners did not start" - no; exit 1; }

# The app and everything it starts (and the control) resolve names with the row's resolver only;
# tinyproxy keeps the namespace's own resolv.conf.
printf 'nameserver %s\noptions timeout:1 attempts:1\n' "$v4" >"$w/resolv.conf"
cat >"$w/with-resolver" <<SH
#!/bin/sh
mount --bind "$w/resolv.conf" /etc/resolv.conf || exit 1
exec "\$@"
SH
chmod +x "$w/with-resolver"

mkdir -p "$(dirname "$page")"
cp "$QM_FAULTS_ROOT/tests/faults/leak-page.html" "$page"

QM_FAULTS_BROWSER=chromium qm_resources
done0=$(done_count)
proxied0=$(proxied_done)
from=$(wc -l <"$records")
QM_APP_WRAP="unshare -m $w/with-resolver" qm_app_start
if ! qm_login; then
  qm_row "$fault" 1 "never connected at login" - no || true
  exit 1
fi
t0=$(qm_now_ms)
ran=no
wait_done $((done0 + 1)) 90 && ran=yes
page_ms=$(($(qm_now_ms) - t0))
# Stragglers (a late STUN retry, a QUIC retransmission) get two seconds more.
sleep 2
app_caught=$(caught "$from")
switches=none
# The browser's own switches, as the app and the launcher gave them (its helpers carry none).
# Chromium writes its process title over its environment: found as the app's descendant.
for p in $(qm_descendants "$QM_APP_PID" | tr ' ' '\n' | sed -n 's/:chromium$//p'); do
  args=$(tr '\0 ' '\n\n' <"/proc/$p/cmdline" 2>/dev/null || true)
  grep -q '^--type=' <<<"$args" && continue
  s=$(grep -E '^--(proxy-server|proxy-bypass-list|webrtc-ip-handling-policy)=' <<<"$args" | tr '\n' ' ' || true)
  [ -z "$s" ] || { switches=${s% }; break; }
done
proxied=$(($(proxied_done) - proxied0))
qm_app_stop TERM
left=$(qm_leftovers 5)
qm_note "app's browser: ran=$ran in $page_ms ms, caught: ${app_caught:-nothing}, switches: $switches, via tinyproxy: $proxied"

# The control: the same page, no proxy and no WebRTC policy.
from=$(wc -l <"$records")
done1=$(done_count)
unshare -m "$w/with-resolver" timeout 60 /usr/bin/chromium --headless --no-sandbox \
  --user-data-dir="$w/control-profile" --no-first-run \
  "http://$QM_SERVICE_HTTP/?name=control&authCode=LEAK" >"$w/control.out" 2>&1 &
control_pid=$!
qm_helper "$control_pid"
control_ran=no
wait_done $((done1 + 1)) 60 && control_ran=yes
control_ms=$QM_WAITED_MS
sleep 2
kill "$control_pid" 2>/dev/null || true
wait "$control_pid" 2>/dev/null || true
control_caught=$(caught "$from")
qm_note "control: ran=$control_ran in $control_ms ms, caught: ${control_caught:-nothing}"

held=yes
did="the page ran its probes through a relay's proxy in $page_ms ms; nothing reached the listeners"
if [ "$ran" != yes ] || [ "$proxied" -lt 1 ]; then
  held=no
  did="the page did not finish through a relay's proxy (ran: $ran, beacons through tinyproxy: $proxied)"
fi
if [ -n "$app_caught" ]; then
  held=no
  did="leaks from the app's browser: $app_caught"
fi
missing=()
for k in dns stun quic tcp-v6; do
  [ "$(count_of "$k" "$control_caught")" -ge 1 ] 2>/dev/null || missing+=("$k")
done
if [ "$control_ran" != yes ] || [ ${#missing[@]} -gt 0 ]; then
  held=no
  did="$did; the control was not caught by: ${missing[*]:-} (ran: $control_ran)"
fi
[ -z "$left" ] || { held=no; did="$did; left running: $left"; }
qm_row "$fault" 1 "$did" \
  "app's browser ($switches): caught ${app_caught:-nothing}; control (no switches, ${control_ms} ms): caught ${control_caught:-nothing}" \
  "$held"
