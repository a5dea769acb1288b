#!/usr/bin/env bash
# The real program as a user meets it, checked with X11 tools and through the
# tray icon's own D-Bus menu (what a tray host calls when the user picks an
# item): windows at start, the close rule, a second launch, a start at login,
# "Open Zorvi", "Quit" and single instance without a session bus.
#
# Usage: desktop-session program_test.sh ZORVI
set -uo pipefail
zorvi=$1
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=checks.sh
source "$(dirname "$0")/checks.sh"

# The whole window tree. A window that goes away while xwininfo walks the
# tree fails the walk, so a failed walk is taken again.
window_tree() {
  local tree tries
  for tries in 1 2 3 4 5 6 7 8 9 10; do
    tree=$(xwininfo -root -tree 2>/dev/null) && { printf '%s\n' "$tree"; return 0; }
    sleep 0.1
  done
  return 1
}
# The program's top-level windows by exact title and class.
window_id() { window_tree | grep -F "\"$1\": (\"zorvi\" \"Zorvi\")" | awk '{print $1}' | head -1; }
# (xwininfo without a window id waits for a click on one: never call it so)
map_state() { [ -n "$1" ] && xwininfo -id "$1" | awk '/Map State:/ {print $3}'; }
has_window() { [ -n "$(window_id "$1")" ]; }
is_mapped() { [ "$(map_state "$1")" = IsViewable ]; }
is_unmapped() { [ "$(map_state "$1")" = IsUnMapped ]; }
size_of() { xwininfo -id "$1" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'; }
alive() { kill -0 "$1" 2>/dev/null; }
exited() { ! alive "$1"; }
active_window() { printf '0x%x' "$(xdotool getactivewindow 2>/dev/null || echo 0)"; }
is_active() { [ "$(active_window)" = "$(printf '0x%x' "$1")" ]; }
has_type() { xprop -id "$1" _NET_WM_WINDOW_TYPE | grep -q "$2"; }

# The tray item's menu, as the tray host finds it on the session bus.
bus_name() {
  gdbus call --session --dest org.freedesktop.DBus --object-path / \
    --method org.freedesktop.DBus.ListNames | grep -o "app\.zorvi\.client\.d[0-9a-f]*" | head -1
}
tray_item() { echo "/org/ayatana/NotificationItem/$(bus_name | tr . _)"; }
tray_ready() { [ -n "$(bus_name)" ] && gdbus introspect --session --dest "$(bus_name)" --object-path "$(tray_item)/Menu" >/dev/null 2>&1; }
tray_property() {
  gdbus call --session --dest "$(bus_name)" --object-path "$(tray_item)" \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem "$1"
}
tray_menu() {
  gdbus call --session --dest "$(bus_name)" --object-path "$(tray_item)/Menu" \
    --method com.canonical.dbusmenu.GetLayout -- 0 -1 '["label"]'
}
tray_click() {  # tray_click LABEL
  local id
  id=$(tray_menu | grep -oP "\(\K[0-9]+(?=, \{'label': <'$1'>\})")
  [ -n "$id" ] || return 1
  gdbus call --session --dest "$(bus_name)" --object-path "$(tray_item)/Menu" \
    --method com.canonical.dbusmenu.Event -- "$id" clicked '<"">' 0 >/dev/null
}

start() {  # start DATA_DIR ARGS...: runs zorvi in the background, sets $pid
  "$zorvi" --data-dir "$@" >>"$work/zorvi.log" 2>&1 &
  pid=$!
  pids+=("$pid")
}

echo "# a start by the user"
start "$work/one"
check "the tray item appears on the session bus" wait_for 30 tray_ready
wait_for 10 has_window "Zorvi notification"
main=$(window_id Zorvi)
popup=$(window_id "Zorvi notification")
check "the main window exists" test -n "$main"
check "the popup window exists" test -n "$popup"
check "the main window is shown" wait_for 10 is_mapped "$main"
check "the popup window is not" is_unmapped "$popup"
check "the popup is 380x156" test "$(size_of "$popup")" = 380x156
check "the popup is a notification window" has_type "$popup" _NET_WM_WINDOW_TYPE_NOTIFICATION
check "the main window is 800x600" test "$(size_of "$main")" = 800x600
check "the tray menu is Open Zorvi, Quit" \
  bash -c "[[ \"\$1\" == *\"'label': <'Open Zorvi'>\"*\"'label': <'Quit'>\"* ]]" _ "$(tray_menu)"
check "the tray title is Zorvi" test "$(tray_property Title)" = "(<'Zorvi'>,)"
check "the tray icon is the program's icon" \
  bash -c "[[ \"\$1\" == *icons/zorvi-128.png* ]]" _ "$(tray_property IconName)"
# Colours in the main window's picture: a blank or white page has one or two.
colours() { import -window "$main" "$work/main.png" 2>/dev/null && convert "$work/main.png" -format %k info:; }
shows_page() { (($(colours || echo 0) > 8)); }
check "the main window shows a page (not blank)" wait_for 20 shows_page

xdotool windowactivate --sync "$main" >/dev/null 2>&1
xdotool key --clearmodifiers alt+F4
# No tray host shows the icon on this desktop: the first close keeps the
# window while its page says that Zorvi keeps running; answering hides it.
sleep 1
check "the first close without a tray keeps the window for its notice" is_mapped "$main"
xdotool key --clearmodifiers Return
check "answering the notice hides the main window" wait_for 10 is_unmapped "$main"
check "the process stays" alive "$pid"

"$zorvi" --data-dir "$work/one" --autostart
check "a second start at login ends at once with 0" test $? -eq 0
sleep 1
check "and leaves the main window hidden" is_unmapped "$main"

timeout 20 "$zorvi" --data-dir "$work/one"
check "a second start ends at once with 0" test $? -eq 0
check "and brings the main window back" wait_for 10 is_mapped "$main"
check "to the front" wait_for 10 is_active "$main"
check "the first process still runs" alive "$pid"
check "only one zorvi runs for the folder" test "$(pgrep -fc -- "--data-dir $work/one")" -eq 1

xdotool windowactivate --sync "$main" >/dev/null 2>&1
xdotool key --clearmodifiers alt+F4
wait_for 10 is_unmapped "$main"
tray_click "Open Zorvi"
check "Open Zorvi shows the main window again" wait_for 10 is_mapped "$main"

tray_click Quit
check "Quit ends the process" wait_for 10 exited "$pid"
wait "$pid"
check "with exit code 0" test $? -eq 0

echo "# a start at login"
start "$work/two" --autostart
check "the tray item appears" wait_for 30 tray_ready
check "the windows exist" wait_for 10 has_window "Zorvi notification"
main=$(window_id Zorvi)
sleep 1
check "the main window stays hidden" is_unmapped "$main"
check "the process runs" alive "$pid"
tray_click Quit
check "Quit ends it with exit code 0" wait_for 10 exited "$pid"
wait "$pid"
check "with exit code 0" test $? -eq 0

echo "# without a session bus"
nobus=(env DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus)
"${nobus[@]}" "$zorvi" --data-dir "$work/three" >>"$work/zorvi.log" 2>&1 &
pid=$!
pids+=("$pid")
wait_for 30 has_window Zorvi
main=$(window_id Zorvi)
check "the main window is shown" wait_for 10 is_mapped "$main"
xdotool windowactivate --sync "$main" >/dev/null 2>&1
xdotool key --clearmodifiers alt+F4
wait_for 10 is_unmapped "$main"
timeout 20 "${nobus[@]}" "$zorvi" --data-dir "$work/three" >>"$work/zorvi.log" 2>&1
check "a second start ends at once with 0" test $? -eq 0
check "and brings the main window back" wait_for 10 is_mapped "$main"
check "the first process still runs" alive "$pid"
kill "$pid"

if ((failures > 0)); then
  echo "--- zorvi output"
  cat "$work/zorvi.log"
fi
echo "$passes passed, $failures failed"
((failures == 0))
