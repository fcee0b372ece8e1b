#!/usr/bin/env bash
# The Standalone ends cleanly on SIGTERM (what session managers and a desktop logout send) and on
# SIGINT (Control+C), as by its close button: it exits with status 0, the processor logs "closed",
# and the settings file keeps the input-mute choice, the window's place and the plug-in's state.
# Under Xvfb, with no audio device.
# Skipped, with a message, when a tool is missing.
set -euo pipefail
source "$(dirname "$0")/lib/editor_x11.bash"
source "$(dirname "$0")/lib/standalone.bash"
require_tools Xvfb xdotool setsid
[ -x "$standalone_app" ] || { echo "skipped: the Standalone is not built"; exit 0; }

start_xvfb "$work" 1600x1000x24 || { echo "FAIL Xvfb did not start"; exit 1; }

# signal, the input-mute choice written before the start
while read -r signal mute; do
  export HOME="$work/home-$signal"
  mkdir -p "$HOME"
  write_standalone_settings "" "$mute"
  start_standalone "$work/app-$signal.log"
  if ! log_has "opened (" 30; then
    fail "$signal: the Standalone did not start"; tail -5 "$work/app-$signal.log"; continue
  fi
  log_has "window opened" 30 || true
  sleep 1
  kill "-$signal" "$app_pid" 2>/dev/null || true
  wait_for_exit "$app_pid" 20
  [ "$exit_status" = 0 ] && ok "$signal: the Standalone exits with status 0" || fail "$signal: exit status $exit_status, not 0"
  grep -qF "closed (open" "$(standalone_log)" && ok "$signal: the processor logged \"closed\"" \
    || fail "$signal: no \"closed\" line in the log"
  settings=$(standalone_settings)
  grep -q "name=\"shouldMuteInput\" val=\"$mute\"" "$settings" && ok "$signal: the input-mute choice ($mute) is saved" \
    || fail "$signal: the settings file does not keep shouldMuteInput=$mute"
  grep -q 'name="windowX"' "$settings" && ok "$signal: the window's place is saved" \
    || fail "$signal: the window's place is not saved"
  # The plug-in's state too, as the window's close button saves it.
  grep -q 'name="filterState"' "$settings" && ok "$signal: the plug-in's state is saved" \
    || fail "$signal: the plug-in's state is not saved"
  kill_standalone_group "$app_pid"
  app_pid=""
done <<'EOF_CASES'
TERM 0
INT 1
EOF_CASES

echo "$failed failed"
[ "$failed" -eq 0 ]
