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
  # JUCE's VST3 hosting reports the bundle's subcategories as the plug-in's category.
  for line in latency=240 tail=60 'category=Fx|Reverb'; do
    check "VST3 info $line" grep -qxF "$line" "$work/vst3-info.txt"
  done
else
  echo "FAIL VST3 bundle missing at $vst3"; failures=$((failures + 1))
fi

lv2="$NIMBREL_BINARY_DIR/plugin/NIMBREL_artefacts/Release/LV2/NIMBREL.lv2"
if [ -d "$lv2" ]; then
  "$bin" --plugin "$lv2" --info > "$work/lv2-info.txt" 2>/dev/null
  check "LV2 binary loads with all parameters" grep -qx 'params=302' "$work/lv2-info.txt"
  # The latency the plug-in's latency port reports, the tail its bundle states, and the class's
  # label (lv2:ReverbPlugin) as JUCE's LV2 hosting reports them.
  for line in latency=240 tail=60 'category=Reverb Plugin'; do
    check "LV2 info $line" grep -qxF "$line" "$work/lv2-info.txt"
  done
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

# A state file the linked processor saved loads into the VST3 binary too.
"$bin" --impulse 0 --seconds 1 --set expanse=7 --set reverb_type=2 --save-state "$work/plate.bin" --out "$work/linked.wav" >/dev/null
if [ -d "$vst3" ]; then
  "$bin" --plugin "$vst3" --impulse 0 --seconds 1 --state "$work/plate.bin" --save-state "$work/plate-vst3.bin" \
    --out "$work/vst3.wav" >/dev/null
  check "state loaded into the VST3 binary plays as linked" \
    bash -c "sox -m '$work/linked.wav' -v -1 '$work/vst3.wav' -n stat 2>&1 | grep -q 'Maximum amplitude: *0.000000'"
  "$bin" --plugin "$vst3" --impulse 0 --seconds 1 --state "$work/plate-vst3.bin" --out "$work/vst3-again.wav" >/dev/null
  check "the VST3 binary's own saved state loads back" \
    bash -c "sox -m '$work/linked.wav' -v -1 '$work/vst3-again.wav' -n stat 2>&1 | grep -q 'Maximum amplitude: *0.000000'"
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

# Inputs that are not what they claim, targets that are not files, numbers that are not numbers,
# states and presets that cannot be applied, and renders far longer than memory: each command
# line with its exit status and whether the WAV is written. Every run has a time limit, so a
# read that blocks fails the case instead of hanging the test.
mkfifo "$work/fifo" "$work/fifo.wav" "$work/out-fifo.wav"
ln -s /dev/zero "$work/zero.bin"
ln -s /dev/urandom "$work/random.bin"
mkdir "$work/folder.wav" "$work/folder.bin"
: > "$work/empty.bin"
head -c 4096 /dev/urandom > "$work/garbage.bin"
printf 'VC2!\x1c\x00\x00\x00<OtherPlugin a="1"></OtherPlugin>\x00' > "$work/foreign.bin"
# A WAV whose data chunk claims 100 seconds while the file holds half a second.
sox -n -r 48000 -c 2 -b 16 "$work/short.wav" synth 0.5 sine 440 gain -12
python3 - "$work/short.wav" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
at = data.index(b'data')
data[at + 4:at + 8] = struct.pack('<I', 100 * 48000 * 4)
open(sys.argv[1], 'wb').write(bytes(data))
PY
export HOME="$work/home"
# A WAV whose header claims a rate of 2 MHz.
sox -n -r 48000 -c 1 -b 16 "$work/fast.wav" synth 0.1 sine 440
python3 - "$work/fast.wav" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
at = data.index(b'fmt ')
data[at + 12:at + 16] = struct.pack('<I', 2000000)
open(sys.argv[1], 'wb').write(bytes(data))
PY
presets="$HOME/Documents/Orlavane/NIMBREL/Presets"
mkdir -p "$presets"
# Documents nested 100,000 deep: a state block, the same inside the wrapper JUCE's VST3 hosting
# saves, and a preset file. The XML parser recurses once per level and would overflow its stack.
python3 - "$work" "$presets" <<'PY'
import struct, sys
deep = '<a>' * 100000 + '</a>' * 100000
def block(text):
    data = text.encode()
    return b'VC2!' + struct.pack('<I', len(data) + 1) + data + b'\0'
open(sys.argv[1] + '/deep.bin', 'wb').write(block('<NimbrelParameters>' + deep + '</NimbrelParameters>'))
open(sys.argv[1] + '/deep-vst3.bin', 'wb').write(block('<VST3PluginState>' + deep + '</VST3PluginState>'))
open(sys.argv[2] + '/Deep.nbpreset', 'w').write('<?xml version="1.0"?><NimbrelPreset>' + deep + '</NimbrelPreset>')
PY
mkfifo "$presets/Fifo.nbpreset"
ln -s /dev/zero "$presets/Zero.nbpreset"
printf 'not xml' > "$presets/Junk.nbpreset"
"$bin" --silence --seconds 0.1 --save-state "$work/good.bin" --out "$work/x.wav" >/dev/null && rm "$work/x.wav"

# status | WAV written (1/0) | arguments (the output is $work/x.wav unless they name another)
cases=(
  "2|0|--set dimension=1.2.3"
  "2|0|--set mix=e"
  "2|0|--set-norm mix=0.5.1"
  "2|0|--sine 1e:-6"
  "2|0|--state $work/zero.bin"
  "2|0|--state $work/random.bin"
  "2|0|--state $work/fifo"
  "2|0|--state $work/folder.bin"
  "2|0|--state $work/empty.bin"
  "2|0|--state $work/garbage.bin"
  "2|0|--state $work/foreign.bin"
  "0|1|--state $work/good.bin"
  "2|0|--state $work/deep.bin"
  "2|0|--state $work/deep-vst3.bin"
  "2|0|--plugin $vst3 --state $work/deep.bin"
  "2|0|--plugin $vst3 --state $work/deep-vst3.bin"
  "2|0|--preset Deep"
  "2|0|--in $work/fifo.wav"
  "0|1|--in $work/short.wav --seconds 1"
  "2|0|--in $work/fast.wav"
  "2|0|--preset Fifo"
  "2|0|--preset Zero"
  "2|0|--preset Junk"
  "2|0|--save-state $work/folder.bin"
  "2|0|--save-state $work/missing/state.bin"
  "2|0|--save-state $work/fifo"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r want wav args <<< "$entry"
  rm -f "$work/x.wav"
  set +e
  # shellcheck disable=SC2086
  err=$(timeout 60 "$bin" --seconds 0.2 $args --out "$work/x.wav" 2>&1 >/dev/null); status=$?
  set -e
  check "exit $want: $args" test "$status" -eq "$want"
  check "one line on stderr at most: $args" test "$(printf '%s' "$err" | grep -c '')" -le 1
  if [ "$wav" = 1 ]; then check "writes the WAV: $args" test -f "$work/x.wav"; else check "writes nothing: $args" test ! -e "$work/x.wav"; fi
done
set +e
err=$("$bin" --in "$work/short.wav" --seconds 1 --out "$work/x.wav" 2>&1 >/dev/null)
set -e
check "a short WAV says what it holds" test "$err" = "nimbrel-render: $work/short.wav holds 24000 of the 4800000 samples its header claims; rendering those 24000"
check "a short WAV renders what it holds" test "$(soxi -s "$work/x.wav")" -eq 48000
"$bin" --in "$work/short.wav" --out "$work/x.wav" >/dev/null 2>&1
check "a short WAV's default length is what it holds + 5 s" test "$(soxi -s "$work/x.wav")" -eq $((24000 + 5 * 48000))

# Targets that are not regular files are refused and left as they were.
for target in "$work/folder.wav" "$work/out-fifo.wav"; do
  set +e
  timeout 60 "$bin" --silence --seconds 0.1 --out "$target" >/dev/null 2>&1; status=$?
  set -e
  check "refuses --out $(basename "$target")" test "$status" -eq 2
done
check "the folder is still a folder" test -d "$work/folder.wav"
check "the FIFO is still a FIFO" test -p "$work/out-fifo.wav"
# A failing --save-state leaves no WAV, not even an earlier one's replacement.
echo old > "$work/kept.wav"
set +e
"$bin" --silence --seconds 0.1 --save-state "$work/folder.bin" --out "$work/kept.wav" >/dev/null 2>&1; status=$?
set -e
check "failing --save-state: exit 2" test "$status" -eq 2
check "failing --save-state keeps the old WAV" test "$(cat "$work/kept.wav")" = old
# Written through a link, the link stays and points at the new file.
ln -s "$work/kept.wav" "$work/link.wav"
"$bin" --silence --seconds 0.1 --out "$work/link.wav" >/dev/null
check "a link to a WAV stays a link" test -L "$work/link.wav"
check "the linked WAV is rewritten" test "$(soxi -s "$work/kept.wav")" -eq 4800
check "no temporary file is left" test -z "$(find "$work" -name '*temp*')"
# A replaced file keeps its permissions. One with another hard link is still replaced whole
# (never rewritten in place, where a failed run would leave it half-written): the other name
# keeps the old contents, and one line says so.
echo old > "$work/private.wav"
chmod 640 "$work/private.wav"
ln "$work/private.wav" "$work/hard.wav"
err=$("$bin" --silence --seconds 0.1 --save-state "$work/private.bin" --out "$work/private.wav" 2>&1 >/dev/null)
check "a replaced WAV keeps its mode" test "$(stat -c %a "$work/private.wav")" = 640
check "the replaced WAV is the new render" test "$(soxi -s "$work/private.wav")" -eq 4800
check "the other hard link keeps the old contents" test "$(cat "$work/hard.wav")" = old
check "one line says the hard link was split" test "$err" = "nimbrel-render: $work/private.wav was replaced; its 1 other hard link keeps the previous contents"
chmod 600 "$work/private.bin"
"$bin" --silence --seconds 0.1 --state "$work/private.bin" --save-state "$work/private.bin" --out "$work/x.wav" >/dev/null
check "a replaced state file keeps its mode" test "$(stat -c %a "$work/private.bin")" = 600

# Lengths within the documented ranges cost only time: renders of an hour start at once, hold
# little memory, and when interrupted leave nothing behind.
for long in "--rate 768000 --seconds 3600" "--layout 9.1.6 --seconds 3600"; do
  set +e
  # shellcheck disable=SC2086
  /usr/bin/time -f %M -o "$work/rss" timeout -s INT 3 "$bin" --silence $long --out "$work/long.wav" >/dev/null 2>&1; status=$?
  set -e
  check "still rendering when interrupted: $long" test "$status" -eq 124
  check "under 400 MB: $long" test "$(tail -1 "$work/rss")" -lt 409600
  check "nothing left behind: $long" test -z "$(find "$work" -name 'long*')"
done

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
