#!/usr/bin/env bash
#: Logs in on three relays, then limits the tunnel's relay to 64 KiB/s each way (an htb class on the
#: namespace's loopback for its port 2022), and through 127.0.0.1:3333 and the tunnel downloads a
#: file of random bytes (the tunnel tool compresses; a file server of the row's own on 127.0.0.1:8090)
#: and then uploads one to the local service (POST /upload), each as many bytes as 64 KiB/s carry in
#: 60 s (20 s in the short form), while the stand-in browser asks for the start page once a second. Checks that both transfers complete (every byte, the upload answered 200), that they
#: really ran at the limit (at least 3/4 of the planned time), and that the slow but working relay
#: was never declared dead: 0 "no answer through the tunnel" lines, 0 tunnel ends, 0 reconnections.
. "$(dirname "$0")/lib.sh"

secs=$(qm_tries 60 20)
rate=65536
fault="slow and alive"
bytes=$((rate * secs))
mkdir -p "$QM_FAULTS_WORK/www"
head -c "$bytes" /dev/urandom >"$QM_FAULTS_WORK/www/down"
head -c "$bytes" /dev/urandom >"$QM_FAULTS_WORK/body"
files=127.0.0.1:8090
"$QM_PY" -m http.server "${files#*:}" --bind "${files%:*}" --directory "$QM_FAULTS_WORK/www" \
  >"$QM_FAULTS_WORK/files.log" 2>&1 &
qm_helper $!

qm_fixture_start 3
qm_resources
qm_app_start
qm_login_connected "$fault" "${secs} s"
sleep 2
plink=$(qm_plink_pid)
flow=$(qm_tunnel_flow "$plink")
relay=${flow#* }
qm_shape_relay "$relay" "$rate"
noans0=$(qm_log_count 'no answer through the tunnel for [0-9]+ ms')
ends0=$(qm_log_count 'sshTerminated is invoked|sshDisconnected is inovoked')
retries0=$(qm_log_count 'Reconnect server\. retry = ')
fetches0=$(wc -l <"$QM_BROWSER_DIR/fetches" 2>/dev/null || echo 0)
proxy="http://127.0.0.1:$QM_FORWARD_PORT"

t0=$(qm_now_ms)
down=$(curl -s -o /dev/null -m $((secs * 3)) -w '%{http_code} %{size_download}' -x "$proxy" \
  "http://$files/down" 2>/dev/null) || true
t1=$(qm_now_ms)
up=$(curl -s -o /dev/null -m $((secs * 3)) -w '%{http_code} %{size_upload}' -x "$proxy" \
  -H 'Content-Type: application/octet-stream' --data-binary @"$QM_FAULTS_WORK/body" \
  "http://$QM_SERVICE_HTTP/upload" 2>/dev/null) || true
t2=$(qm_now_ms)
shaped=$(qm_shaped_bytes)
same_tool=yes
[ "$(qm_plink_pid || true)" = "$plink" ] || same_tool=no
noans=$(($(qm_log_count 'no answer through the tunnel for [0-9]+ ms') - noans0))
ends=$(($(qm_log_count 'sshTerminated is invoked|sshDisconnected is inovoked') - ends0))
retries=$(($(qm_log_count 'Reconnect server\. retry = ') - retries0))
browser_ok=$(tail -n +$((fetches0 + 1)) "$QM_BROWSER_DIR/fetches" | grep -c ' ok$' || true)
browser_all=$(tail -n +$((fetches0 + 1)) "$QM_BROWSER_DIR/fetches" | wc -l)
alive=yes
qm_app_alive || alive=no
qm_app_stop TERM

dms=$((t1 - t0)) ums=$((t2 - t1))
held=yes
[ "$down" = "200 $bytes" ] && [ "$up" = "200 $bytes" ] || held=no
[ $((dms * 4)) -ge $((secs * 3000)) ] && [ $((ums * 4)) -ge $((secs * 3000)) ] || held=no
[ "$noans" = 0 ] && [ "$ends" = 0 ] && [ "$retries" = 0 ] && [ "$same_tool" = yes ] || held=no
[ "$alive" = yes ] || held=no
did="download: HTTP ${down%% *}, ${down#* } of $bytes bytes; upload: HTTP ${up%% *}, ${up#* } of $bytes bytes; \"no answer\" lines: $noans; tunnel ends: $ends; reconnections: $retries; same tunnel tool throughout: $same_tool"
[ "$alive" = yes ] || did="$did; the app died"
qm_row "$fault" "${secs} s each way" "$did" \
  "download $dms ms ($((bytes * 1000 / (dms > 0 ? dms : 1) / 1024)) KiB/s), upload $ums ms ($((bytes * 1000 / (ums > 0 ? ums : 1) / 1024)) KiB/s) at a 64 KiB/s limit; bytes through the limit (to the app, to the relay): $shaped; browser's start page requests meanwhile: $browser_ok of $browser_all answered within 2 s" \
  "$held"
