#!/usr/bin/env bash
# The page follows the editor when the Standalone's banner goes. On a first start JUCE's standalone
# window shows "Audio input is muted to avoid feedback loop" above the editor; unmuting the input
# (its Audio/MIDI settings, opened from the banner's button) removes the banner, the window loses
# its 30 px and the editor moves to the top. The page's window (the web helper's, embedded by
# XEmbed) must move with it: same size, 30 px higher, its bottom still on the window's bottom.
# Under Xvfb, no audio device. Skipped, with a message, when a tool is missing.
set -euo pipefail
source "$(dirname "$0")/lib/editor_x11.bash"
source "$(dirname "$0")/lib/standalone.bash"
require_tools Xvfb xdotool xwininfo import convert setsid
[ -x "$standalone_app" ] || { echo "skipped: the Standalone is not built"; exit 0; }

export HOME="$work/home"
mkdir -p "$HOME"
start_xvfb "$work" 1600x1000x24 || { echo "FAIL Xvfb did not start"; exit 1; }

start_standalone "$work/app.log"
wait_for_page "$app_pid" || { echo "FAIL the page did not appear in the Standalone"; tail -5 "$work/app.log"; exit 1; }

# "top-offset bottom-gap width height" of the page's window within the top-level window.
placement() {
  local tx ty tw th px py pw ph
  read -r tx ty tw th < <(window_geometry "$top")
  read -r px py pw ph < <(window_geometry "$plug")
  echo "$((py - ty)) $((ty + th - py - ph)) $pw $ph $th"
}
read -r offset0 gap0 w0 h0 top_h0 < <(placement)
echo "     with the banner: page at +$offset0, $gap0 px above the window's bottom, ${w0}x$h0, window height $top_h0"
[ "$offset0" -ge 30 ] || fail "no room for the banner above the page (page at +$offset0)"

# The banner's "Settings..." button sits at its right end, 30 px above the editor. As with the
# dialog's toggle below, the click is given again when no dialog came of it.
read -r px py pw ph < <(window_geometry "$plug")
dialog=""
for attempt in 1 2 3; do
  xdotool mousemove $((px + pw - 40)) $((py - 15)); sleep 0.3; xdotool click 1
  for _ in $(seq 50); do
    for w in $(xdotool search --pid "$app_pid" --onlyvisible --name "Settings" 2>/dev/null || true); do
      [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "Audio/MIDI Settings" ] && dialog=$w
    done
    [ -n "$dialog" ] && break 2
    sleep 0.1
  done
done
[ -n "$dialog" ] || { echo "FAIL the banner's button opened no settings dialog"; exit 1; }
# Its first row: the "Mute audio input" toggle, from 35 % of the width, half a row (12 px) down.
# JUCE lets a click through once the pointer has entered the dialog; a click lost all the same is
# given again.
sleep 0.5
read -r dx dy dw dh < <(window_geometry "$dialog")
echo "     the settings dialog: $dx,$dy ${dw}x$dh"
for attempt in 1 2 3; do
  xdotool mousemove $((dx + dw * 35 / 100 + 12)) $((dy + 24)); sleep 0.3; xdotool click 1
  for _ in $(seq 30); do
    read -r offset1 gap1 w1 h1 top_h1 < <(placement)
    [ "$top_h1" -ne "$top_h0" ] && break 2
    sleep 0.1
  done
done
sleep 1
read -r offset1 gap1 w1 h1 top_h1 < <(placement)
echo "     without it:      page at +$offset1, $gap1 px above the window's bottom, ${w1}x$h1, window height $top_h1"
[ "$top_h1" -eq $((top_h0 - 30)) ] && ok "unmuting removes the banner: the window is 30 px shorter ($top_h0 -> $top_h1)" \
  || fail "the window went from $top_h0 to $top_h1 px, not 30 px shorter"
[ "$offset1" -eq $((offset0 - 30)) ] && ok "the page moves up with the editor (+$offset0 -> +$offset1)" \
  || fail "the page stayed at +$offset1 (was +$offset0; the editor moved 30 px up)"
[ "$gap1" -eq "$gap0" ] && ok "the page's bottom stays on the window's ($gap1 px)" \
  || fail "the page's bottom is $gap1 px from the window's bottom (was $gap0): $(( gap0 - gap1 )) px cut off"
[ "${w1}x$h1" = "${w0}x$h0" ] && ok "the page keeps its size ${w1}x$h1" || fail "the page went from ${w0}x$h0 to ${w1}x$h1"

import -window "$top" "$NIMBREL_BINARY_DIR/standalone-banner-gone.png" 2>/dev/null || true
echo "$failed failed"
[ "$failed" -eq 0 ]
