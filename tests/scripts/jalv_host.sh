#!/usr/bin/env bash
# Runs the LV2 bundle in jalv, a host nobody here wrote, on JACK's dummy driver. A
# transport-aware metronome plays one 40 ms click when the transport starts; the click and
# the plug-in's outputs are recorded in the same JACK cycle. The output must be the reverb's:
# a tail that lasts seconds past the click and falls window by window, at the levels and decay
# rate that nimbrel-render gives for the recorded click with the same default settings.
set -euo pipefail

source "$(dirname "$0")/lib/jack.sh"

bundle_dir="$NIMBREL_BINARY_DIR/plugin/NIMBREL_artefacts/Release/LV2"
render="$NIMBREL_BINARY_DIR/bin/nimbrel-render"
uri="https://orlavane.example/plugins/nimbrel"
for tool in jackd jalv jack_metro jack_rec jack_connect jack_wait jack_transport sox; do
  command -v "$tool" >/dev/null || { echo "$tool missing"; exit 1; }
done
[ -x "$render" ] || { echo "nimbrel-render missing at $render"; exit 1; }

work=$(mktemp -d)
export LV2_PATH="$bundle_dir"
export JACK_DEFAULT_SERVER="nimbrel-test-$$"
export JACK_NO_AUDIO_RESERVATION=1
cleanup() {
  exec 3>&- 2>/dev/null || true
  end_started_processes
  rm -rf "$work"
}
trap cleanup EXIT

jackd --no-realtime -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
pids+=($!)
jack_wait -w -t 10 >/dev/null 2>&1

# jalv quits when its standard input closes; a FIFO held open on fd 3 keeps it running.
mkfifo "$work/stdin"
jalv -n nimbrel "$uri" <"$work/stdin" >"$work/jalv.log" 2>&1 &
pids+=($!)
exec 3>"$work/stdin"
wait_for_port() {
  for _ in $(seq 50); do
    jack_lsp 2>/dev/null | grep -qx "$1" && return 0
    sleep 0.2
  done
  return 1
}
wait_for_port nimbrel:audio_out_2 || { echo "jalv did not start:"; cat "$work/jalv.log"; exit 1; }

# Six beats a minute: the next click would come 10 s after the first, long after the recording.
printf 'stop\nlocate 0\n' | jack_transport >/dev/null 2>&1
jack_metro -n metro -b 6 -f 880 -D 40 -A 0.5 -t >/dev/null 2>&1 &
pids+=($!)
wait_for_port metro:6_bpm || { echo "jack_metro did not start"; exit 1; }
jack_connect metro:6_bpm nimbrel:audio_in_1
jack_connect metro:6_bpm nimbrel:audio_in_2
jack_rec -f "$work/recorded.wav" -d 6 -b 24 metro:6_bpm nimbrel:audio_out_1 nimbrel:audio_out_2 >/dev/null 2>&1 &
recorder=$!
pids+=($recorder)
# Start the transport only once the recorder is connected, so the click lands in the recording.
for _ in $(seq 50); do
  jack_lsp -c nimbrel:audio_out_2 2>/dev/null | grep -q '^ ' && break
  sleep 0.1
done
sleep 0.3
printf 'play\n' | jack_transport >/dev/null 2>&1
wait "$recorder" || true
printf 'stop\n' | jack_transport >/dev/null 2>&1

passed=0
failed=0
check() { # name, condition...
  local name=$1; shift
  if "$@"; then echo "ok   $name"; passed=$((passed + 1)); else echo "FAIL $name"; failed=$((failed + 1)); fi
}
[ -s "$work/recorded.wav" ] || { echo "FAIL nothing recorded"; cat "$work/jalv.log"; exit 1; }

# The same click through the linked processor. The MIREL network's modulation makes the
# early tail depend on when the click comes (single windows moved by up to 6 dB), so the click
# is rendered at six offsets and jalv's tail must lie within what those renders span.
offsets="0.3 0.55 0.8 1.05 1.3 1.55"
# Prints "onset clickPeak inputAfter finite rms1 rms2 rms3 rms4", the click taken from the first
# channel of the click file and the outputs from the last two of the output file: RMS of both
# outputs in dBFS over windows 0.1-0.3, 0.5-0.9, 1.2-1.8 and 2.2-3.0 s after the click's onset.
analyse() { # click file, output file
  paste <(sox -V1 "$1" -t dat - remix 1 | grep -v '^;') <(sox -V1 "$2" -t dat - | grep -v '^;') | awk '
    BEGIN { onset = -1; split("0.1 0.5 1.2 2.2", from, " "); split("0.3 0.9 1.8 3.0", to, " "); finite = 1 }
    {
      n = NR - 1; x = $2; l = $(NF - 1); r = $NF
      if (tolower(l r) ~ /nan|inf/) finite = 0
      if (onset < 0 && (x > 0.01 || x < -0.01)) onset = n
      if (onset >= 0) {
        t = (n - onset) / 48000
        if (t < 0.05 && (x > peak || -x > peak)) peak = (x > 0 ? x : -x)
        if (t >= 0.06 && (x > after || -x > after)) after = (x > 0 ? x : -x)
        for (w = 1; w <= 4; ++w)
          if (t >= from[w] && t < to[w]) { e[w] += l * l + r * r; c[w] += 2 }
      }
    }
    END {
      printf "%d %.4f %.6f %d", onset, peak, after, finite
      for (w = 1; w <= 4; ++w) printf " %.2f", (c[w] > 0 && e[w] > 0) ? 10 * log(e[w] / c[w]) / log(10) : -999
      printf "\n"
    }'
}
read -r onset peak after finite j1 j2 j3 j4 <<<"$(analyse "$work/recorded.wav" "$work/recorded.wav")"
echo "click at sample $onset, peak $peak; jalv tail dBFS: $j1 $j2 $j3 $j4"
total=$(soxi -s "$work/recorded.wav")
check "one click recorded, early enough for 3 s of tail" \
  awk -v o="$onset" -v p="$peak" -v a="$after" -v n="$total" 'BEGIN { exit !(o >= 0 && o + 3.0 * 48000 <= n && p > 0.3 && a < 1e-4) }'
check "jalv's output is finite" test "$finite" -eq 1
check "the tail starts well above silence" awk -v a="$j1" 'BEGIN { exit !(a > -60) }'
check "the tail falls in every window" awk -v a="$j1" -v b="$j2" -v c="$j3" -v d="$j4" 'BEGIN { exit !(a > b + 3 && b > c + 3 && c > d + 3) }'
check "the tail still rings 2.2-3.0 s after a 40 ms click" awk -v d="$j4" 'BEGIN { exit !(d > -110) }'
[ "$onset" -ge 0 ] || { echo "$passed passed, $((failed + 1)) failed"; exit 1; }

slope() { # four window levels in dB -> least-squares slope in dB/s over the window centres
  awk -v a="$*" 'BEGIN { split(a, y, " "); split("0.2 0.7 1.5 2.6", t, " ")
    for (i = 1; i <= 4; ++i) { sx += t[i]; sy += y[i]; sxx += t[i] * t[i]; sxy += t[i] * y[i] }
    printf "%.2f", (4 * sxy - sx * sy) / (4 * sxx - sx * sx) }'
}
sox -V1 "$work/recorded.wav" -e floating-point -b 32 "$work/click.wav" remix 1 1 \
  trim "$(awk -v o="$onset" 'BEGIN { printf "%.6f", (o > 480 ? o - 480 : 0) / 48000 }')" 0.1
rendered=()
for offset in $offsets; do
  sox -V1 "$work/click.wav" "$work/click-$offset.wav" pad "$offset"
  "$render" --in "$work/click-$offset.wav" --seconds "$(awk -v o="$offset" 'BEGIN { print o + 3.2 }')" --block 512 \
    --out "$work/rendered-$offset.wav" >/dev/null
  read -r _ _ _ rfinite r1 r2 r3 r4 <<<"$(analyse "$work/click-$offset.wav" "$work/rendered-$offset.wav")"
  [ "$rfinite" -eq 1 ] || { echo "FAIL nimbrel-render's output is not finite"; failed=$((failed + 1)); }
  rendered+=("$r1 $r2 $r3 $r4 $(slope $r1 $r2 $r3 $r4)")
  echo "nimbrel-render, click at $offset s: $r1 $r2 $r3 $r4 dBFS, $(slope $r1 $r2 $r3 $r4) dB/s"
done
js=$(slope $j1 $j2 $j3 $j4)
echo "jalv: $js dB/s"
# Each window and the decay rate must lie within the renders' span, widened by 4 dB and 10%: one
# window of the six renders has spread as little as 1.5 dB while the modulation moves single
# windows by up to 6 dB between starts (jalv measured 3 dB outside such a narrow span once).
check "every window and the decay rate within the span of nimbrel-render's" \
  awk -v j="$j1 $j2 $j3 $j4 $js" -v r="$(printf '%s\n' "${rendered[@]}")" '
  BEGIN {
    split(j, x, " "); n = split(r, rows, "\n")
    for (k = 1; k <= 5; ++k) { lo[k] = 1e9; hi[k] = -1e9 }
    for (i = 1; i <= n; ++i) { split(rows[i], y, " "); for (k = 1; k <= 5; ++k) { if (y[k] < lo[k]) lo[k] = y[k]; if (y[k] > hi[k]) hi[k] = y[k] } }
    for (k = 1; k <= 4; ++k) if (x[k] < lo[k] - 4 || x[k] > hi[k] + 4) { print "window " k ": " x[k] " outside " lo[k] " .. " hi[k]; exit 1 }
    if (x[5] < lo[5] * 1.1 || x[5] > hi[5] * 0.9) { print "decay " x[5] " outside " lo[5] " .. " hi[5]; exit 1 }
    exit 0
  }'
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
