#!/usr/bin/env bash
#: Runs the app with no keyring two ways: no session bus at all (DBUS_SESSION_BUS_ADDRESS unset, as
#: in a bare X session) and a session bus that offers no Secret Service (the runner's bus, which
#: starts nothing on demand). In each the user logs in with "save login" on (the full form; in the
#: short form both only type the id and the password, side by side) and the app is quit with
#: SIGTERM. Checks that the login brings up a working forward, that the log says why the
#: password was not saved at quit (and why the saved one could not be read, when the read failed),
#: that the password appears in no file under the app's home, its resource directory, its output or
#: the browser's records, and that nothing the app started (such as a bus launched for it) is left.
#: Figure: login press to a working forward.
. "$(dirname "$0")/lib.sh"

fault="no keyring (no session bus; a bus without a Secret Service)"
qm_fixture_start 3
qm_resources

# One variant: prints "ok|no <ms login to forward> <what went wrong>".
variant() {
  local name=$1 login=$2 win t0 ms=- hits why=""
  kit_variant "$name"
  [ "$name" = nobus ] && KIT_NO_BUS=1
  kit_start || { echo "no - the app ended at start"; return; }
  if [ "$login" = 1 ]; then
    if kit_login; then
      t0=$(qm_now_ms)
      if qm_wait_browser 90 && qm_wait_forward 20; then
        ms=$(($(qm_now_ms) - t0))
      else
        why+=" no working forward after the login;"
      fi
    else
      why+=" the login did not start;"
    fi
  else
    kit_wait_out 'Server info can be loaded|Use the default servers' 30 || why+=" the directory never loaded;"
    win=$(kit_window) || why+=" no login window;"
    if [ -n "${win:-}" ]; then
      # Id, then the password, as a user types them; the save box is on by default.
      kit_probe "$win" "$QM_ID" >/dev/null || why+=" typed text did not come back;"
      exec 7>"$KIT_XLOCK"
      flock 7
      kit_focus "$win"
      kit_type_password "$win" "$QM_PW" 2>/dev/null
      flock -u 7
      exec 7>&-
      sleep 0.5
    fi
  fi
  qm_app_alive || why+=" the app died;"
  qm_app_stop TERM 2>/dev/null
  kit_quit_clean || why+=" quit: $QM_STOP_HOW, exit $QM_APP_EXIT;"
  kit_out_count 'The password was not saved: .+' | grep -qvx 0 || why+=" no log line on the unsaved password;"
  kit_out_count 'The settings could not be written' | grep -qx 0 || why+=" the settings were not written;"
  grep -qs "^quillmere.login=$QM_ID\$" "$QM_APP_SETTINGS" || why+=" the login id was not saved;"
  hits=$(grep -rlaF -- "$QM_PW" "$QM_APP_HOME" "$QM_RES" "$KIT_VDIR" 2>/dev/null | tr '\n' ' ' || true)
  [ -z "$hits" ] || why+=" the password is in: $hits;"
  if [ -z "$why" ]; then echo "ok $ms"; else echo "no $ms$why"; fi
}

# Why the keyring failed, as the app logged it (at start, when the read failed, and at quit).
reason() {
  sed -n 's/.*\(saved password could not be read: .*\)"$/\1/p; s/.*\(password was not saved: .*\)"$/\1/p' \
    "$QM_FAULTS_WORK/$1/app.out" | tr '\n' ';' | sed 's/;$//; s/;/; /g'
}

if [ "$QM_FAULTS_SHORT" = 1 ]; then
  (variant nobus 0 >"$QM_FAULTS_WORK/nobus.result" 2>"$QM_FAULTS_WORK/nobus.err") &
  (variant nosecrets 0 >"$QM_FAULTS_WORK/nosecrets.result" 2>"$QM_FAULTS_WORK/nosecrets.err") &
  wait
else
  (variant nobus 1 >"$QM_FAULTS_WORK/nobus.result" 2>"$QM_FAULTS_WORK/nobus.err")
  (variant nosecrets 1 >"$QM_FAULTS_WORK/nosecrets.result" 2>"$QM_FAULTS_WORK/nosecrets.err")
fi
left=$(qm_leftovers 3)

held=yes did=() times=()
for n in nobus nosecrets; do
  read -r ok ms rest <"$QM_FAULTS_WORK/$n.result" || { ok=no ms=- rest="no result"; }
  label="no bus"
  [ "$n" = nosecrets ] && label="bus without a Secret Service"
  [ "$ms" = - ] || times+=("$label $ms ms")
  if [ "$ok" = ok ]; then
    did+=("$label: $([ "$ms" = - ] && echo "password typed" || echo "logged in"), password not saved and said why ($(reason "$n")), in no file")
  else
    did+=("$label: NOT HELD:$rest")
    held=no
  fi
done
if [ -z "$left" ]; then did+=("nothing left running"); else held=no; did+=("left running after quit: $left"); fi
qm_row "$fault" 2 "$(IFS=';'; echo "${did[*]}")" \
  "login press to working forward: $(IFS=,; echo "${times[*]:--}")" "$held"
