#!/usr/bin/env bash
#: Tool launchers that do not `exec`: `radu` runs plink as its child and waits for it, `zazi`
#: runs pscp as its child and then lingers after each copy before it exits (30 s where the
#: signal comes in the speed test, 1 s otherwise). The app is ended
#: three times: TERM with the tunnel up, KILL with the tunnel up, and KILL 4 s into the speed test
#: (while the copy launchers linger); the short form only KILLs with the tunnel up. Each time
#: checks that nothing the app started still runs (the app's session, or its marker in the
#: environment: launchers, plink, pscp, the browser, the app's helper) and that port 3333 is free
#: again. Figures: the time from the signal until nothing of the app is left. The browser is the
#: stand-in launcher (itself a shell that runs curl and sleep children).
. "$(dirname "$0")/lib.sh"

fault="tool launchers that do not exec"

qm_fixture_start 3
qm_resources
cat >"$QM_RES/radu" <<'EOF'
#!/bin/sh
# plink as a child of this shell, not in its place
/usr/bin/plink "$@"
EOF
cat >"$QM_RES/zazi" <<'EOF'
#!/bin/sh
/usr/bin/pscp "$@"
rc=$?
# Only the start-up check's version question is answered at once.
[ "$1" = -V ] && exit $rc
sleep "${QM_ZAZI_LINGER:-1}"
exit $rc
EOF
chmod +x "$QM_RES/radu" "$QM_RES/zazi"

results=() gone_times=() clean=0 tries=0
tries_list=$(qm_tries "TERM:connected KILL:connected KILL:measuring" KILL:connected)
for how in $tries_list; do
  sig=${how%%:*} when=${how#*:}
  tries=$((tries + 1))
  starts=$(qm_browser_starts)
  # The copies linger long only where the signal is to find them lingering.
  linger=1
  [ "$when" = measuring ] && linger=30
  qm_app_start QM_ZAZI_LINGER=$linger
  qm_login
  if [ "$when" = connected ]; then
    if ! qm_wait_browser 120 $((starts + 1)) || ! qm_wait_forward 20; then
      results+=("$sig/$when: never connected")
      qm_app_stop KILL
      continue
    fi
    before=$(qm_descendants "$QM_APP_PID" | tr ' ' '\n' | cut -d: -f2 | sort | uniq -c | awk '{printf "%s%s×%s", sep, $2, $1; sep = " "}')
  else
    sleep 4
    before=$(qm_descendants "$QM_APP_PID" | tr ' ' '\n' | cut -d: -f2 | sort | uniq -c | awk '{printf "%s%s×%s", sep, $2, $1; sep = " "}')
  fi
  qm_signal_app "$sig" 10
  gone=${QM_GONE_MS:--1} left=$QM_LEFT port=$QM_PORT_HOLDER
  if [ -z "$left" ] && [ -z "$port" ]; then
    clean=$((clean + 1))
    gone_times+=("$gone")
    results+=("$sig/$when: nothing left (before: $before)")
  else
    results+=("$sig/$when: left $left${port:+, port 3333 held by $port} (before: $before)")
  fi
  # Whatever is left must not spoil the next try.
  for p in $left; do kill -KILL "${p%%:*}" 2>/dev/null || true; done
  sleep 1
done

held=no
[ "$clean" = "$tries" ] && held=yes
did=$(printf '%s; ' "${results[@]}")
qm_row "$fault" "$tries (${tries_list// /, })" "${did%; }" \
  "signal to nothing left: $(qm_stats "${gone_times[@]}")" "$held"
