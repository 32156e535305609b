#!/usr/bin/env bash
#: A second local account (`qmstranger`, created for the row when missing) asks for the start page
#: through the app's proxy port 127.0.0.1:3333, 5 times (2 in the short form), with curl run as that
#: user (setpriv). Checks that each of its connections is closed with no byte through, that the
#: app's own user still gets the page in between, and that the app logs one line for the stretch of
#: refusals rather than one per connection.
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
lines=$(qm_log_count "$refusal")
alive=yes
qm_app_alive || alive=no
qm_app_stop TERM
left=$(qm_leftovers 5)

held=yes
[ "$refused" = "$n" ] && [ "$bytes" = 0 ] && [ "$own_ok" = "$n" ] && [ "$lines" = 1 ] || held=no
[ "$alive" = yes ] && [ -z "$left" ] || held=no
did="connections of uid $uid refused $refused of $n, bytes through to it $bytes; own user's requests answered $own_ok of $n; refusal lines logged: $lines"
[ "$alive" = yes ] || did="$did; the app died"
[ -z "$left" ] || did="$did; left running after quit: $left"
qm_row "$fault" "$n" "$did" "-" "$held"
