#!/usr/bin/env bash
#: Starts the app three times at once, each with a broken settings file in its home: binary garbage
#: (random bytes with NULs), a file cut off in the middle of a UTF-8 character, and a directory in
#: the file's place. Checks that each app starts (the directory is loaded and the login window
#: takes typed text back through the clipboard), logs that the file was set aside and where, that
#: the set-aside copy holds exactly the original bytes (the directory its file), and that quitting
#: writes a fresh, readable settings file with the typed login id beside it. Figures: time from
#: start to the set-aside log line, and to the typed text coming back.
. "$(dirname "$0")/lib.sh"

fault="settings file corrupt (garbage, cut off, a directory)"
qm_resources

# Writes the broken settings of variant $1 and prints a fingerprint of it.
break_settings() {
  local ini=$QM_APP_SETTINGS
  mkdir -p "$(dirname "$ini")"
  case "$1" in
    garbage)
      head -c 4096 /dev/urandom >"$ini"
      printf '\0\0\0' >>"$ini"
      ;;
    truncated)
      # The region's name ends after the first byte of a three-byte character.
      printf '[General]\nquillmere.login=kept-id\nquillmere.region=\xe6\x97\xa5\xe6\x9c\xac\xe6' >"$ini"
      ;;
    directory)
      mkdir -p "$ini"
      echo "a file inside" >"$ini/inside"
      ;;
  esac
  fingerprint "$ini"
}

fingerprint() {
  if [ -d "$1" ]; then
    echo "dir:$(cat "$1/inside" 2>/dev/null | sha256sum | cut -c1-16)"
  else
    echo "file:$(sha256sum <"$1" | cut -c1-16)"
  fi
}

# One variant: prints "ok|no <ms to the log line> <ms to the probe> <what went wrong>".
variant() {
  local name=$1 before win probe aside after login ms_logged why=""
  kit_variant "$name"
  before=$(break_settings "$name")
  kit_start || { echo "no - - the app ended at start"; return; }
  if kit_wait_out 'could not be read .*set aside as' 15; then
    ms_logged=$(($(qm_now_ms) - KIT_START_MS))
  else
    ms_logged=-
    why+=" no set-aside line;"
  fi
  kit_wait_out 'Server info can be loaded|Use the default servers' 30 || why+=" the directory never loaded;"
  probe=-
  if win=$(kit_window); then
    probe=$(kit_probe "$win" "fresh-$name") || why+=" typed text did not come back;"
  else
    why+=" no login window;"
  fi
  aside=$(ls -d "$QM_APP_SETTINGS".unreadable-* 2>/dev/null | head -n 1 || true)
  if [ -z "$aside" ]; then
    why+=" nothing set aside;"
  else
    after=$(fingerprint "$aside")
    [ "$after" = "$before" ] || why+=" the set-aside copy differs ($before -> $after);"
  fi
  qm_app_alive || why+=" the app died;"
  qm_app_stop TERM 2>/dev/null
  kit_quit_clean || why+=" quit: $QM_STOP_HOW, exit $QM_APP_EXIT;"
  login=$(sed -n 's/^quillmere\.login=//p' "$QM_APP_SETTINGS" 2>/dev/null || true)
  [ -f "$QM_APP_SETTINGS" ] && [ "$login" = "fresh-$name" ] || why+=" no fresh settings with the typed id (got '$login');"
  [ -n "$aside" ] && [ "$(fingerprint "$aside")" = "$before" ] || why+=" the set-aside copy changed at quit;"
  if [ -z "$why" ]; then echo "ok $ms_logged $probe"; else echo "no $ms_logged $probe$why"; fi
}

names=(garbage truncated directory)
for n in "${names[@]}"; do
  (variant "$n" >"$QM_FAULTS_WORK/$n.result" 2>"$QM_FAULTS_WORK/$n.err") &
done
wait
left=$(qm_leftovers 3)

held=yes did=() logged=() probes=()
for n in "${names[@]}"; do
  read -r ok ms probe rest <"$QM_FAULTS_WORK/$n.result" || { ok=no ms=- probe=- rest="no result"; }
  logged+=("$n $ms ms")
  probes+=("$probe")
  if [ "$ok" = ok ]; then did+=("$n: set aside, app usable, fresh file at quit"); else did+=("$n: NOT HELD:$rest"); held=no; fi
done
[ -z "$left" ] || { held=no; did+=("left running: $left"); }
qm_row "$fault" "${#names[@]}" "$(IFS=';'; echo "${did[*]}")" \
  "start to set-aside line: $(IFS=,; echo "${logged[*]}"); typed text back in $(IFS=/; echo "${probes[*]}") ms" "$held"
