#!/usr/bin/env bash
#: Starts the app three times at once, each with a resource directory that lacks one tool launcher:
#: the tunnel tool `radu`, the copy tool `zazi`, the browser launcher. Checks that before any login
#: the app logs the missing launcher by name and its program, and shows the alert headed
#: "必要なプログラムがありません" whose text (read through the accessibility bus, as a screen reader
#: gets it) names the program and the Debian package to install; that after the alert the window
#: stays usable (typed text comes back), that without the tunnel or
#: the copy tool a login cannot be started (Return in the window starts none), and that the app quits
#: cleanly on SIGTERM. Figure: time from start to the alert.
. "$(dirname "$0")/lib.sh"

fault="resource directory missing a tool"
title='必要なプログラムがありません'
qm_resources
base_res=$QM_RES

# launcher, program, package, whether a login must be refused
declare -A launcher=([radu]=radu [zazi]=zazi [browser]=Chromium.app/Contents/MacOS/Chromium)
declare -A program=([radu]=plink [zazi]=pscp [browser]=chromium)
declare -A package=([radu]=putty-tools [zazi]=putty-tools [browser]=chromium)
declare -A blocks=([radu]=1 [zazi]=1 [browser]=0)

# One variant: prints "ok|no <ms to the alert> <what went wrong>".
variant() {
  local name=$1 alert text ms win why=""
  kit_variant "$name"
  QM_RES=$KIT_VDIR/res
  rm -rf "$QM_RES"
  cp -a "$base_res" "$QM_RES"
  rm -f "$QM_RES/${launcher[$name]}"
  kit_start QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 || { echo "no - the app ended at start"; return; }
  if alert=$(kit_window "^$title\$"); then
    ms=$(($(qm_now_ms) - KIT_START_MS))
    text=$(qm_alert_text "^$title\$")
    case "$text" in
      *"${program[$name]}"*"${package[$name]}"*) ;;
      *) why+=" the alert does not name ${program[$name]} and ${package[$name]} (it read: ${text:-nothing});" ;;
    esac
    kit_press "$alert" Return
  else
    ms=-
    why+=" no alert;"
  fi
  kit_wait_out "${launcher[$name]} \\(${program[$name]}\\): launcher missing" 5 || why+=" no log line naming the launcher;"
  kit_wait_out 'Server info can be loaded|Use the default servers' 30 || why+=" start-up did not go on;"
  if win=$(kit_window); then
    kit_probe "$win" "after-$name" >/dev/null || why+=" typed text did not come back;"
    if [ "${blocks[$name]}" = 1 ]; then
      kit_press "$win" Return
      sleep 1.5
      [ "$(kit_out_count 'startLogin is invoked')" = 0 ] || why+=" a login started without the tool;"
    fi
  else
    why+=" no login window;"
  fi
  qm_app_alive || why+=" the app died;"
  qm_app_stop TERM 2>/dev/null
  kit_quit_clean || why+=" quit: $QM_STOP_HOW, exit $QM_APP_EXIT;"
  if [ -z "$why" ]; then echo "ok $ms"; else echo "no $ms$why"; fi
}

names=(radu zazi browser)
for n in "${names[@]}"; do
  (variant "$n" >"$QM_FAULTS_WORK/$n.result" 2>"$QM_FAULTS_WORK/$n.err") &
done
wait
left=$(qm_leftovers 3)

held=yes did=() times=()
for n in "${names[@]}"; do
  read -r ok ms rest <"$QM_FAULTS_WORK/$n.result" || { ok=no ms=- rest="no result"; }
  times+=("$n $ms ms")
  if [ "$ok" = ok ]; then
    did+=("no ${launcher[$n]##*/}: logged, alert names ${program[$n]} (${package[$n]})$([ "${blocks[$n]}" = 1 ] && echo ", login blocked" || true)")
  else
    did+=("no ${launcher[$n]##*/}: NOT HELD:$rest")
    held=no
  fi
done
[ -z "$left" ] || { held=no; did+=("left running: $left"); }
qm_row "$fault" "${#names[@]}" "$(IFS=';'; echo "${did[*]}"); window usable after the alert, clean quit" \
  "start to alert: $(IFS=,; echo "${times[*]}")" "$held"
