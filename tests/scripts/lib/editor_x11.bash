# Sourced by the script tests that drive the editor in a host under Xvfb: finding the page the web
# helper draws inside the host's window, its size, clicks at design coordinates and grip drags.

# Ends the script with "skipped" (a pass) when one of the tools named is missing.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 0; }
  done
}

failed=0
ok() { echo "ok   $*"; }
fail() { echo "FAIL $*"; failed=$((failed + 1)); }


# Starts Xvfb on a free display with a screen of $2 (WxHxD), its display number read into DISPLAY;
# sets xvfb_pid. $1: a folder for its files.
start_xvfb() {
  local dir=$1 screen=$2
  Xvfb -displayfd 5 -screen 0 "$screen" -nolisten tcp 5>"$dir/display" >"$dir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
  [ -s "$dir/display" ] || return 1
  export DISPLAY=":$(head -1 "$dir/display")"
}

# The helper's plug window inside the host's top-level window $1.
plug_window() { xwininfo -tree -id "$1" 2>/dev/null | awk '/"nimbrel-webhelper"/ { print $1; exit }'; }

# The plug window once the page is drawn in it: a blank view has one or two colours, the loading
# placeholder a few hundred (anti-aliased text), the drawn page thousands (its background and dials).
page_window() {
  local top=$1 plug colours
  plug=$(plug_window "$top")
  [ -n "$plug" ] || return 1
  colours=$(import -window "$plug" png:- 2>/dev/null | convert png:- -format '%k' info: 2>/dev/null || echo 0)
  [ "${colours:-0}" -gt 1000 ] || return 1
  echo "$plug"
}

# "X Y W H" of a window on the screen.
window_geometry() {
  xwininfo -id "$1" 2>/dev/null | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
    /Width:/ { w = $2 } /Height:/ { h = $2 } END { print x, y, w, h }'
}

# Moves the pointer to design coordinates ($2, $3) of the page in plug window $1 (the page is drawn
# 1000 design pixels wide, scaled to the window's width).
page_point() {
  local x y w h
  read -r x y w h < <(window_geometry "$1")
  xdotool mousemove $((x + $2 * w / 1000)) $((y + $3 * w / 1000))
}
page_click() { page_point "$1" "$2" "$3"; xdotool click 1; }

# Drags the page's resize grip (the bottom-right corner) of plug window $1 by ($2, $3) screen
# pixels in $4 steps, 30 ms apart, and releases it.
drag_grip() {
  local plug=$1 dx=$2 dy=$3 steps=${4:-10} x y w h gx gy i
  read -r x y w h < <(window_geometry "$plug")
  gx=$((x + w - 6)); gy=$((y + h - 6))
  xdotool mousemove "$gx" "$gy"; sleep 0.2
  xdotool mousedown 1; sleep 0.1
  for i in $(seq "$steps"); do
    xdotool mousemove $((gx + dx * i / steps)) $((gy + dy * i / steps)); sleep 0.03
  done
  sleep 0.2
  xdotool mouseup 1
}

# Waits up to $3 seconds (default 5) for plug window $1 to be $2 ("WxH") and holds steady;
# prints the size it has in the end.
wait_for_size() {
  local plug=$1 want=$2 deadline=$((SECONDS + ${3:-5})) x y w h
  while :; do
    read -r x y w h < <(window_geometry "$plug")
    if [ "${w}x${h}" = "$want" ]; then
      sleep 0.3
      read -r x y w h < <(window_geometry "$plug")
      [ "${w}x${h}" = "$want" ] && break
    fi
    [ $SECONDS -ge $deadline ] && break
    sleep 0.1
  done
  echo "${w}x${h}"
}

# Waits up to $2 seconds (default 60) for the window named NIMBREL of process $1 to show the page;
# sets top (the host's top-level window) and plug (the page's window). False when it did not.
wait_for_page() {
  local pid=$1 deadline=$((SECONDS + ${2:-60}))
  top="" plug=""
  while [ $SECONDS -lt $deadline ]; do
    kill -0 "$pid" 2>/dev/null || return 1
    [ -n "$top" ] || top=$(xdotool search --pid "$pid" --onlyvisible --name NIMBREL 2>/dev/null | head -1 || true)
    if [ -n "$top" ] && plug=$(page_window "$top"); then return 0; fi
    plug=""
    sleep 0.5
  done
  return 1
}
