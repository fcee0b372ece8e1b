#!/usr/bin/env bash
# Opens the Standalone under Xvfb, waits for the page and saves a screenshot (argument 1,
# default standalone.png). The web view runs in a child process that outlives a plain kill,
# so the Standalone gets its own process group and the whole group is stopped afterwards.
set -euo pipefail
out="${1:-standalone.png}"
bin="${NIMBREL_BINARY_DIR:-build}/plugin/NIMBREL_artefacts/Release/Standalone/NIMBREL"
display=":$(( 90 + RANDOM % 9 ))"

Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
home=$(mktemp -d)
cleanup() {
  [ -n "${pgid:-}" ] && kill -TERM -- "-$pgid" 2>/dev/null || true
  sleep 1
  [ -n "${pgid:-}" ] && kill -KILL -- "-$pgid" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT
sleep 1

DISPLAY="$display" HOME="$home" setsid "$bin" >"$home/standalone.log" 2>&1 &
pgid=$!
sleep "${WAIT_SECONDS:-10}"
DISPLAY="$display" import -window root "$out"
echo "screenshot: $out"
