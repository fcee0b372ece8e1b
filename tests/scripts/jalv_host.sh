#!/usr/bin/env bash
# Runs the LV2 bundle in jalv, a host nobody here wrote, on JACK's dummy driver: a metronome
# click goes in, the plug-in's outputs are recorded, and the recording must carry the signal
# (finite, not silent) on both channels.
set -euo pipefail

# JACK keeps its server registry in /dev/shm, and servers that died without cleaning up fill
# it ("Too many servers already active"). Where we may, run in a private /dev/shm of our own.
if [ -z "${NIMBREL_JACK_ISOLATED:-}" ] && [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null \
   && unshare --mount --propagation private true 2>/dev/null; then
  exec env NIMBREL_JACK_ISOLATED=1 unshare --mount --propagation private \
    bash -c 'mount -t tmpfs tmpfs /dev/shm && exec bash "$0"' "$0"
fi

bundle_dir="$NIMBREL_BINARY_DIR/plugin/NIMBREL_artefacts/Release/LV2"
uri="https://orlavane.example/plugins/nimbrel"
for tool in jackd jalv jack_metro jack_rec jack_connect jack_wait sox; do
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
for _ in $(seq 50); do
  jack_lsp 2>/dev/null | grep -q '^nimbrel:audio_out_2$' && break
  sleep 0.2
done
jack_lsp | grep -q '^nimbrel:audio_out_2$' || { echo "jalv did not start:"; cat "$work/jalv.log"; exit 1; }

jack_metro -n metro -b 120 -f 880 -D 40 -A 0.5 >/dev/null 2>&1 &
pids+=($!)
sleep 0.5
jack_connect metro:120_bpm nimbrel:audio_in_1
jack_connect metro:120_bpm nimbrel:audio_in_2
jack_rec -f "$work/out.wav" -d 3 -b 24 nimbrel:audio_out_1 nimbrel:audio_out_2 >/dev/null 2>&1

passed=0
failed=0
for ch in 1 2; do
  rms=$(sox "$work/out.wav" -n remix "$ch" stat 2>&1 | awk '/RMS +amplitude/ { print $3 }')
  if awk -v r="$rms" 'BEGIN { exit !(r > 0.001 && r < 10) }'; then
    echo "ok   channel $ch carries the signal (RMS $rms)"; passed=$((passed + 1))
  else
    echo "FAIL channel $ch RMS '$rms'"; failed=$((failed + 1))
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
