# Sourced by the script tests that run the Standalone under Xvfb (after editor_x11.bash): its
# binary, its files under $HOME, starting it in a process group of its own and waiting for it.
# Makes the script's work folder, and on exit ends what the script started (the Standalone's
# process group, jack_pid, xvfb_pid) and removes the folder.

work=$(mktemp -d)
app_pid="" jack_pid="" xvfb_pid=""
end_standalone_test() {
  kill_standalone_group "$app_pid"
  [ -z "$jack_pid" ] || kill "$jack_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap end_standalone_test EXIT

standalone_app="$NIMBREL_BINARY_DIR/plugin/NIMBREL_artefacts/Release/Standalone/NIMBREL"
# JUCE's standalone window keeps its audio set-up, input-mute choice, window position and the
# plug-in's state here; the processor's log is beside the presets.
standalone_settings() { echo "$HOME/.config/NIMBREL.settings"; }
standalone_log() { echo "$HOME/.config/Orlavane/NIMBREL/diagnostics.log"; }

# Writes the settings file the Standalone reads at start: $1 is the audio set-up (a DEVICESETUP
# element as JUCE's audio settings save it, or empty), $2 the input-mute choice (0 or 1).
write_standalone_settings() {
  mkdir -p "$HOME/.config"
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<PROPERTIES>'
    [ -n "$1" ] && echo "  <VALUE name=\"audioSetup\">$1</VALUE>"
    echo "  <VALUE name=\"shouldMuteInput\" val=\"$2\"/>"
    echo '</PROPERTIES>'
  } >"$(standalone_settings)"
}

# Starts the Standalone ("$@": a command to run it through, if any) in a process group of its own
# (the web view's helper is its child) with its output in $1; sets app_pid.
start_standalone() {
  local out=$1; shift
  NO_AT_BRIDGE=1 setsid "$@" "$standalone_app" >"$out" 2>&1 &
  app_pid=$!
}

# True once the log has a line holding $1 (fixed text), within $2 seconds (default 20).
log_has() {
  local deadline=$((SECONDS + ${2:-20}))
  until grep -qF -- "$1" "$(standalone_log)" 2>/dev/null; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.1
  done
}

# Waits up to $2 seconds (default 20) for process $1 (a child of this shell) to end; sets
# exit_status to its exit status, or "running" when it did not end.
wait_for_exit() {
  local pid=$1 deadline=$((SECONDS + ${2:-20}))
  exit_status=running
  while kill -0 "$pid" 2>/dev/null && [ "$(ps -o stat= -p "$pid" 2>/dev/null | cut -c1)" != Z ]; do
    [ $SECONDS -ge $deadline ] && return
    sleep 0.1
  done
  exit_status=0
  wait "$pid" 2>/dev/null || exit_status=$?
}

# Ends what is left of the Standalone's process group $1 (the web view's helper, or all of it).
kill_standalone_group() {
  [ -z "$1" ] || kill -KILL -- "-$1" 2>/dev/null || true
}
