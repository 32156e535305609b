#!/usr/bin/env bash
#: SIGTERM and SIGKILL (alternating) at a random moment 0–15 s after the login was pressed, 12
#: times, so that the signal lands in the speed test, while the tunnel connects, or with the tunnel
#: and the browser up; the short form signals 4 times at fixed phases instead (in the speed test,
#: once the tunnel tool connects, once the browser is up, in the speed test again), each reached by
#: waiting for it. The row says how many landed in each phase, and the short form fails when one
#: of its three phases got none. The
#: browser is the repository's Chromium-local launcher with Debian's chromium (set
#: QM_FAULTS_BROWSER=stand-in for the stand-in). After each signal checks that nothing the app
#: started still runs (no pscp, plink, browser or launcher: the app's session, or its marker in
#: the environment), that port 3333 is free, that the settings file is still an INI file that
#: Python's configparser reads, holding the login id once a TERM has saved it, and that nothing
#: was set aside as unreadable. Then the next start must work: in the full form a last start
#: logs in and fetches the start page through the tunnel; in the short form it loads the
#: directory. The random seed (full form) is printed in the figures.
. "$(dirname "$0")/lib.sh"

n=$(qm_tries 12 4)
seed=${QM_FAULTS_SEED:-$(($(date +%s) % 100000))}
RANDOM=$seed
fault="SIGTERM and SIGKILL at random moments"
browser=${QM_FAULTS_BROWSER:-chromium}
[ -x /usr/bin/chromium ] || browser=stand-in

settings_ok() { # the settings file parses as INI (or does not exist yet); prints the login id
  "$QM_PY" - "$QM_APP_SETTINGS" <<'PY'
import configparser, os, sys
path = sys.argv[1]
if not os.path.exists(path):
    print("-")
    sys.exit(0)
p = configparser.ConfigParser(interpolation=None, strict=True)
p.optionxform = str
with open(path, encoding="utf-8") as f:
    p.read_file(f)
for section in p.sections():
    if "quillmere.login" in p[section]:
        print(p[section]["quillmere.login"] or "-")
        sys.exit(0)
print("-")
PY
}
browser_up() {
  if [ "$browser" = chromium ]; then
    qm_app_processes | grep -q ':chromium'
  else
    [ "$(qm_browser_starts)" -gt "$1" ]
  fi
}

qm_fixture_start 3
QM_FAULTS_BROWSER=$browser qm_resources

clean=0 settings_good=0 termed=0
measuring=0 connecting=0 connected=0
gone_times=() problems=()
for ((i = 1; i <= n; i++)); do
  sig=TERM
  [ $((i % 2)) = 0 ] && sig=KILL
  delay_ms=$((RANDOM % 15001))
  starts=$(qm_browser_starts)
  qm_app_start
  qm_login
  if [ "$QM_FAULTS_SHORT" = 1 ]; then
    t0=$(qm_now_ms)
    case $(((i - 1) % 3)) in
      0) qm_wait_log ':dataReady ' 60 || true ;;
      1) qm_wait_log 'Connecting to 127' 90 || true ;;
      2) for _ in $(seq 900); do browser_up "$starts" && break; sleep 0.1; done ;;
    esac
    delay_ms=$(($(qm_now_ms) - t0))
  else
    sleep "$(awk -v ms="$delay_ms" 'BEGIN {print ms / 1000}')"
  fi
  if browser_up "$starts"; then
    connected=$((connected + 1)) phase=connected
  elif [ "$(qm_log_count 'Connecting to 127')" -gt 0 ]; then
    connecting=$((connecting + 1)) phase=connecting
  else
    measuring=$((measuring + 1)) phase=measuring
  fi
  qm_signal_app "$sig" 15
  [ "$QM_STOP_HOW" = killed ] && problems+=("try $i: SIG$sig in $phase: the app did not end within 15 s")
  gone=$QM_GONE_MS left=$QM_LEFT port=$QM_PORT_HOLDER
  if [ -z "$left" ] && [ -z "$port" ]; then
    clean=$((clean + 1))
    gone_times+=("$gone")
  else
    problems+=("try $i: SIG$sig at ${delay_ms} ms ($phase) left ${left:-nothing}${port:+, port 3333 held by $port}")
    for p in $left; do kill -KILL "${p%%:*}" 2>/dev/null || true; done
  fi
  [ "$sig" = TERM ] && termed=$((termed + 1))
  if login=$(settings_ok 2>"$QM_FAULTS_WORK/settings.err"); then
    if [ "$termed" -gt 0 ] && [ "$login" != "$QM_ID" ]; then
      problems+=("try $i: SIG$sig ($phase): the settings hold login \"$login\"")
    else
      settings_good=$((settings_good + 1))
    fi
  else
    problems+=("try $i: SIG$sig ($phase): the settings file does not parse: $(tail -n 1 "$QM_FAULTS_WORK/settings.err")")
  fi
done

# The next start.
aside=$(ls "$QM_APP_HOME/.config/Quillmere/" | grep -c unreadable || true)
next=no next_ms=-
qm_app_start
if [ "$QM_FAULTS_SHORT" = 1 ]; then
  qm_wait_log 'Server info can be loaded from' 30 && next=yes
else
  starts=$(qm_browser_starts)
  t0=$(qm_now_ms)
  qm_login
  for _ in $(seq 900); do browser_up "$starts" && break; sleep 0.1; done
  if browser_up "$starts" && qm_wait_forward 30; then
    next=yes
    next_ms=$(($(qm_now_ms) - t0))
  fi
fi
qm_app_stop TERM
left=$(qm_leftovers 5)
[ -z "$left" ] || problems+=("the last start left $left")

held=yes
[ "$clean" = "$n" ] && [ "$settings_good" = "$n" ] && [ "$aside" = 0 ] && [ "$next" = yes ] && [ -z "$left" ] || held=no
[ ${#problems[@]} -eq 0 ] || held=no
if [ "$QM_FAULTS_SHORT" = 1 ]; then
  for phase in measuring connecting connected; do
    [ "${!phase}" -gt 0 ] || { held=no; problems+=("no signal landed while $phase"); }
  done
fi
did="$clean of $n left nothing (signals in the speed test $measuring, while connecting $connecting, connected $connected); settings readable after $settings_good of $n; set aside as unreadable: $aside; the next start worked: $next"
[ ${#problems[@]} -eq 0 ] || did="$did; $(printf '%s; ' "${problems[@]}")"
figures="signal to nothing of the app left: $(qm_stats "${gone_times[@]}"); browser: $browser"
if [ "$QM_FAULTS_SHORT" = 1 ]; then figures="$figures; fixed phases"; else figures="$figures; seed $seed"; fi
[ "$next_ms" = - ] || figures="$figures; the next login to a working forward: $next_ms ms"
qm_row "$fault" "$n" "${did%; }" "$figures" "$held"
