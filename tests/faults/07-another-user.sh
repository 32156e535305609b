#!/usr/bin/env bash
#: A second local account (`qmstranger`, created for the row when missing) asks for the start page
#: through the app's proxy port 127.0.0.1:3333, 5 times (2 in the short form), with curl run as that
#: user (setpriv). Checks that each of its connections is closed with no byte through, that the
#: app's own user still gets the page in between, and that the app logs one line for the stretch of
#: refusals rather than one per connection. Then the stranger tries, once each, every other TCP port
#: the app or its tools (the tunnel tool and its downstreams) listen on, found in /proc/net/tcp and
#: tcp6 by their socket inodes: no byte may come through any of them.
. "$(dirname "$0")/lib.sh"

n=$(qm_tries 5 2)
fault="another local user on the proxy port"
stranger=qmstranger
refusal='Refusing connections to the proxy from another user'

id -u "$stranger" >/dev/null 2>&1 ||
  useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$stranger"
uid=$(id -u "$stranger")
gid=$(id -g "$stranger")

qm_fixture_start 3
qm_resources
qm_app_start
qm_login_connected "$fault" "0 of $n"

refused=0 bytes=0 own_ok=0
for ((i = 1; i <= n; i++)); do
  got=$(setpriv --reuid="$uid" --regid="$gid" --clear-groups \
    curl -s -m 10 -o /dev/null -w '%{size_download} %{http_code}' -x "http://127.0.0.1:$QM_FORWARD_PORT" "$QM_START_PAGE" ||
    true)
  read -r size code <<<"${got:-0 000}"
  bytes=$((bytes + ${size%.*}))
  [ "$code" = 000 ] && [ "${size%.*}" = 0 ] && refused=$((refused + 1))
  qm_fetch 10 && own_ok=$((own_ok + 1))
done
# Every TCP listener of the app and its tools, 3333 included.
pids="$QM_APP_PID $(qm_descendants "$QM_APP_PID" | tr ' ' '\n' | cut -d: -f1 | tr '\n' ' ')"
ports=0 port_bytes=0 port_list=
while read -r addr port; do
  [ -n "$port" ] || continue
  case "$addr" in 0.0.0.0) addr=127.0.0.1 ;; ::) addr=::1 ;; esac
  [[ "$addr" == *:* ]] && addr="[$addr]"
  got=$(setpriv --reuid="$uid" --regid="$gid" --clear-groups \
    curl -s -m 10 -o /dev/null -w '%{size_download}' -x "http://$addr:$port" "$QM_START_PAGE" || true)
  ports=$((ports + 1))
  port_bytes=$((port_bytes + ${got:-0}))
  port_list="$port_list $addr:$port"
done < <(qm_tcp_listeners $pids | sort -u)
lines=$(qm_log_count "$refusal")
alive=yes
qm_app_alive || alive=no
qm_app_stop TERM
left=$(qm_leftovers 5)

held=yes
[ "$refused" = "$n" ] && [ "$bytes" = 0 ] && [ "$own_ok" = "$n" ] && [ "$lines" = 1 ] || held=no
[ "$ports" -ge 1 ] && [ "$port_bytes" = 0 ] || held=no
[ "$alive" = yes ] && [ -z "$left" ] || held=no
did="connections of uid $uid refused $refused of $n, bytes through to it $bytes; own user's requests answered $own_ok of $n; refusal lines logged: $lines; TCP listeners of the app and its tools:$port_list ($ports), bytes through them to uid $uid: $port_bytes"
[ "$alive" = yes ] || did="$did; the app died"
[ -z "$left" ] || did="$did; left running after quit: $left"
qm_row "$fault" "$n" "$did" "-" "$held"
