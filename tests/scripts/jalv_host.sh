#!/usr/bin/env bash
# Runs the LV2 bundle in jalv, a host nobody here wrote, on JACK's dummy driver. A
# transport-aware metronome plays one 40 ms click when the transport starts; the click and
# the plug-in's outputs are recorded in the same JACK cycle. The output must be the reverb's:
# a tail that lasts seconds past the click and falls window by window, at the levels that
# nimbrel-render gives for the recorded click with the same default settings.
set -euo pipefail

# JACK keeps its server registry in /dev/shm, and servers that died without cleaning up fill
# it ("Too many servers already active"). Where we may, run in a private /dev/shm of our own.
if [ -z "${NIMBREL_JACK_ISOLATED:-}" ] && [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null \
   && unshare --mount --propagation private true 2>/dev/null; then
  exec env NIMBREL_JACK_ISOLATED=1 unshare --mount --propagation private \
    bash -c 'mount -t tmpfs tmpfs /dev/shm && exec bash "$0"' "$0"
fi

bundle_dir="$NIMBREL_BINARY_DIR/plugin/NIMBREL_artefacts/Release/LV2"
render="$NIMBREL_BINARY_DIR/bin/nimbrel-render"
uri="https://orlavane.example/plugins/nimbrel"
for tool in jackd jalv jack_metro jack_rec jack_connect jack_wait jack_transport sox; do
  command -v "$tool" >/dev/null || { echo "$tool missing"; exit 1; }
done

work=$(mktemp -d)
export LV2_PATH="$bundle_dir"
export JACK_DEFAULT_SERVER="nimbrel-test-$$"
export JACK_NO_AUDIO_RESERVATION=1
pids=()
cleanup() {
  exec 3>&- 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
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
jack_rec -f "$work/recorded.wav" -d 5 -b 24 metro:6_bpm nimbrel:audio_out_1 nimbrel:audio_out_2 >/dev/null 2>&1 &
recorder=$!
pids+=($recorder)
sleep 0.4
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

# The same click through the linked processor, sample for sample where jalv heard it.
sox -V1 "$work/recorded.wav" -e floating-point -b 32 "$work/click.wav" remix 1 1
seconds=$(soxi -D "$work/click.wav")
"$render" --in "$work/click.wav" --seconds "$seconds" --block 512 --out "$work/rendered.wav" >/dev/null

# Prints "onset clickPeak inputAfter finite rms1 rms2 rms3 rms4" for a file whose first channel
# is the click (or the given file's first column) and whose last two are the outputs: RMS of
# both outputs in dBFS over windows 0.1-0.3, 0.5-0.9, 1.2-1.8 and 2.2-3.0 s after the onset.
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
read -r _ _ _ rfinite r1 r2 r3 r4 <<<"$(analyse "$work/recorded.wav" "$work/rendered.wav")"
echo "click at sample $onset, peak $peak; jalv tail dBFS: $j1 $j2 $j3 $j4; nimbrel-render: $r1 $r2 $r3 $r4"

total=$(soxi -s "$work/recorded.wav")
check "one click recorded, early enough for 3 s of tail" \
  awk -v o="$onset" -v p="$peak" -v a="$after" -v n="$total" 'BEGIN { exit !(o >= 0 && o + 3.0 * 48000 <= n && p > 0.3 && a < 1e-4) }'
check "jalv's output is finite" test "$finite" -eq 1
check "the tail starts well above silence" awk -v a="$j1" 'BEGIN { exit !(a > -60) }'
check "the tail falls in every window" awk -v a="$j1" -v b="$j2" -v c="$j3" -v d="$j4" 'BEGIN { exit !(a > b + 3 && b > c + 3 && c > d + 3) }'
check "the tail still rings 2.2-3.0 s after a 40 ms click" awk -v d="$j4" 'BEGIN { exit !(d > -110) }'
check "nimbrel-render's output is finite" test "$rfinite" -eq 1
# The MIREL network's modulation ran on while jalv idled, so the tails match in level, not sample for sample.
check "each window within 3 dB of nimbrel-render's" awk -v a="$j1 $j2 $j3 $j4" -v b="$r1 $r2 $r3 $r4" '
  BEGIN { split(a, x, " "); split(b, y, " "); for (i = 1; i <= 4; ++i) if (x[i] - y[i] > 3 || y[i] - x[i] > 3) exit 1; exit 0 }'
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
