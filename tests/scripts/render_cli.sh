#!/usr/bin/env bash
# nimbrel-render's command line: the parameter list (linked and through the built VST3),
# --info, rendering, and bad input giving one error line, exit status 2 and no file.
set -euo pipefail
bin="$NIMBREL_BINARY_DIR/bin/nimbrel-render"
vst3="$NIMBREL_BINARY_DIR/plugin/NIMBREL_artefacts/Release/VST3/NIMBREL.vst3"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0
check() { # name, condition...
  local name=$1; shift
  if "$@"; then echo "ok   $name"; passes=$((passes + 1)); else echo "FAIL $name"; failures=$((failures + 1)); fi
}

"$bin" --list-params > "$work/linked.tsv"
check "302 parameters listed" test "$(wc -l < "$work/linked.tsv")" -eq 302
check "first line" grep -qx $'0\tmix\tMix\t0\t1\t0.423\t0.423' "$work/linked.tsv"
check "gain line" grep -qx $'9\tinput_gain\tInput\t0\t1.090909\t0.909\t-0.0 dB' "$work/linked.tsv"
check "pair line" grep -qx $'32\tcentre_mix\tCenter Mix\t0\t1\t0.423\t0.423' "$work/linked.tsv"
check "choice line" grep -qx $'263\tdrive_band\tDrive Band\t0\t3\t3\tHPF' "$work/linked.tsv"
check "last line" grep -qx $'301\tsource_pan_y\tSource Position Y\t-1\t1\t0\tC' "$work/linked.tsv"

if [ -d "$vst3" ]; then
  "$bin" --plugin "$vst3" --list-params > "$work/vst3.tsv"
  check "VST3 binary lists the same parameters" cmp -s "$work/linked.tsv" "$work/vst3.tsv"
  "$bin" --plugin "$vst3" --info > "$work/vst3-info.txt"
  check "VST3 info" grep -qx 'params=302' "$work/vst3-info.txt"
else
  echo "FAIL VST3 bundle missing at $vst3"; failures=$((failures + 1))
fi

lv2="$NIMBREL_BINARY_DIR/plugin/NIMBREL_artefacts/Release/LV2/NIMBREL.lv2"
if [ -d "$lv2" ]; then
  "$bin" --plugin "$lv2" --info > "$work/lv2-info.txt" 2>/dev/null
  check "LV2 binary loads with all parameters" grep -qx 'params=302' "$work/lv2-info.txt"
  # JUCE's LV2 hosting formats values itself; ids, names and ranges must still agree.
  "$bin" --plugin "$lv2" --list-params 2>/dev/null | cut -f1-5 > "$work/lv2.cut"
  cut -f1-5 "$work/linked.tsv" > "$work/linked.cut"
  check "LV2 binary lists the same ids, names and ranges" cmp -s "$work/linked.cut" "$work/lv2.cut"
fi

"$bin" --info > "$work/info.txt"
for line in params=302 latency=240 tail=60 inputs=2 outputs=2; do
  check "info $line" grep -qx "$line" "$work/info.txt"
done
"$bin" --info --layout mono-stereo > "$work/info-mono.txt"
check "mono-stereo info" grep -qx 'inputs=1' "$work/info-mono.txt"

out=$("$bin" --sine 1000:-6 --seconds 1 --rate 44100 --out "$work/sine.wav")
check "latency printed at 44.1 kHz" test "$out" = "latency=221"
check "32-bit float WAV" bash -c "soxi '$work/sine.wav' 2>/dev/null | grep -q '32-bit Floating Point'"
check "one second at 44.1 kHz" test "$(soxi -s "$work/sine.wav" 2>/dev/null)" -eq 44100

"$bin" --silence --seconds 0.5 --save-state "$work/state.bin" --set mix=0.25 --out "$work/a.wav" >/dev/null
check "state saved" test -s "$work/state.bin"
"$bin" --silence --seconds 0.5 --state "$work/state.bin" --save-state "$work/state2.bin" --out "$work/b.wav" >/dev/null
check "state round trip is byte-identical" cmp -s "$work/state.bin" "$work/state2.bin"

# State files hold the plug-in's own state, whichever way the plug-in is hosted.
"$bin" --impulse 0 --seconds 1 --set expanse=7 --set reverb_type=2 --save-state "$work/plate.bin" --out "$work/linked.wav" >/dev/null
if [ -d "$vst3" ]; then
  "$bin" --plugin "$vst3" --impulse 0 --seconds 1 --state "$work/plate.bin" --save-state "$work/plate-vst3.bin" \
    --out "$work/vst3.wav" >/dev/null
  check "state loaded into the VST3 binary plays as linked" \
    bash -c "sox -m '$work/linked.wav' -v -1 '$work/vst3.wav' -n stat 2>&1 | grep -q 'Maximum amplitude: *0.000000'"
  check "state saved from the VST3 binary is the plug-in's own" cmp -s "$work/plate.bin" "$work/plate-vst3.bin"
fi
if [ -d "$lv2" ]; then
  set +e
  "$bin" --plugin "$lv2" --silence --seconds 0.1 --state "$work/plate.bin" --out "$work/x.wav" >/dev/null 2>&1; status=$?
  set -e
  check "LV2 binary refuses a state file it cannot take" test "$status" -eq 2
  check "writes nothing: LV2 --state" test ! -e "$work/x.wav"
fi

"$bin" --list-layouts > "$work/layouts.tsv"
check "every accepted (input, output) pair listed" test "$(wc -l < "$work/layouts.tsv")" -eq 86
check "stereo into 9.1.6 accepted" grep -qx $'stereo\t9.1.6' "$work/layouts.tsv"
"$bin" --layout 9.1.6 --input-layout stereo --impulse 0.1 --seconds 0.5 --out "$work/916.wav" >/dev/null
check "9.1.6 render writes 16 channels" test "$(soxi -c "$work/916.wav" 2>/dev/null)" -eq 16
check "layout description" bash -c "'$bin' --layout 5.1 --layout-json | grep -q '\"name\":\"5.1\"'"

"$bin" --preset "vhs tape" --silence --seconds 0.2 --save-state "$work/preset-name.bin" --out "$work/p.wav" >/dev/null
"$bin" --preset 19 --silence --seconds 0.2 --save-state "$work/preset-number.bin" --out "$work/p.wav" >/dev/null
check "preset by name and by number" cmp -s "$work/preset-name.bin" "$work/preset-number.bin"
check "preset recorded in the state" bash -c "tail -c +9 '$work/preset-name.bin' | grep -q 'presetIndex=\"19\"'"

bad_cases=(
  "--preset no-such-preset --out $work/x.wav"
  "--preset 99 --out $work/x.wav"
  "--layout 5.1 --input-layout quad --out $work/x.wav"
  "--set nope=1 --out $work/x.wav"
  "--set mix=2 --out $work/x.wav"
  "--set-norm mix=1.5 --out $work/x.wav"
  "--set mix=abc --out $work/x.wav"
  "--in /etc/hostname --out $work/x.wav"
  "--in $work/missing.wav --out $work/x.wav"
  "--layout 5.0.0.0 --out $work/x.wav"
  "--silence"
  "--bogus --out $work/x.wav"
  "--block 0 --out $work/x.wav"
  "--sine 1000 --out $work/x.wav"
  "--state $work/missing.bin --out $work/x.wav"
)
for args in "${bad_cases[@]}"; do
  set +e
  # shellcheck disable=SC2086
  err=$("$bin" $args 2>&1 >/dev/null); status=$?
  set -e
  check "rejects: $args" test "$status" -eq 2
  check "one error line: $args" test "$(printf '%s\n' "$err" | wc -l)" -eq 1
  check "writes nothing: $args" test ! -e "$work/x.wav"
done

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
