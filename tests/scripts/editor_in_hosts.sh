#!/usr/bin/env bash
# Opens the plug-in's editor in two hosts nobody here wrote, jalv.gtk3 and jalv.qt5, under
# Xvfb with JACK's dummy driver. jalv cannot close and reopen a plug-in's window while it
# runs: its window is the editor, and File > Quit is the only way to close it. So each cycle
# starts jalv, waits for the page to be drawn inside jalv's window by our web helper,
# and closes the window through jalv's own menu; JACK and the X server stay up throughout.
# Every cycle must end with jalv's exit status 0, the editor's "window closed" log line and
# no process of ours left (helper, WebKit). The first cycle also clicks and types into the
# page (seen through the plug-in's log), hides and shows the window and resizes it; a last
# cycle kills jalv outright and checks that the helper follows it. Then the VST3 in our own
# small JUCE host, which can reopen the editor in one process and resizes it just before
# each close.
# The three run side by side, each on its own X display and with its own HOME.
# Skipped, with a message, when a tool is missing. Screenshots: $NIMBREL_BINARY_DIR/editor-in-hosts/.
set -euo pipefail

cycles=${NIMBREL_EDITOR_CYCLES:-10}

# plug_window, page_window (the plug window once the page is drawn in it) and page_click.
source "$(dirname "$0")/lib/editor_x11.bash"
require_tools Xvfb jackd jack_wait jalv.gtk3 jalv.qt5 xdotool xwininfo import convert unshare setsid
source "$(dirname "$0")/lib/jack.sh"

bundle_dir="$NIMBREL_BINARY_DIR/plugin/NIMBREL_artefacts/Release/LV2"
uri="https://orlavane.example/plugins/nimbrel"
[ -x "$bundle_dir/NIMBREL.lv2/nimbrel-webhelper" ] || { echo "FAIL the LV2 bundle has no nimbrel-webhelper"; exit 1; }
shots="$NIMBREL_BINARY_DIR/editor-in-hosts"
mkdir -p "$shots"

work=$(mktemp -d)
export LV2_PATH="$bundle_dir"
export JACK_DEFAULT_SERVER="nimbrel-editor-$$"
export JACK_NO_AUDIO_RESERVATION=1
export NO_AT_BRIDGE=1
cleanup() {
  end_started_processes
  rm -rf "$work"
}
trap cleanup EXIT

jackd --no-realtime -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
jack_pid=$!
pids+=($jack_pid)
jack_wait -w -t 10 >/dev/null 2>&1 || { echo "FAIL jackd did not start"; cat "$work/jackd.log"; exit 1; }

ok() { echo "ok   $*"; }
fail() { echo "FAIL $*"; }
ms_since() { echo $(( (${EPOCHREALTIME/./} - ${1/./}) / 1000 )); }

# Live (not zombie) processes of a process group.
live_in_group() { ps -eo pgid=,stat=,comm= | awk -v g="$1" '$1 == g && $2 !~ /^Z/ { print $3 }'; }
closed_lines() { if [ -f "$log_file" ]; then grep -c "window closed (open" "$log_file" || true; else echo 0; fi; }

start_host() {
  local host=$1
  setsid "$host" "$uri" >"$work/host.log" 2>&1 &
  host_pid=$!
  host_group=$host_pid
  top=""
  plug=""
  # Generous: on a machine busy with parallel builds the page took up to 20 s to appear.
  local deadline=$((SECONDS + 45))
  while [ $SECONDS -lt $deadline ]; do
    kill -0 "$host_pid" 2>/dev/null || { echo "     the host exited"; return 1; }
    [ -n "$top" ] || top=$(xdotool search --pid "$host_pid" --onlyvisible --name NIMBREL 2>/dev/null | head -1 || true)
    # The screenshot is the costly check: only once the helper's window is embedded, and
    # not too often, so the test leaves the CPU to WebKit.
    if [ -n "$top" ] && [ -n "$(plug_window "$top")" ]; then
      if plug=$(page_window "$top"); then return 0; fi
      sleep 0.5
    else
      sleep 0.2
    fi
  done
  echo "     window '${top:-none}', processes: $(live_in_group "$host_group" | tr '\n' ' ')"
  [ -n "$top" ] && import -window "$top" "$shots/$host-failed.png" 2>/dev/null
  return 1
}

# Closes the window through the host's menu: File, then Quit (coordinates of Debian's jalv
# 1.6.6 with the default themes; no window manager runs, so windows sit at 0,0).
close_host() {
  local host=$1
  xdotool mousemove 18 11 click 1
  sleep 0.25
  case "$host" in
    jalv.gtk3) xdotool mousemove 44 62 click 1 ;;
    jalv.qt5) xdotool mousemove 46 34 click 1 ;;
  esac
  local deadline=$((SECONDS + 10))
  while kill -0 "$host_pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
  if kill -0 "$host_pid" 2>/dev/null; then
    return 1
  fi
  wait "$host_pid" && host_status=0 || host_status=$?
  return 0
}

# Mouse and keyboard reach the plug-in through the embedded page: a click on the preset box's
# next arrow loads the next preset, and a name typed into the browser's "add preset" field saves
# a user preset; both leave their line in the plug-in's log. Page coordinates are at the design
# width of 1000 and scaled to the page's width.
waits_for_log_line() {
  for _ in $(seq 50); do grep -qF "$1" "$log_file" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
check_input() {
  local host=$1 name="typed in $1"
  page_click "$plug" 575 49
  waits_for_log_line 'preset loaded: #1 ' && ok "$host: a click on the page's next-preset arrow loads the next preset" \
    || fail "$host: a click on the page's next-preset arrow did not reach the plug-in"
  page_click "$plug" 496 49; sleep 1
  page_click "$plug" 330 147; sleep 0.7
  page_click "$plug" 540 81; sleep 1
  xdotool type --delay 30 -- "$name"
  xdotool key Return
  waits_for_log_line "user preset saved: \"$name\"" && ok "$host: a preset name typed into the page is saved by the plug-in" \
    || fail "$host: a preset name typed into the page did not reach the plug-in"
  # The browser closes on Escape, so the page is whole again for the checks that follow.
  xdotool key Escape
  sleep 0.3
}

no_leftovers() {
  local deadline=$((SECONDS + 5)) left
  while :; do
    left=$(live_in_group "$host_group" | tr '\n' ' ')
    [ -z "$left" ] && return 0
    [ $SECONDS -ge $deadline ] && { echo "     left behind: $left"; return 1; }
    sleep 0.1
  done
}

exercise_host() {
  local host=$1 dir="$work/$1"
  mkdir -p "$dir/home"
  export HOME="$dir/home"
  log_file="$HOME/.config/Orlavane/NIMBREL/diagnostics.log"
  host_group=""

  # Xvfb picks a free display itself and tells us which.
  Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp 5>"$dir/display" >"$dir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  trap '[ -n "$host_group" ] && kill -KILL -- "-$host_group" 2>/dev/null; kill $xvfb_pid 2>/dev/null; wait' EXIT
  for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
  [ -s "$dir/display" ] || { fail "$host: Xvfb did not start"; return; }
  export DISPLAY=":$(head -1 "$dir/display")"
  work="$dir"

  started=0
  closed=0
  clean=0
  open_ms=0
  close_ms=0
  t0=$SECONDS
  for cycle in $(seq "$cycles"); do
    before=$(closed_lines)
    t_start=$EPOCHREALTIME
    started_now=0
    start_host "$host" && started_now=1
    # Seen once on this shared machine: jalv failed to connect to our running Xvfb before
    # loading anything. That says nothing about the plug-in; try such a cycle once more.
    if [ "$started_now" -eq 0 ] && grep -q "Cannot open display" "$work/host.log"; then
      echo "     $host cycle $cycle: the host could not connect to the X server; once more"
      wait "$host_pid" 2>/dev/null || true
      t_start=$EPOCHREALTIME
      start_host "$host" && started_now=1
    fi
    if [ "$started_now" -eq 0 ]; then
      fail "$host cycle $cycle: the page did not appear in the host's window"
      tail -5 "$work/host.log" | sed 's/^/     /'
      kill -KILL -- "-$host_group" 2>/dev/null || true
      wait "$host_pid" 2>/dev/null || true
      continue
    fi
    started=$((started + 1))
    open_ms=$((open_ms + $(ms_since "$t_start")))

    if [ "$cycle" -eq 1 ]; then
      import -window "$top" "$shots/$host.png"
      helpers=$(live_in_group "$host_group" | grep -c '^nimbrel-webhelp' || true)
      [ "$helpers" -eq 1 ] && ok "$host: one helper process serves the open window" \
        || fail "$host: $helpers helper processes for one window"
      check_input "$host"

      for _ in 1 2 3; do
        xdotool windowunmap --sync "$top"; sleep 0.2; xdotool windowmap --sync "$top"; sleep 0.2
      done
      sleep 0.5
      page_window "$top" >/dev/null && ok "$host: the page is back after hiding and showing the window three times" \
        || fail "$host: the page is gone after hiding and showing the window"

      width_before=$(xwininfo -id "$plug" | awk '/Width:/ { print $2 }')
      xdotool windowsize --sync "$top" 1250 700 2>/dev/null || true
      sleep 1
      width_after=$(xwininfo -id "$plug" 2>/dev/null | awk '/Width:/ { print $2 }')
      [ -n "$width_after" ] && [ "$width_after" -le 1250 ] \
        && ok "$host: the page fits the widened window (width $width_before before, $width_after after widening it to 1250)" \
        || fail "$host: the page is ${width_after:-?} wide in a window widened to 1250"
      page_window "$top" >/dev/null && ok "$host: the page still shows after resizing the window" \
        || fail "$host: the page is gone after resizing the window"
      import -window "$top" "$shots/$host-resized.png"
    fi

    t_close=$EPOCHREALTIME
    if ! close_host "$host"; then
      fail "$host cycle $cycle: File > Quit did not close the host"
      kill -KILL -- "-$host_group" 2>/dev/null || true
      wait "$host_pid" 2>/dev/null || true
      continue
    fi
    close_ms=$((close_ms + $(ms_since "$t_close")))
    after=$(closed_lines)
    if [ "$host_status" -eq 0 ] && [ "$after" -gt "$before" ]; then
      closed=$((closed + 1))
    else
      fail "$host cycle $cycle: exit status $host_status, editor closed lines $before -> $after"
      tail -5 "$work/host.log" | sed 's/^/     /'
    fi
    no_leftovers && clean=$((clean + 1)) || fail "$host cycle $cycle: processes left behind after closing"
  done
  echo "     $host: $cycles cycles in $((SECONDS - t0)) s; start to page drawn $((open_ms / (started > 0 ? started : 1))) ms," \
       "File > Quit to exit $((close_ms / (started > 0 ? started : 1))) ms on average"
  [ "$started" -eq "$cycles" ] && ok "$host: the page appeared inside the host's window $started of $cycles times"
  [ "$closed" -eq "$cycles" ] && ok "$host: the window closed $closed of $cycles times with the host exiting cleanly"
  [ "$clean" -eq "$cycles" ] && ok "$host: no helper or WebKit process left after any of the $cycles closes"

  # A host that dies takes the helper with it.
  started_now=0
  start_host "$host" && started_now=1
  if [ "$started_now" -eq 0 ] && grep -q "Cannot open display" "$work/host.log"; then
    echo "     $host kill test: the host could not connect to the X server; once more"
    wait "$host_pid" 2>/dev/null || true
    start_host "$host" && started_now=1
  fi
  if [ "$started_now" -eq 1 ]; then
    kill -KILL "$host_pid"
    wait "$host_pid" 2>/dev/null || true
    no_leftovers && ok "$host: the helper and WebKit quit when the host is killed" \
      || fail "$host: processes outlived the killed host"
  else
    fail "$host: the page did not appear for the kill test"
    tail -5 "$work/host.log" | sed 's/^/     /'
  fi
  kill -KILL -- "-$host_group" 2>/dev/null || true
  host_group=""
}

# jalv cannot reopen a window; our own small JUCE host loads the VST3 once and opens and
# closes its editor in the same process.
exercise_vst3() {
  local dir="$work/vst3" tool="$NIMBREL_BINARY_DIR/bin/nimbrel-editor-cycles"
  local vst3="$NIMBREL_BINARY_DIR/plugin/NIMBREL_artefacts/Release/VST3/NIMBREL.vst3"
  [ -x "$tool" ] && [ -d "$vst3" ] || { echo "     VST3 editor cycles skipped: nimbrel-editor-cycles or the VST3 is not built"; return; }
  mkdir -p "$dir/home"
  export HOME="$dir/home"
  Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp 5>"$dir/display" >"$dir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  host_group=""
  trap '[ -n "$host_group" ] && kill -KILL -- "-$host_group" 2>/dev/null; kill $xvfb_pid 2>/dev/null; wait' EXIT
  for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
  [ -s "$dir/display" ] || { fail "VST3: Xvfb did not start"; return; }
  export DISPLAY=":$(head -1 "$dir/display")"
  setsid "$tool" "$vst3" "$cycles" --shot "$shots/vst3-editor.png" >"$dir/out.log" 2>&1 &
  local pid=$!
  host_group=$pid
  wait "$pid" && status=0 || status=$?
  grep -E '^(ok|FAIL) ' "$dir/out.log" || true
  [ "$status" -eq 0 ] || { fail "VST3: the editor cycles ended with status $status"; tail -5 "$dir/out.log" | sed 's/^/     /'; }
  no_leftovers && ok "VST3: nothing left of the helper once the host quit" || fail "VST3: processes outlived the host"
  host_group=""
}

( exercise_vst3 ) >"$work/vst3.out" 2>&1 &
vst3_runner=$!
( exercise_host jalv.gtk3 ) >"$work/jalv.gtk3.out" 2>&1 &
gtk_runner=$!
( exercise_host jalv.qt5 ) >"$work/jalv.qt5.out" 2>&1 &
qt_runner=$!
pids+=($vst3_runner $gtk_runner $qt_runner)
wait $vst3_runner $gtk_runner $qt_runner || true
cat "$work/jalv.gtk3.out" "$work/jalv.qt5.out" "$work/vst3.out"

kill -0 "$jack_pid" 2>/dev/null && ok "the JACK server ran throughout" >>"$work/jack.out" || fail "the JACK server died" >>"$work/jack.out"
cat "$work/jack.out"
passed=$(cat "$work"/*.out | grep -c '^ok ' || true)
failed=$(cat "$work"/*.out | grep -c '^FAIL ' || true)
echo "screenshots: $shots"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
