#!/usr/bin/env bash
# The LV2 bundle's parameters as hosts see them.
# 1. Its metadata marks exactly the never-automatable parameters (the eight globals and the nine
#    reverse switches) with lv2:portProperty pprop:notAutomatic.
# 2. A host nobody here wrote hears every value: jalv.gtk3 with its generic UI, under Xvfb on JACK's
#    dummy driver, sets two values at start-up, then asks for all of them (patch:Get). The plug-in
#    must report all 302 parameters (patch:Set), the two set ones at their new values and every other
#    one at its default from the bundle's own metadata.
set -euo pipefail

source "$(dirname "$0")/lib/jack.sh"

bundle_dir="$NIMBREL_BINARY_DIR/plugin/NIMBREL_artefacts/Release/LV2"
bundle="$bundle_dir/NIMBREL.lv2"
uri="https://orlavane.example/plugins/nimbrel"
for tool in sordi Xvfb jackd jack_wait jalv.gtk3; do
  command -v "$tool" >/dev/null || { echo "FAIL $tool missing"; exit 1; }
done
[ -f "$bundle/dsp.ttl" ] || { echo "FAIL no LV2 bundle at $bundle"; exit 1; }

work=$(mktemp -d)
cleanup() {
  end_started_processes
  rm -rf "$work"
}
trap cleanup EXIT
passes=0
failures=0
check() { # name, condition...
  local name=$1; shift
  if "$@"; then echo "ok   $name"; passes=$((passes + 1)); else echo "FAIL $name"; failures=$((failures + 1)); fi
}

# ---- 1. the metadata -------------------------------------------------------------------------------
sordi "$bundle/dsp.ttl" >"$work/dsp.nt"
grep -F "<http://lv2plug.in/ns/lv2core#portProperty> <http://lv2plug.in/ns/ext/port-props#notAutomatic>" "$work/dsp.nt" \
  | sed -E "s#^<$uri:([a-z_]+)>.*#\1#" | sort >"$work/not-automatic"
expected="char_order early_mod gate mirel_path pairs_linked saturation timbre wow_rate reverse"
for pair in centre side rear wide topfront topside toprear lfe; do expected+=" ${pair}_reverse"; done
printf '%s\n' $expected | sort >"$work/expected"
check "notAutomatic marks the 17 never-automatable parameters and no other ($(wc -l <"$work/not-automatic") marked)" \
  cmp -s "$work/expected" "$work/not-automatic"
# Defaults as the bundle states them: "id value" per parameter.
grep -F "<http://lv2plug.in/ns/lv2core#default>" "$work/dsp.nt" | grep "^<$uri:" \
  | sed -E "s#^<$uri:([a-z_]+)> <[^>]+> \"([^\"]+)\".*#\1 \2#" | sort >"$work/defaults"
check "the metadata gives 302 parameter defaults" test "$(wc -l <"$work/defaults")" -eq 302

# ---- 2. the values a host hears --------------------------------------------------------------------
export HOME="$work/home"
mkdir -p "$HOME"
export LV2_PATH="$bundle_dir"
export JACK_DEFAULT_SERVER="nimbrel-lv2-parameters-$$"
export JACK_NO_AUDIO_RESERVATION=1
export NO_AT_BRIDGE=1
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
jackd --no-realtime -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "FAIL Xvfb did not start"; exit 1; }
jack_wait -w -t 10 >/dev/null 2>&1 || { echo "FAIL jackd did not start"; cat "$work/jackd.log"; exit 1; }
# -d prints every message between the plug-in and jalv's UI (on stdout; its notes go to stderr, kept
# apart so they cannot land inside a message). Choices arrive as xsd:int, switches as true/false.
# jalv runs until the plug-in has sent 302 values after jalv's patch:Get, or for 30 s.
replies_after_get() { awk '/a patch:Get/ { n = 0 } /a patch:Set/ { ++n } END { print n + 0 }' "$work/jalv.log"; }
DISPLAY=":$(head -1 "$work/display")" jalv.gtk3 -g -d --jack-name nimbrel \
  -c nimbrel_mix=0.25 -c nimbrel_expanse=7.5 "$uri" >"$work/jalv.log" 2>"$work/jalv.err" &
jalv_pid=$!
pids+=($jalv_pid)
for _ in $(seq 300); do
  grep -q "a patch:Get" "$work/jalv.log" && [ "$(replies_after_get)" -ge 302 ] && break
  kill -0 "$jalv_pid" 2>/dev/null || break
  sleep 0.1
done
sleep 0.2
kill "$jalv_pid" 2>/dev/null || true
wait "$jalv_pid" 2>/dev/null || true

# The last value the plug-in sent for each parameter: "id value".
awk -v prefix="<$uri:" '
  /^## Plugin => UI/ { inPlugin = 1; next }
  /^## UI => Plugin/ { inPlugin = 0; next }
  inPlugin && /patch:property/ { p = $2; sub(prefix, "", p); sub(/>$/, "", p) }
  inPlugin && /patch:value/ && p != "" { v = $2; gsub(/"|\^\^xsd:[a-z]+/, "", v); if (v == "true") v = 1; else if (v == "false") v = 0; last[p] = v; p = "" }
  END { for (k in last) print k, last[k] }' "$work/jalv.log" | sort >"$work/heard"
grep -q "a patch:Get" "$work/jalv.log" || echo "     (jalv sent no patch:Get)"
check "jalv hears all 302 parameters ($(wc -l <"$work/heard") heard)" test "$(wc -l <"$work/heard")" -eq 302
value_of() { awk -v id="$1" '$1 == id { print $2 }' "$work/heard"; }
near() { awk -v a="$1" -v b="$2" 'BEGIN { d = a - b; if (d < 0) d = -d; m = (b < 0 ? -b : b); exit !(a != "" && d <= 1e-4 * (m > 1 ? m : 1)) }'; }
check "mix as jalv set it ($(value_of mix))" near "$(value_of mix)" 0.25
check "expanse as jalv set it ($(value_of expanse))" near "$(value_of expanse)" 7.5
off=$(join "$work/defaults" "$work/heard" | awk '$1 != "mix" && $1 != "expanse" {
  d = $2 - $3; if (d < 0) d = -d; m = ($2 < 0 ? -$2 : $2); if (d > 1e-4 * (m > 1 ? m : 1)) printf "%s=%s (default %s) ", $1, $3, $2 }')
check "every other parameter at its default${off:+: $off}" test -z "$off"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
