#!/usr/bin/env bash
# The editor in jalv.gtk3 under Xvfb (JACK's dummy driver): the window sized from the page's grip,
# and the keyboard shared between the page and the host.
# - Once the page has no use for keys, jalv has the keyboard. A preset name typed into the page's
#   text field reaches the page; F5 pressed while the page holds the keyboard goes to the editor
#   instead; the problem report counts the keys each way.
# - Grip drags to the right, down and out along the diagonal reach the sizes the window's aspect
#   gives for them, and jalv's window follows. jalv keeps its window when a plug-in asks for less,
#   so a drag inward leaves the page filling the window jalv keeps.
# - Last, Control+Q with the pointer over the page (after a click on it) quits jalv.
# Skipped, with a message, when a tool is missing.
set -euo pipefail
source "$(dirname "$0")/lib/editor_x11.bash"
require_tools Xvfb jackd jack_wait jalv.gtk3 xdotool xwininfo import convert unshare setsid
source "$(dirname "$0")/lib/jack.sh"

bundle_dir="$NIMBREL_BINARY_DIR/plugin/NIMBREL_artefacts/Release/LV2"
uri="https://orlavane.example/plugins/nimbrel"
[ -x "$bundle_dir/NIMBREL.lv2/nimbrel-webhelper" ] || { echo "FAIL the LV2 bundle has no nimbrel-webhelper"; exit 1; }

work=$(mktemp -d)
export LV2_PATH="$bundle_dir" JACK_DEFAULT_SERVER="nimbrel-window-$$" JACK_NO_AUDIO_RESERVATION=1 NO_AT_BRIDGE=1
export HOME="$work/home"
mkdir -p "$HOME"
log_file="$HOME/.config/Orlavane/NIMBREL/diagnostics.log"
host_group="" jack_pid="" xvfb_pid=""
cleanup() {
  [ -n "$host_group" ] && kill -KILL -- "-$host_group" 2>/dev/null
  [ -n "$jack_pid" ] && kill "$jack_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
log_has() { for _ in $(seq 50); do grep -qF "$1" "$log_file" 2>/dev/null && return 0; sleep 0.1; done; return 1; }
log_count() { grep -cF "$1" "$log_file" 2>/dev/null || true; }

jackd --no-realtime -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
jack_pid=$!
jack_wait -w -t 10 >/dev/null 2>&1 || { echo "FAIL jackd did not start"; exit 1; }
start_xvfb "$work" 2600x1600x24 || { echo "FAIL Xvfb did not start"; exit 1; }

setsid jalv.gtk3 "$uri" >"$work/host.log" 2>&1 &
host_pid=$!
host_group=$host_pid
wait_for_page "$host_pid" || { echo "FAIL the page did not appear in jalv's window"; tail -5 "$work/host.log"; exit 1; }
log_has "page: loaded" || true
# jalv runs the plug-in's messages at its own pace; on a loaded machine a click landing right after
# the page appeared was handled seconds later.
sleep 2

# Keys. The page hands the keyboard back to jalv once it has loaded.
# jalv's own windows take its keys: its top-level window or the small key window GTK puts in it.
host_has_keyboard() {
  local focus
  focus=$(printf '0x%x' "$(xdotool getwindowfocus 2>/dev/null || echo 0)")
  [ "$focus" = "$(printf '0x%x' "$top")" ] || xwininfo -children -id "$top" 2>/dev/null | awk '{ print $1 }' | grep -qx "$focus"
}
if host_has_keyboard; then ok "jalv has the keyboard while the page does not use it"; else fail "the plug-in holds the keyboard it does not use"; fi

# A typed preset name reaches the page's text field.
page_click "$plug" 496 49; sleep 2
page_click "$plug" 330 147; sleep 1.5
page_click "$plug" 540 81; sleep 2
xdotool type --delay 30 -- "typed in jalv"
xdotool key Return
log_has 'user preset saved: "typed in jalv"' && ok "a preset name typed into the page is saved by the plug-in" \
  || fail "a preset name typed into the page did not reach it"
xdotool key Escape; sleep 1.5

# The problem report's key counters (a Shift-click on the version asks for a report): "to host to page".
report_counts() {
  local before line
  before=$(log_count "keyboard: ")
  page_point "$plug" 246 58
  xdotool keydown shift click 1 keyup shift
  for _ in $(seq 100); do [ "$(log_count "keyboard: ")" -gt "$before" ] && break; sleep 0.1; done
  line=$(grep "keyboard: " "$log_file" | tail -1)
  echo "$(sed -n 's/.*to host \([0-9]*\).*/\1/p' <<<"$line") $(sed -n 's/.*to page \([0-9]*\).*/\1/p' <<<"$line")"
}
read -r host1 page1 < <(report_counts)
[ "${page1:-0}" -ge 26 ] && ok "the report counts the keys typed into the page: $page1" \
  || fail "the report counts ${page1:-none} keys to the page after typing a name"

# A key pressed while the page holds the keyboard (as right after a click on it) without a use for
# it goes to the editor, and jalv has the keyboard again after it. Three times: the Shift of each
# report request may add one more key to the host's count.
page_point "$plug" 120 330
for _ in 1 2 3; do
  for _ in $(seq 50); do host_has_keyboard && break; sleep 0.1; done
  xdotool windowfocus "$plug"; sleep 0.3
  xdotool key F5; sleep 1
done
if host_has_keyboard; then ok "after it the keyboard is jalv's again"; else fail "the plug-in kept the keyboard after a key it does not use"; fi
read -r host2 page2 < <(report_counts)
[ $((${host2:-0} - ${host1:-0})) -ge 3 ] && ok "F5 went to the editor, not to the page: the report counts $host1 then $host2 to the host" \
  || fail "the report counts ${host1:-none} then ${host2:-none} keys to the host around three F5"

# The window jalv gives the plug-in: the part of its top-level window below the menu bar.
host_area() {
  local x y w h px py pw ph
  read -r x y w h < <(window_geometry "$top")
  read -r px py pw ph < <(window_geometry "$plug")
  echo "${w}x$((y + h - py))"
}

# jalv resizes at its own pace: on a loaded machine a drag's last size took 8 s to arrive.
settle=20
# Chained: jalv never shrinks its window, so each drag starts where the one before ended.
while read -r name dx dy want; do
  drag_grip "$plug" "$dx" "$dy"
  got=$(wait_for_size "$plug" "$want" "$settle")
  area=$(host_area)
  [ "$got" = "$want" ] && [ "$area" = "$want" ] && ok "grip dragged $name ($dx, $dy): page $got, jalv's window follows" \
    || fail "grip dragged $name ($dx, $dy): page $got, jalv's area $area, not $want"
done <<'EOF'
right 200 0 1200x586
down 0 200 1611x786
out 300 150 1918x936
EOF
drag_grip "$plug" -300 -150
# Whatever the page asked for, the size to expect is the window jalv keeps: wait until it holds.
previous="" got=""
for _ in $(seq $((settle * 2))); do
  sleep 0.5
  got=$(wait_for_size "$plug" "$(host_area)" 1)
  [ "$got" = "$previous" ] && [ "$got" = "$(host_area)" ] && break
  previous=$got
done
area=$(host_area)
[ "$got" = "$area" ] && ok "grip dragged in (-300, -150): jalv keeps its window and the page fills it ($got)" \
  || fail "grip dragged in (-300, -150): page $got in jalv's area $area"
import -window "$top" "$NIMBREL_BINARY_DIR/editor-window-jalv.png" 2>/dev/null || true

# Control+Q over the page, after a click on it, is jalv's: it quits.
page_click "$plug" 120 330
for _ in $(seq 100); do host_has_keyboard && break; sleep 0.1; done
xdotool key ctrl+q
for _ in $(seq 50); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$host_pid" 2>/dev/null; then
  fail "Control+Q over the page did not reach jalv"
else
  wait "$host_pid" && status=0 || status=$?
  host_group=""
  [ "$status" -eq 0 ] && ok "Control+Q over the page reaches jalv, which quits (status 0)" || fail "jalv quit with status $status"
fi
echo "$failed failed"
[ "$failed" -eq 0 ]
