#!/usr/bin/env bash
# Every accepted output layout through the built VST3 binary, with a stereo input and with the same
# layout in and out: nimbrel-render offers the VST3 the arrangement a VST3 host sends (the wide pair on
# Lc/Rc outside 9.x.6, the 9.x.4 rear pair on Ls/Rs). Each case must be accepted and prepared with the
# layout's own name in the log, write the layout's channel count with signal on every channel, and give
# the same output on every channel as the linked processor (channel for channel, to float rounding).
#
# NIMBREL_ALL_LAYOUTS=1 renders all 29 x 2 cases (script.vst3_layouts_all, label long); otherwise a
# representative part: the stand-in forms (9.0 on Lcs/Rcs, 9.0-rs as k90Cine, 9.1.4 as k91_4) and
# JUCE's own 9.1.6 row.
set -euo pipefail
bin="$NIMBREL_BINARY_DIR/bin/nimbrel-render"
vst3="$NIMBREL_BINARY_DIR/plugin/NIMBREL_artefacts/Release/VST3/NIMBREL.vst3"
for f in "$bin" "$vst3"; do
  [ -e "$f" ] || { echo "FAIL missing $f"; exit 1; }
done
command -v sox >/dev/null || { echo "sox missing"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ "${NIMBREL_ALL_LAYOUTS:-0}" = 1 ]; then
  mapfile -t outputs < <("$bin" --list-layouts | awk '$1 == "stereo" { print $2 }')
  [ "${#outputs[@]}" -eq 29 ] || { echo "FAIL expected 29 outputs, got ${#outputs[@]}"; exit 1; }
  cases=()
  for out in "${outputs[@]}"; do cases+=("$out stereo" "$out same"); done
else
  cases=("9.0 stereo" "9.0 same" "9.0-rs stereo" "9.0-rs same" "9.1.4 stereo" "9.1.4 same" "9.1.6 stereo")
fi

# One case: writes "ok ..." and "FAIL ..." lines to $work/<case>.result.
run_case() {
  local out=$1 input=$2
  local dir="$work/$out-$input"
  mkdir -p "$dir/home"
  {
    local args=(--layout "$out" --input-layout "$input" --noise -20 --seconds 0.1)
    HOME="$dir/home" "$bin" "${args[@]}" --out "$dir/linked.wav" >/dev/null 2>"$dir/linked.err" \
      || echo "FAIL $out/$input: linked render failed: $(tail -1 "$dir/linked.err")"
    if ! HOME="$dir/home" "$bin" --plugin "$vst3" "${args[@]}" --out "$dir/vst3.wav" >/dev/null 2>"$dir/vst3.err"; then
      echo "FAIL $out/$input: VST3 render failed: $(tail -1 "$dir/vst3.err")"
      return 0
    fi
    local channels in_name=$out
    channels=$(soxi -c "$dir/linked.wav")
    [ "$input" = stereo ] && in_name=stereo
    local in_channels=$channels
    [ "$input" = stereo ] && in_channels=2
    local log
    log=$(find "$dir/home" -name diagnostics.log -print -quit)
    if grep -qF "prepared 48000 Hz, block 512, in $in_name ($in_channels ch), out $out ($channels ch), latency 240 samples" "$log" 2>/dev/null; then
      echo "ok   $out/$input: prepared under its own name"
    else
      echo "FAIL $out/$input: no prepared line for it: $(grep prepared "$log" 2>/dev/null | tail -1)"
    fi
    [ "$(soxi -c "$dir/vst3.wav")" = "$channels" ] && echo "ok   $out/$input: $channels channels" \
      || echo "FAIL $out/$input: $(soxi -c "$dir/vst3.wav") channels, expected $channels"
    local quiet
    quiet=$(sox "$dir/vst3.wav" -n stats 2>&1 | awk '/^RMS lev dB/ { for (i = 5; i <= NF; ++i) if ($i == "-inf" || $i < -80) printf "%d ", i - 4 }')
    [ -z "$quiet" ] && echo "ok   $out/$input: signal on every channel" \
      || echo "FAIL $out/$input: channels without signal: $quiet"
    local diff
    diff=$(sox -m "$dir/linked.wav" -v -1 "$dir/vst3.wav" -n stats 2>&1 | awk '/^Pk lev dB/ { print $4; exit }')
    if [ "$diff" = "-inf" ] || awk -v d="$diff" 'BEGIN { exit !(d <= -120) }'; then
      echo "ok   $out/$input: every channel as the linked processor's"
    else
      echo "FAIL $out/$input: differs from the linked processor (difference peak $diff dBFS)"
    fi
  } >"$dir.result"
}
export -f run_case
export bin vst3 work

printf '%s\n' "${cases[@]}" | xargs -P "${NIMBREL_JOBS:-3}" -I{} bash -c 'run_case {}'

passes=$(cat "$work"/*.result | grep -c '^ok ' || true)
failures=$(cat "$work"/*.result | grep -c '^FAIL ' || true)
cat "$work"/*.result
[ "$(ls "$work"/*.result | wc -l)" -eq "${#cases[@]}" ] || { echo "FAIL some cases did not run"; failures=$((failures + 1)); }
echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
