#!/usr/bin/env bash
# Which WebRTC switch Debian's chromium honours: a page gathers ICE candidates with no STUN server
# (host candidates only) under each variant of the launcher's switch, behind a proxy that is never
# reached. Prints the number of UDP candidates per variant; the browser launcher must use one that
# gives 0. Usage: bench/webrtc_probe.sh [CHROMIUM]
set -euo pipefail
chromium=${1:-/usr/bin/chromium}
work=$(mktemp -d)
server=""
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/page.html" <<'HTML'
<html><body><pre id=o>start</pre><script>
const out = []; const pc = new RTCPeerConnection({iceServers: []}); pc.createDataChannel('x');
pc.onicecandidate = e => { if (e.candidate) { out.push(e.candidate.candidate) }
  else { document.getElementById('o').textContent = 'DONE ' + out.filter(c => / udp /.test(c)).length } };
pc.createOffer().then(o => pc.setLocalDescription(o));
</script><img src="/slow"></body></html>
HTML
# The slow image holds the load event until the candidates are in, so --dump-dom sees the result.
cat >"$work/serve.py" <<'PY'
import http.server, socketserver, sys, time
class H(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        if self.path == '/slow':
            time.sleep(4); self.send_response(204); self.end_headers(); return
        return super().do_GET()
    def log_message(self, *a): pass
s = socketserver.ThreadingTCPServer(('127.0.0.1', 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
PY
cd "$work"
coproc SERVE { exec python3 serve.py; }
server=$SERVE_PID
read -r port <&"${SERVE[0]}"

root=()
[ "$(id -u)" -ne 0 ] || root=(--no-sandbox)
echo "$("$chromium" --version 2>/dev/null | head -1)"
for flag in none --webrtc-ip-handling-policy=disable_non_proxied_udp \
  --force-webrtc-ip-handling-policy=disable_non_proxied_udp; do
  args=()
  [ "$flag" = none ] || args=("$flag")
  result=$(timeout 60 "$chromium" --headless "${root[@]}" --user-data-dir="$work/profile-$RANDOM" \
    --proxy-server=127.0.0.1:9 "${args[@]}" --dump-dom "http://127.0.0.1:$port/page.html" 2>/dev/null |
    sed -n 's/.*<pre id="o">DONE \([0-9]*\).*/\1/p')
  printf '%-62s UDP candidates: %s\n' "$flag" "${result:-?}"
done
