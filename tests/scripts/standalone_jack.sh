#!/usr/bin/env bash
# The Standalone on JACK (the dummy driver, under Xvfb). Its audio settings name JACK (written to
# its settings file as its Audio/MIDI settings dialog saves them, input unmuted): its ports appear
# under the plug-in's name, an impulse played into them comes back on both outputs, delayed by the
# plug-in's latency, with a decaying tail; SIGTERM then ends it with the JACK set-up saved.
# Then it must start where JACK is absent: no server running, and (where the script may mount
# over it) no libjack to load, asked for JACK all the same.
# Skipped, with a message, when a tool is missing.
set -euo pipefail
source "$(dirname "$0")/lib/editor_x11.bash"
require_tools Xvfb jackd jack_wait jack_lsp jack_connect xdotool unshare setsid
# First: it may run the script again in a private /dev/shm.
source "$(dirname "$0")/lib/jack.sh"
source "$(dirname "$0")/lib/standalone.bash"
[ -x "$standalone_app" ] || { echo "skipped: the Standalone is not built"; exit 0; }
probe="$NIMBREL_BINARY_DIR/bin/nimbrel-jack-probe"
[ -x "$probe" ] || { echo "FAIL $probe is not built"; exit 1; }

export HOME="$work/home" JACK_DEFAULT_SERVER="nimbrel-standalone-$$" JACK_NO_AUDIO_RESERVATION=1
mkdir -p "$HOME"

rate=48000 period=512
jackd --no-realtime -d dummy -r $rate -p $period >"$work/jackd.log" 2>&1 &
jack_pid=$!
jack_wait -w -t 10 >/dev/null 2>&1 || { echo "FAIL jackd did not start"; cat "$work/jackd.log"; exit 1; }
start_xvfb "$work" 1600x1000x24 || { echo "FAIL Xvfb did not start"; exit 1; }

jack_setup='<DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"/>'
write_standalone_settings "$jack_setup" 0
start_standalone "$work/app.log"
log_has "opened (" 30 || { echo "FAIL the Standalone did not start"; tail -5 "$work/app.log"; exit 1; }

ports=""
for _ in $(seq 100); do
  ports=$(jack_lsp 2>/dev/null | grep '^NIMBREL:' | tr '\n' ' ' || true)
  [ "$ports" = "NIMBREL:in_1 NIMBREL:in_2 NIMBREL:out_1 NIMBREL:out_2 " ] && break
  sleep 0.2
done
[ "$ports" = "NIMBREL:in_1 NIMBREL:in_2 NIMBREL:out_1 NIMBREL:out_2 " ] \
  && ok "its JACK ports appear under the plug-in's name: $ports" \
  || { fail "its JACK ports are \"$ports\", not NIMBREL:in_1, in_2, out_1, out_2"; tail -5 "$work/app.log"; }

if [ "$failed" -eq 0 ]; then
  "$probe" nimbrel-probe 3 250 >"$work/probe.out" 2>"$work/probe.err" &
  probe_pid=$!
  for _ in $(seq 100); do grep -q ready "$work/probe.out" && break; sleep 0.1; done
  for c in 1 2; do
    jack_connect nimbrel-probe:out "NIMBREL:in_$c"
    jack_connect "NIMBREL:out_$c" "nimbrel-probe:in_$c"
  done
  probe_status=0
  wait "$probe_pid" || probe_status=$?
  [ "$probe_status" -eq 0 ] || { fail "the probe failed ($probe_status): $(cat "$work/probe.err")"; }
  latency=$(sed -n 's/.*prepared .*, latency \([0-9]*\) samples.*/\1/p' "$(standalone_log)" | tail -1)
  latency=${latency:-240}
  for c in 1 2; do
    line=$(grep "^in_$c " "$work/probe.out" || true)
    echo "     out_$c: $line"
    onset=$(sed -n 's/.* onset=\(-\?[0-9]*\) .*/\1/p' <<<"$line")
    IFS=, read -r -a rms <<<"$(sed -n 's/.* rms_db=//p' <<<"$line")"
    if [ -z "$onset" ] || [ "$onset" -lt 0 ]; then fail "out_$c: the impulse did not come back"; continue; fi
    # The dry path is delayed by the reported latency; JACK adds at most two periods around the loop.
    [ "$onset" -ge "$latency" ] && [ "$onset" -le $((latency + 2 * period)) ] \
      && ok "out_$c: the impulse comes back after $onset samples (latency $latency, period $period)" \
      || fail "out_$c: the impulse came back after $onset samples, not $latency..$((latency + 2 * period))"
    # A tail: well above silence half a second on, and decaying over the three seconds.
    awk -v a="${rms[2]}" -v b="${rms[11]}" 'BEGIN { exit !(a > -90 && b < a - 6) }' \
      && ok "out_$c: a tail, ${rms[2]} dB at 0.5 s, ${rms[11]} dB at 2.75 s" \
      || fail "out_$c: no decaying tail (${rms[2]} dB at 0.5 s, ${rms[11]} dB at 2.75 s)"
  done
fi

kill -TERM "$app_pid" 2>/dev/null || true
wait_for_exit "$app_pid" 20
[ "$exit_status" = 0 ] && ok "SIGTERM ends it with status 0" || fail "SIGTERM: exit status $exit_status, not 0"
# Rewritten on the way out (the window's place is new in it), still naming JACK.
grep -q 'deviceType="JACK"' "$(standalone_settings)" && grep -q 'name="windowX"' "$(standalone_settings)" \
  && ok "the settings file is saved with the JACK set-up" || fail "the settings file was not saved with the JACK set-up"
kill_standalone_group "$app_pid"
app_pid=""

# Without JACK: no server, then no library either. It must start, open its window and quit on
# request as usual.
kill "$jack_pid" 2>/dev/null; wait "$jack_pid" 2>/dev/null || true
jack_pid=""
libjack=$(readlink -f /usr/lib/x86_64-linux-gnu/libjack.so.0 2>/dev/null || true)
cases="no-server"
if [ -n "$libjack" ] && [ "$(id -u)" -eq 0 ] && unshare --mount --propagation private true 2>/dev/null; then
  cases="$cases no-libjack"
else
  echo "     (libjack stays loadable here: no private mount to hide it)"
fi
for case in $cases; do
  rm -rf "$HOME"; mkdir -p "$HOME"
  write_standalone_settings "$jack_setup" 0
  if [ "$case" = no-libjack ]; then
    start_standalone "$work/app-$case.log" unshare --mount --propagation private \
      sh -c 'mount --bind /dev/null "$1" && shift && exec "$@"' sh "$libjack"
  else
    start_standalone "$work/app-$case.log"
  fi
  if log_has "window opened" 30 && sleep 2 && kill -0 "$app_pid" 2>/dev/null; then
    ok "$case: it starts and opens its window"
    [ "$case" = no-libjack ] && { grep -q libjack "/proc/$app_pid/maps" && fail "$case: libjack was loaded after all" || ok "$case: libjack is not loaded"; }
  else
    fail "$case: it did not start"; tail -5 "$work/app-$case.log"
  fi
  kill -TERM "$app_pid" 2>/dev/null || true
  wait_for_exit "$app_pid" 20
  [ "$exit_status" = 0 ] && ok "$case: SIGTERM ends it with status 0" || fail "$case: exit status $exit_status, not 0"
  kill_standalone_group "$app_pid"
  app_pid=""
done

echo "$failed failed"
[ "$failed" -eq 0 ]
