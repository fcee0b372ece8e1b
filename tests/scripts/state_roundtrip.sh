#!/usr/bin/env bash
# The saved state through nimbrel-render, linked and through the built VST3 binary: every
# value set comes back, and saving a restored state gives the same bytes.
set -euo pipefail
bin="$NIMBREL_BINARY_DIR/bin/nimbrel-render"
vst3="$NIMBREL_BINARY_DIR/plugin/NIMBREL_artefacts/Release/VST3/NIMBREL.vst3"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() { # name, condition...
  local name=$1; shift
  if "$@"; then echo "ok   $name"; else echo "FAIL $name"; failures=$((failures + 1)); fi
}

sets=(--set mix=0.25 --set expanse=7.5 --set gate=-40 --set centre_drive_band=1 --set lfe_reverb_on=0 --set wet_pan_x=-0.5)

# The document inside a block: the XML text after the 8-byte header.
xml_of() { tail -c +9 "$1" | tr -d '\0'; }

# The document inside a VST3 host state: JUCE's base64 of the component state holds our block.
vst3_xml_of() {
  python3 - "$1" <<'PY'
import re, sys
text = open(sys.argv[1], 'rb').read().decode('utf-8', 'replace')
m = re.search(r'<IComponent>(\d+)\.([^<]*)</IComponent>', text)
chars = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
size, data = int(m.group(1)), m.group(2)
value = 0
for i, c in enumerate(data):
    value |= chars.index(c) << (6 * i)
raw = value.to_bytes((len(data) * 6 + 7) // 8, 'little')[:size]
start = raw.find(b'VC2!')
length = int.from_bytes(raw[start + 4:start + 8], 'little')
sys.stdout.write(raw[start + 8:start + 8 + length].decode('utf-8'))
PY
}

expect_values() { # file-with-xml, label
  # Skewed ranges snap in single precision: 7.5 s of expanse is stored as 7.4999995.
  for pair in 'id="mix" value="0\.25"' 'id="expanse" value="7\.(5|49999)' 'id="gate" value="-40' \
              'id="centre_drive_band" value="1' 'id="lfe_reverb_on" value="0' 'id="wet_pan_x" value="-0\.5' \
              'paramSchema="141"' '<NimbrelParameters '; do
    check "$2 carries $pair" grep -qE "$pair" "$1"
  done
}

"$bin" --silence --seconds 0.2 "${sets[@]}" --save-state "$work/a.bin" --out "$work/a.wav" >/dev/null
"$bin" --silence --seconds 0.2 --state "$work/a.bin" --save-state "$work/b.bin" --out "$work/b.wav" >/dev/null
check "restored state saves the same bytes" cmp -s "$work/a.bin" "$work/b.bin"
xml_of "$work/b.bin" > "$work/b.xml"
expect_values "$work/b.xml" "restored state"

if [ -d "$vst3" ]; then
  "$bin" --plugin "$vst3" --silence --seconds 0.2 "${sets[@]}" --save-state "$work/p1.bin" --out "$work/p1.wav" >/dev/null
  "$bin" --plugin "$vst3" --silence --seconds 0.2 --state "$work/p1.bin" --save-state "$work/p2.bin" --out "$work/p2.wav" >/dev/null
  check "VST3: restored state saves the same bytes" cmp -s "$work/p1.bin" "$work/p2.bin"
  vst3_xml_of "$work/p2.bin" > "$work/p2.xml"
  expect_values "$work/p2.xml" "VST3 restored state"
  check "VST3 and linked documents agree" cmp -s "$work/b.xml" "$work/p2.xml"
else
  echo "FAIL VST3 bundle missing at $vst3"; failures=$((failures + 1))
fi

[ "$failures" -eq 0 ]
