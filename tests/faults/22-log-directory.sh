#!/usr/bin/env bash
#: Starts the app with its log directory (`~/.local/share/Quillmere`) made useless three ways: a
#: regular file in the directory's place, the directory mounted read-only, and the directory on a
#: 256 kB tmpfs filled to the last byte (holding the previous run's log). Checks that the app says
#: on its standard output that the log cannot be created and why, keeps running, loads the
#: directory, takes typed text back in its login window, and quits cleanly on SIGTERM; that the
#: previous run's log is kept; in the full form also that a login still brings up a working forward
#: (the speed-test copies, which go to the same directory, fail and the app says so). The three run
#: at once in the short form, one after another in the full form. The browser is the stand-in.
. "$(dirname "$0")/lib.sh"

fault="log directory unwritable or full"
# The variants mount in subshells: find their mounts by place.
unmount_all() {
  local m
  for m in $(awk -v w="$QM_FAULTS_WORK/" 'index($2, w) == 1 {print $2}' /proc/mounts | sort -r); do
    umount -l "$m" 2>/dev/null || true
  done
}
trap 'qm_cleanup; unmount_all' EXIT

login=$(qm_tries 1 0)
if [ "$login" = 1 ]; then
  qm_fixture_start 3
fi
qm_resources

# Makes the log directory of variant $1 useless.
spoil() {
  local dir=$QM_APP_HOME/.local/share/Quillmere
  mkdir -p "$(dirname "$dir")"
  case "$1" in
    file)
      echo "not a directory" >"$dir"
      ;;
    readonly)
      mkdir -p "$dir"
      mount --bind "$dir" "$dir"
      mount -o remount,bind,ro "$dir"
      ;;
    full)
      mkdir -p "$dir"
      mount -t tmpfs -o size=256k,mode=700 qmfull "$dir"
      echo "the previous run's log" >"$dir/quillmere.log"
      dd if=/dev/zero of="$dir/filler" bs=4k 2>/dev/null || true
      ;;
  esac
}

# One variant: prints "ok|no <reason the app gave> <probe ms> <what went wrong>".
variant() {
  local name=$1 dir win probe reason why=""
  kit_variant "$name"
  dir=$QM_APP_HOME/.local/share/Quillmere
  spoil "$name"
  kit_start || { echo "no - - the app ended at start"; return; }
  kit_wait_out 'Server info can be loaded|Use the default servers' 30 || why+=" the directory never loaded;"
  # Any line that tells the log is lost, and why.
  if kit_wait_out "$told" 5; then
    reason=$(sed -n '/Can not create quillmere.log/{n;p;q}' "$QM_APP_OUT" | tr -d '\r')
    [ -n "$reason" ] || reason=$(grep -aoE "$told" "$QM_APP_OUT" | head -n 1)
  else
    reason=-
    why+=" nothing said about the lost log;"
  fi
  probe=-
  if win=$(kit_window); then
    probe=$(kit_probe "$win" "usable-$name") || why+=" typed text did not come back;"
  else
    why+=" no login window;"
  fi
  if [ "$login" = 1 ]; then
    if kit_login && qm_wait_browser 90 && qm_wait_forward 20; then
      kit_out_count 'speed-test copies can not be written' | grep -qx 0 && why+=" the failed copies were not reported;"
    else
      why+=" no working forward after a login;"
    fi
  fi
  qm_app_alive || why+=" the app died;"
  qm_app_stop TERM 2>/dev/null
  kit_quit_clean || why+=" quit: $QM_STOP_HOW, exit $QM_APP_EXIT;"
  if [ "$name" = full ] && ! grep -qs "the previous run's log" "$dir/quillmere.log" "$dir/quillmere.log.1"; then
    why+=" the previous run's log is gone;"
  fi
  if [ -z "$why" ]; then echo "ok $probe ${reason// /_}"; else echo "no $probe ${reason// /_}$why"; fi
}

told='Can not create quillmere.log|Can.t open fileHandle|log.*(can not|cannot|could not) be written|No space left on device'
names=(file readonly full)
for n in "${names[@]}"; do
  if [ "$login" = 1 ]; then
    (variant "$n" >"$QM_FAULTS_WORK/$n.result" 2>"$QM_FAULTS_WORK/$n.err")
  else
    (variant "$n" >"$QM_FAULTS_WORK/$n.result" 2>"$QM_FAULTS_WORK/$n.err") &
  fi
done
wait
left=$(qm_leftovers 3)

held=yes did=() probes=()
for n in "${names[@]}"; do
  read -r ok probe reason rest <"$QM_FAULTS_WORK/$n.result" || { ok=no probe=- reason=- rest="no result"; }
  probes+=("$probe")
  if [ "$ok" = ok ]; then
    did+=("$n: said so (${reason//_/ })")
  else
    did+=("$n: NOT HELD:$rest")
    held=no
  fi
done
[ -z "$left" ] || { held=no; did+=("left running: $left"); }
usable="window usable, clean quit"
[ "$login" = 1 ] && usable="window usable, login to a working forward, clean quit"
qm_row "$fault" "${#names[@]}" "$(IFS=';'; echo "${did[*]}"); $usable" \
  "typed text back in $(IFS=/; echo "${probes[*]}") ms" "$held"
