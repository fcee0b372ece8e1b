#!/usr/bin/env bash
# The same input through the linked processor, the built VST3 binary and the built LV2 binary
# (each loaded by nimbrel-render through JUCE's hosting) must give the same output. Every
# noise source is seeded, so the renders are identical to the bit; the test allows float
# rounding (difference peak at or below -120 dBFS).
#
# LV2 delivers parameter values with the first run() call, after activation. The rack order
# that char_pos and shimmer_path select follows on the processor's message-thread tick, which
# a hosted binary runs by wall clock, so routing settings are compared for the VST3 only. The
# LV2 bundle declares stereo ports only, so the surround case is VST3 only too.
set -euo pipefail
bin="$NIMBREL_BINARY_DIR/bin/nimbrel-render"
artefacts="$NIMBREL_BINARY_DIR/plugin/NIMBREL_artefacts/Release"
vst3="$artefacts/VST3/NIMBREL.vst3"
lv2="$artefacts/LV2/NIMBREL.lv2"
for f in "$bin" "$vst3" "$lv2"; do
  [ -e "$f" ] || { echo "FAIL missing $f"; exit 1; }
done
command -v sox >/dev/null || { echo "sox missing"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# JUCE's LV2 hosting also searches ~/.lv2, where a stale bundle would win over the built one.
export HOME="$work/home"
mkdir -p "$HOME"
failures=0
passes=0
check() { # name, condition...
  local name=$1; shift
  if "$@"; then echo "ok   $name"; passes=$((passes + 1)); else echo "FAIL $name"; failures=$((failures + 1)); fi
}

# Peak of a - b in dBFS over all channels ("-inf" when identical).
difference_db() {
  sox -m "$1" -v -1 "$2" -n stats 2>&1 | awk '/^Pk lev dB/ { print $4; exit }'
}
within_rounding() { # dB value
  [ "$1" = "-inf" ] || awk -v d="$1" 'BEGIN { exit !(d <= -120) }'
}
differs() { ! within_rounding "$1"; }
rms_db() {
  sox "$1" -n stats 2>&1 | awk '/^RMS lev dB/ { print $4; exit }'
}

sox -n -r 48000 -c 2 -b 32 -e floating-point "$work/burst48.wav" synth 0.3 pinknoise vol 0.5 pad 0 0.2
sox -n -r 44100 -c 2 -b 32 -e floating-point "$work/burst44.wav" synth 0.3 pinknoise vol 0.5 pad 0 0.2

# name | formats | input arguments | settings (nimbrel-render arguments)
b48="--in $work/burst48.wav --seconds 3"
b44="--in $work/burst44.wav --seconds 3"
cases=(
  "default|vst3 lv2|$b48|"
  "character-shimmer|vst3 lv2|$b48|--block 256 --set mirel=0.85 --set hiss=1 --set shimmer=0.5 --set ascend=0.6 --set descend=0.4 --set drive=0.6 --set derez=0.3 --set mix=0.6 --set char_order=3 --set wow_rate=2"
  "routing|vst3|$b48|--set char_pos=1 --set shimmer_path=0 --set ascend=0.5 --set shimmer=0.4 --set mirel=0.6"
  "preset|vst3|$b48|--preset vhs_tape"
  "plate-automated|vst3 lv2|$b48|--set reverb_type=2 --at 1:expanse=8 --at 1.5:mix=1 --host-block 100"
  "spring-44k|vst3 lv2|$b44|--set reverb_type=4 --set expanse=3 --block 128"
  "bloom-pans|vst3 lv2|$b48|--set reverb_type=6 --set ducking_amount=0.5 --set wet_pan_x=0.5"
  "surround-5.1|vst3|--in $work/burst48.wav --seconds 2 --layout 5.1 --input-layout stereo|--set expanse=1.5"
)

for entry in "${cases[@]}"; do
  IFS='|' read -r name formats input settings <<<"$entry"
  read -r -a inputArgs <<<"$input"
  read -r -a args <<<"$settings"
  args=("${inputArgs[@]}" "${args[@]+"${args[@]}"}")
  # Preset names hold spaces; the table writes them with underscores.
  for i in "${!args[@]}"; do
    [ "$i" -gt 0 ] && [ "${args[$((i - 1))]}" = --preset ] && args[$i]=${args[$i]//_/ }
  done

  "$bin" "${args[@]}" --out "$work/$name-linked.wav" >/dev/null
  level=$(rms_db "$work/$name-linked.wav")
  check "$name: the linked render carries signal ($level dBFS RMS)" awk -v r="$level" 'BEGIN { exit !(r > -60) }'
  if [ -n "$settings" ]; then
    "$bin" "${inputArgs[@]}" --out "$work/$name-reference.wav" >/dev/null
    change=$(difference_db "$work/$name-reference.wav" "$work/$name-linked.wav")
    check "$name: the settings change the sound (peak $change dBFS from the default)" differs "$change"
  fi
  for format in $formats; do
    plugin=$vst3
    [ "$format" = lv2 ] && plugin=$lv2
    if ! "$bin" --plugin "$plugin" "${args[@]}" --out "$work/$name-$format.wav" >/dev/null 2>"$work/$name-$format.err"; then
      echo "FAIL $name: $format render failed: $(tail -1 "$work/$name-$format.err")"; failures=$((failures + 1))
      continue
    fi
    check "$name: $format writes as many samples and channels" \
      test "$(soxi -s "$work/$name-$format.wav" 2>/dev/null) $(soxi -c "$work/$name-$format.wav" 2>/dev/null)" \
        = "$(soxi -s "$work/$name-linked.wav" 2>/dev/null) $(soxi -c "$work/$name-linked.wav" 2>/dev/null)"
    diff=$(difference_db "$work/$name-linked.wav" "$work/$name-$format.wav")
    check "$name: $format equals the linked processor (difference peak $diff dBFS)" within_rounding "$diff"
  done
done

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
