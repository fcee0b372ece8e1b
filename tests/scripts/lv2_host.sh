#!/usr/bin/env bash
# The built LV2 bundle through a host of the tests' own (tools/lv2host, plain LV2 C API):
# 1. every scale point of every choice in the bundle's dsp.ttl, sent as an LV2 host sends it (a
#    patch:Set of the point's value, typed as the parameter's rdfs:range), is the choice the plug-in
#    takes (its answer to patch:Get is the point's position among the choices);
# 2. choices are atom:Int with lv2:enumeration and lv2:integer, switches atom:Bool with lv2:toggled;
# 3. after activation no run carries more than 32 announcements, and all 302 values arrive;
# 4. malformed input in a sequence that ends at an inaccessible page (an event, object or property
#    that runs past its container, a number atom of size 0 at the very end) is dropped without a
#    read past the buffer, and a patch:Set of NaN or an infinity leaves the value as it was;
#    output buffers of 0, 8 and 16 bytes still work;
# 5. a host without urid:map, opts:options and bufs:boundedBlockLength that connects no atom
#    port, and runs longer blocks than any stated, still plays the defaults.
set -euo pipefail
bundle="$NIMBREL_BINARY_DIR/plugin/NIMBREL_artefacts/Release/LV2/NIMBREL.lv2"
host="$NIMBREL_BINARY_DIR/bin/nimbrel-lv2host"
uri="https://orlavane.example/plugins/nimbrel"
[ -f "$bundle/dsp.ttl" ] || { echo "FAIL no LV2 bundle at $bundle"; exit 1; }
[ -x "$host" ] || { echo "FAIL no $host"; exit 1; }
command -v sordi >/dev/null || { echo "FAIL sordi missing"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME"
passes=0
failures=0
check() { # name, condition...
  local name=$1; shift
  if "$@"; then echo "ok   $name"; passes=$((passes + 1)); else echo "FAIL $name"; failures=$((failures + 1)); fi
}

# ---- 1. scale points -------------------------------------------------------------------------------
# "id type value position label" for every scale point of every choice (enumeration, not toggled),
# read from the TTL as JUCE writes it: one statement per parameter, its points in order.
awk '
  /^plug:[a-z_0-9]+$/ { id = substr($1, 6); type = "f"; choice = 0; n = 0; next }
  /rdfs:range atom:Int/ { type = "i" }
  /rdfs:range atom:Bool/ { type = "b" }
  /lv2:portProperty lv2:enumeration/ { choice = ($0 !~ /toggled/) }
  /^\t\trdfs:label / { label = $0; sub(/^\t\trdfs:label "/, "", label); sub(/" ;$/, "", label) }
  /^\t\trdf:value / { if (choice) { v = $2; print id, type, v, n, label } ++n }
' "$bundle/dsp.ttl" >"$work/points"
check "the TTL has scale points for 38 choices ($(cut -d' ' -f1 "$work/points" | sort -u | wc -l))" \
  test "$(cut -d' ' -f1 "$work/points" | sort -u | wc -l)" -eq 38
cut -d' ' -f1-3 "$work/points" | "$host" "$bundle" set-get >"$work/answers"
# "id type value answer-type answer" against the point's position.
paste -d' ' <(cut -d' ' -f4,5- "$work/points") "$work/answers" >"$work/joined"
wrong=$(awk '{ position = $1; answer = $NF; if (answer != position) print }' "$work/joined")
check "every scale point's value selects its own choice ($(wc -l <"$work/answers") points)" \
  test -z "$wrong" -a "$(wc -l <"$work/answers")" -eq "$(wc -l <"$work/points")"
[ -z "$wrong" ] || printf '%s\n' "$wrong" | head -5
check "Hall is 1" grep -q '^reverb_type i 1 i 1$' "$work/answers"
check "drive_band's default, 3 (HPF), is one of its points" grep -q '^drive_band i 3 i 3$' "$work/answers"

# ---- 2. types and flags as hosts read them -----------------------------------------------------------
sordi "$bundle/dsp.ttl" >"$work/dsp.nt"
has() { grep -qF "<$uri:$1> <$2> <$3>" "$work/dsp.nt"; }
lv2=http://lv2plug.in/ns/lv2core
atom=http://lv2plug.in/ns/ext/atom
rdfs=http://www.w3.org/2000/01/rdf-schema
flags_ok=1
for id in reverb_type lfe_reverb_type drive_band drive_mode drive_slope char_pos char_order; do
  has "$id" "$rdfs#range" "$atom#Int" && has "$id" "$lv2#portProperty" "$lv2#enumeration" \
    && has "$id" "$lv2#portProperty" "$lv2#integer" || { flags_ok=0; echo "  $id"; }
done
for id in reverb_on centre_shimmer_on character_on filter_path mirel_path shimmer_path pairs_linked reverse; do
  has "$id" "$rdfs#range" "$atom#Bool" && has "$id" "$lv2#portProperty" "$lv2#toggled" || { flags_ok=0; echo "  $id"; }
done
check "choices are atom:Int, enumeration and integer; switches atom:Bool and toggled" test "$flags_ok" -eq 1
floats=$(grep -cF "<$rdfs#range> <$atom#Float>" "$work/dsp.nt" || true)
ints=$(grep -cF "<$rdfs#range> <$atom#Int>" "$work/dsp.nt" || true)
bools=$(grep -cF "<$rdfs#range> <$atom#Bool>" "$work/dsp.nt" || true)
check "ranges: 38 Int, 48 Bool, 216 Float ($ints, $bools, $floats)" test "$ints/$bools/$floats" = "38/48/216"
printf 'reverb_on b 0\nmix f 0.25\n' | "$host" "$bundle" set-get >"$work/typed"
check "a switch comes back as atom:Bool" grep -qx 'reverb_on b 0 b 0' "$work/typed"
check "a float comes back as atom:Float" grep -qx 'mix f 0.25 f 0.25' "$work/typed"

# ---- 3. announcements after activation -----------------------------------------------------------------
out=$("$host" "$bundle" announce)
most=$(sed -E 's/.*most_per_run=([0-9]+).*/\1/' <<<"$out")
check "all 302 values are announced ($out)" grep -q 'parameters=302' <<<"$out"
check "no run carries more than 32 announcements" test "$most" -le 32

# ---- 4. malformed and non-finite input ---------------------------------------------------------------
for case in event-past-end object-past-event property-past-object empty-urid-at-end empty-float-at-end; do
  status=0
  out=$("$host" "$bundle" atom "$case" 2>&1) || status=$?
  check "$case is dropped without reading past the buffer (status $status, $out)" test "$status" -eq 0 -a "$out" = "mix=0.423"
done
for case in nan inf -inf double-nan; do
  status=0
  out=$("$host" "$bundle" atom "$case" 2>&1) || status=$?
  check "a patch:Set of $case is refused (status $status, $out)" test "$status" -eq 0 -a "$out" = "mix=0.423"
done
for bytes in 0 8 16; do
  status=0
  out=$("$host" "$bundle" --out-capacity "$bytes" announce 2>&1) || status=$?
  check "an output buffer of $bytes bytes works (status $status)" test "$status" -eq 0
done

# ---- 5. a host with plain ports only -------------------------------------------------------------------
for flags in "--no-map --no-options --no-bounded --no-atoms" "--no-options --no-bounded --block 6000" "--no-atoms --block 64"; do
  status=0
  # shellcheck disable=SC2086
  out=$("$host" "$bundle" $flags play 2>&1) || status=$?
  ok=$(awk -v s="$status" '{ split($1, p, "="); split($2, f, "="); split($3, l, "=") }
                           END { print (s == 0 && p[2] > 0.01 && f[2] == 1 && l[2] == 240) ? 1 : 0 }' <<<"$out")
  check "plays its defaults with $flags ($out)" test "$ok" -eq 1
done

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
