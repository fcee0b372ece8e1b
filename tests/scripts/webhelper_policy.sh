#!/usr/bin/env bash
# The real web helper under Xvfb, driven as the plug-in drives it (tests/webhelper/helper_policy.py):
# it shows only the page's own address, refuses everything else and quits when its socket closes.
# Skipped, with a message, when Xvfb or python3 is missing.
set -euo pipefail
for tool in Xvfb python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 0; }
done
helper="$NIMBREL_BINARY_DIR/bin/nimbrel-webhelper"
[ -x "$helper" ] || { echo "FAIL $helper is not built"; exit 1; }

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "FAIL Xvfb did not start"; exit 1; }
DISPLAY=":$(head -1 "$work/display")" NO_AT_BRIDGE=1 timeout 120 python3 "$NIMBREL_SOURCE_DIR/tests/webhelper/helper_policy.py" "$helper"
