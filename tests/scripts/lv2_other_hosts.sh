#!/usr/bin/env bash
# The built LV2 bundle in hosts nobody here wrote, as their users see it:
# - lv2info (lilv): the class is Reverb, no author field shows the bundle's dsp.ttl path, and no
#   preset without a name is listed;
# - hosts that offer plain ports only: lv2file, lilv's lv2apply and ecasound play the defaults
#   (an impulse comes out as a reverb tail), lv2bench runs it.
set -euo pipefail
bundle_dir="$NIMBREL_BINARY_DIR/plugin/NIMBREL_artefacts/Release/LV2"
uri="https://orlavane.example/plugins/nimbrel"
[ -f "$bundle_dir/NIMBREL.lv2/dsp.ttl" ] || { echo "FAIL no LV2 bundle in $bundle_dir"; exit 1; }
for tool in lv2info lv2apply lv2bench lv2file ecasound sox; do
  command -v "$tool" >/dev/null || { echo "FAIL $tool missing (scripts/install-deps)"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME"
# The bundle first, then the system's folders, where lilv finds the LV2 classes' labels.
export LV2_PATH="$bundle_dir:/usr/lib/lv2"
passes=0
failures=0
check() { # name, condition...
  local name=$1; shift
  if "$@"; then echo "ok   $name"; passes=$((passes + 1)); else echo "FAIL $name"; failures=$((failures + 1)); fi
}

# ---- what lilv shows -------------------------------------------------------------------------------
lv2info "$uri" >"$work/info.txt" 2>&1 || true
check "lv2info: class Reverb Plugin" grep -qP '^\tClass:\s+Reverb Plugin$' "$work/info.txt"
check "lv2info: no author field shows a file" bash -c "! grep -qE '^\sAuthor.*file://' '$work/info.txt'"
check "lv2info: the author is Orlavane" grep -qP '^\tAuthor:\s+Orlavane$' "$work/info.txt"
# A nameless preset shows as a line of blanks under "Presets:".
check "lv2info: no preset without a name" bash -c "! awk '/^\tPresets:/ { p = 1; next } p && /^\t[A-Z]/ { p = 0 } p && /^\t *$/ { found = 1 } END { exit !found }' '$work/info.txt'"

# ---- hosts with plain ports only ------------------------------------------------------------------------
# One second: a 10 ms burst, then silence; the plug-in's default mix rings on well after the burst.
sox -n -r 48000 -c 2 -b 32 -e floating-point "$work/in.wav" synth 0.01 sine 1000 vol 0.5 pad 0 0.99
tail_rms() { sox "$1" -n trim 0.3 0.5 stat 2>&1 | awk '/RMS +amplitude/ { print $3 }'; }
rings() { awk -v r="$(tail_rms "$1" 2>/dev/null || echo 0)" 'BEGIN { exit !(r > 1e-4) }'; }

status=0; lv2file -i "$work/in.wav" -o "$work/lv2file.wav" "$uri" >"$work/lv2file.log" 2>&1 || status=$?
check "lv2file plays the defaults (status $status, $(tail -1 "$work/lv2file.log"))" rings "$work/lv2file.wav"

status=0; lv2apply -i "$work/in.wav" -o "$work/lv2apply.wav" "$uri" >"$work/lv2apply.log" 2>&1 || status=$?
check "lv2apply plays the defaults (status $status, $(tail -1 "$work/lv2apply.log"))" rings "$work/lv2apply.wav"

# ecasound sets every control port it is not given to 0: the Enabled port (the third) needs its 1.
status=0; ecasound -q -f:f32_le,2,48000 -i "$work/in.wav" -o "$work/ecasound.wav" -elv2:"$uri",0,0,1 \
  </dev/null >"$work/ecasound.log" 2>&1 || status=$?
check "ecasound plays the defaults (status $status, $(grep -m1 -i error "$work/ecasound.log" || true))" rings "$work/ecasound.wav"

status=0; lv2bench "$uri" >"$work/lv2bench.log" 2>&1 || status=$?
check "lv2bench runs it (status $status, $(tail -1 "$work/lv2bench.log"))" \
  bash -c "grep -q '^<$uri>\|$uri' '$work/lv2bench.log' && ! grep -q skipping '$work/lv2bench.log'"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
