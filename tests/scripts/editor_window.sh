#!/usr/bin/env bash
# The editor window in the Standalone under Xvfb, sized from the page as a user sizes it: grip
# drags to the right, down, out and in along the diagonal (the pointer ends outside the page on the
# way out), a double-click on the grip, and ADVANCED opening and closing. Each must reach the size
# the window's aspect, limits and detents give for it. The jalv part is editor_window_jalv.sh.
# Skipped, with a message, when a tool is missing.
set -euo pipefail
source "$(dirname "$0")/lib/editor_x11.bash"
require_tools Xvfb xdotool xwininfo import convert setsid

app="$NIMBREL_BINARY_DIR/plugin/NIMBREL_artefacts/Release/Standalone/NIMBREL"
[ -x "$app" ] || { echo "skipped: the Standalone is not built"; exit 0; }

work=$(mktemp -d)
app_group=""
xvfb_pid=""
cleanup() {
  [ -n "$app_group" ] && kill -KILL -- "-$app_group" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Room for the largest window the page can ask for (2000 x 976 and the Standalone's frame).
start_xvfb "$work" 2600x1600x24 || { echo "FAIL Xvfb did not start"; exit 1; }
mkdir -p "$work/home"
HOME="$work/home" NO_AT_BRIDGE=1 setsid "$app" >"$work/app.log" 2>&1 &
app_group=$!

wait_for_page "$app_group" || { echo "FAIL the page did not appear in the Standalone"; tail -5 "$work/app.log"; exit 1; }

reset_size() {
  read -r x y w h < <(window_geometry "$plug")
  xdotool mousemove $((x + w - 6)) $((y + h - 6)) click --repeat 2 --delay 80 1
  wait_for_size "$plug" 1000x488 >/dev/null
}

# name, grip travel, the size it must reach
while read -r name dx dy want; do
  reset_size
  drag_grip "$plug" "$dx" "$dy"
  got=$(wait_for_size "$plug" "$want")
  [ "$got" = "$want" ] && ok "grip dragged $name ($dx, $dy) from 1000x488: $got" \
    || fail "grip dragged $name ($dx, $dy) from 1000x488: $got, not $want"
done <<'EOF'
right 200 0 1200x586
down 0 200 1410x688
out 300 150 1307x638
in -300 -150 700x342
EOF

drag_grip "$plug" 250 0
wait_for_size "$plug" 1250x610 >/dev/null
reset_size
got=$(wait_for_size "$plug" 1000x488)
[ "$got" = 1000x488 ] && ok "a double-click on the grip gives the design size back: $got" || fail "double-click on the grip left $got"

drag_grip "$plug" 200 0
wait_for_size "$plug" 1200x586 >/dev/null
page_click "$plug" 904 431
got=$(wait_for_size "$plug" 1200x960)
[ "$got" = 1200x960 ] && ok "ADVANCED keeps the width and takes the taller design: $got" || fail "ADVANCED gave $got, not 1200x960"
page_click "$plug" 904 431
got=$(wait_for_size "$plug" 1200x586)
[ "$got" = 1200x586 ] && ok "closing ADVANCED gives the short design back: $got" || fail "closing ADVANCED gave $got, not 1200x586"

import -window "$top" "$NIMBREL_BINARY_DIR/editor-window-standalone.png" 2>/dev/null || true
echo "$failed failed"
[ "$failed" -eq 0 ]
