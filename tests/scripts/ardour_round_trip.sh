#!/usr/bin/env bash
# Both formats through a real DAW, headless: Debian's Ardour 7.3 (ardour7-lua on its "None (Dummy)"
# backend, and ardour7-export), with the bundles installed in ~/.vst3 and ~/.lv2 as a user would.
# A session records four seconds of silence on a stereo track, whose take is then replaced by a 5 ms
# pulse at 0.5 s. For each format: insert the plug-in (latency 240) and read Ardour's controls, export;
# set Mix and Expanse through Ardour's controls, save, reopen and read them again, export again.
# Each export must be finite, carry the dry click at its own sample (Ardour's latency compensation of
# the 240 samples) and a tail; the second, with its shorter Expanse, must ring shorter, which shows
# the reopened session kept the settings. The VST3 on 6- and 12-channel tracks: Ardour runs stereo copies
# of it, as the README says.
# Ardour's controls of the VST3 read the plug-in's values (normalised) on insert and after reopening.
# Those of the LV2's patch parameters hold only what the session set: Ardour 7.3 keeps the values an
# LV2 plug-in reports for its editor, not for these controls, so they read 0.0 on insert and after
# reopening; the script prints them. Ardour reads the LV2's switches as toggles and its choices as
# whole-number steps. Label long: installs Debian's ardour when it is missing.
set -euo pipefail
start_time=$SECONDS
artefacts="$NIMBREL_BINARY_DIR/plugin/NIMBREL_artefacts/Release"
for f in "$artefacts/VST3/NIMBREL.vst3" "$artefacts/LV2/NIMBREL.lv2"; do
  [ -e "$f" ] || { echo "FAIL missing $f"; exit 1; }
done
command -v sox >/dev/null || { echo "FAIL sox missing"; exit 1; }

if ! command -v ardour7-lua >/dev/null || ! command -v ardour7-export >/dev/null; then
  echo "installing Debian's ardour"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  t0=$SECONDS
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends ardour >/dev/null
  echo "     installed in $((SECONDS - t0)) s"
fi
scanner=/usr/lib/ardour7/ardour-vst3-scanner
[ -x "$scanner" ] || { echo "FAIL $scanner missing"; exit 1; }

work=$(mktemp -d)
trap '[ -n "${NIMBREL_KEEP_WORK:-}" ] && echo "work kept in $work" || rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME/.vst3" "$HOME/.lv2"
# Copies keep the build's times: Ardour trusts the scanner's cache only when it is newer than the
# module, and a copy made in the same second as the scan left the VST3 unlisted in 2 of 4 runs.
cp -a "$artefacts/VST3/NIMBREL.vst3" "$HOME/.vst3/"
cp -a "$artefacts/LV2/NIMBREL.lv2" "$HOME/.lv2/"
# The headless session finds a VST3 only in the scanner's cache.
LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -q -f "$HOME/.vst3/NIMBREL.vst3"

passes=0
failures=0
check() { # name, condition...
  local name=$1; shift
  if "$@"; then echo "ok   $name"; passes=$((passes + 1)); else echo "FAIL $name"; failures=$((failures + 1)); fi
}

# ---- Lua: the engine, the base session, the steps of each format ------------------------------------
cat >"$work/engine.lua" <<'EOF'
ARDOUR.config():set_hide_dummy_backend(false)
AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:set_device_name("Silence")
AudioEngine:set_sample_rate(48000)
AudioEngine:set_buffer_size(512)
assert(AudioEngine:start(false) == 0, "the audio engine did not start")
function print_values(p) -- "value<TAB>parameter<TAB>value<TAB>kind" for each of the plug-in's controls
  for param in p:to_automatable():all_automatable_params():iter() do
    local ac = p:to_automatable():automation_control(param, false)
    local kind = ac:name():find("^property%-") and "property" or "port"
    print(string.format("value\t%s\t%.6f\t%s", ac:desc().label, ac:get_value(), kind))
    print(string.format("flags\t%s\t%s %s", ac:desc().label, ac:desc().toggled and "toggled" or "-", ac:desc().integer_step and "integer" or "-"))
  end
end
function open_with_plugin() -- the session of the arguments and its track's plug-in
  local s = load_session(arg[1], arg[2])
  assert(s, "no session")
  local p = s:route_by_name("T"):nth_plugin(0)
  assert(not p:isnil(), "the plug-in is gone")
  return s, p
end
function set_value(p, label, value)
  for param in p:to_automatable():all_automatable_params():iter() do
    local ac = p:to_automatable():automation_control(param, false)
    if ac:desc().label == label then ac:set_value(value, PBD.GroupControlDisposition.NoGroup); return end
  end
  error("no control " .. label)
end
EOF
cat >"$work/base.lua" <<'EOF'
dofile(arg[3])
local s = create_session(arg[1], arg[2], 48000)
assert(s, "no session")
local t = s:new_audio_track(2, 2, nil, 1, "T", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
local _, ports = AudioEngine:get_backend_ports("", ARDOUR.DataType("audio"), ARDOUR.PortFlags.IsOutput | ARDOUR.PortFlags.IsPhysical, C.StringVector())
local capture = {}
for name in ports[4]:iter() do capture[#capture + 1] = name end
t:input():disconnect_all(nil)
t:input():audio(0):connect(capture[1])
t:input():audio(1):connect(capture[2])
t:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
s:maybe_enable_record(false)
s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(4200000)
s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(500000)
t:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
s:save_state("", false, false, false, false, false)
for r in t:playlist():region_list():iter() do print(string.format("region %d %d", r:position():samples(), r:length():samples())) end
close_session()
EOF
cat >"$work/insert.lua" <<'EOF'
dofile(arg[3])
local s = load_session(arg[1], arg[2])
assert(s, "no session")
local t = s:route_by_name("T")
-- Whether Ardour's plug-in manager lists it (a VST3 only from the scanner's cache).
for info in ARDOUR.LuaAPI.list_plugins():iter() do
  if info.unique_id == arg[4] then print("listed\t" .. info.name) end
end
local p = ARDOUR.LuaAPI.new_plugin(s, arg[4], arg[5] == "vst3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2, "")
assert(not p:isnil(), "Ardour does not find the plug-in")
assert(t:add_processor_by_index(p, 0, nil, true) == 0, "Ardour refused the plug-in")
ARDOUR.LuaAPI.usleep(300000)
print("latency\t" .. p:signal_latency())
print_values(p)
s:save_state("", false, false, false, false, false)
close_session()
EOF
cat >"$work/set.lua" <<'EOF'
dofile(arg[3])
local s, p = open_with_plugin()
set_value(p, "Mix", tonumber(arg[4]))
set_value(p, "Expanse", tonumber(arg[5]))
ARDOUR.LuaAPI.usleep(300000)
print_values(p)
s:save_state("", false, false, false, false, false)
close_session()
EOF
cat >"$work/surround.lua" <<'EOF'
dofile(arg[3])
local s = load_session(arg[1], arg[2])
assert(s, "no session")
for _, n in ipairs({6, 12}) do
  local t = s:new_audio_track(n, n, nil, 1, "S" .. n, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
  local p = ARDOUR.LuaAPI.new_plugin(s, arg[4], ARDOUR.PluginType.VST3, "")
  assert(not p:isnil() and t:add_processor_by_index(p, 0, nil, true) == 0, "Ardour refused the plug-in")
  local pi = p:to_insert()
  print(string.format("copies\t%d\t%d\t%d\t%d", n, pi:get_count(), pi:natural_input_streams():n_audio(), pi:natural_output_streams():n_audio()))
end
close_session()
EOF
cat >"$work/reopen.lua" <<'EOF'
dofile(arg[3])
local s, p = open_with_plugin()
print("latency\t" .. p:signal_latency())
print_values(p)
close_session()
EOF

lua_step() { # log name, lua file, session dir, args...
  local log=$1 script=$2 dir=$3 t0=$SECONDS status=0; shift 3
  timeout 120 ardour7-lua "$work/$script" "$dir" base "$work/engine.lua" "$@" >"$work/$log" 2>&1 || status=1
  echo "     ${log%.log}: $((SECONDS - t0)) s"
  [ "$status" -eq 0 ] && ! grep -q "^Error" "$work/$log"
}
# ardour7-export sometimes stops for good right after writing the header (1 in 6 to 12 exports of
# either format, more under load): its main thread waits in Session::start_audio_export for the
# butler, which waits for the process thread, while every thread of the plug-in sits idle (gdb). An
# export takes 3 to 8 s here; a stalled one is ended after 30 s and run again, up to four times.
export_session() { # wav, session dir
  local t0=$SECONDS attempt
  for attempt in 1 2 3 4; do
    if timeout 30 ardour7-export -b float -o "$1" "$2" base >"${1%.wav}-export.log" 2>&1; then
      echo "     export $(basename "$1"): $((SECONDS - t0)) s, attempt $attempt"
      return 0
    fi
  done
  return 1
}
value_of() { awk -F'\t' -v k="$2" '$1 == "value" && $2 == k { print $3; exit }' "$work/$1"; }
near() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(a != "" && d <= t) }'; }

# ---- the base session: four seconds of a click at 0.5 s ---------------------------------------------
lua_step base.log base.lua "$work/base" || { echo "FAIL the base session:"; tail -5 "$work/base.log"; exit 1; }
click=24000
takes=("$work"/base/interchange/*/audiofiles/*.wav)
for take in "${takes[@]}"; do
  n=$(soxi -s "$take")
  awk -v n="$n" -v c=$click 'BEGIN { print "; Sample Rate 48000"; print "; Channels 1"
    for (i = 0; i < n; ++i) printf "%.8f %s\n", i / 48000, (i >= c && i < c + 240 ? "0.5" : "0") }' >"$work/click.dat"
  sox -V1 "$work/click.dat" -e floating-point -b 32 "$take"
done
read -r _ region_start region_length < <(grep "^region" "$work/base.log")
check "the base session holds one take (${#takes[@]} files, $region_length samples from $region_start)" \
  test "${#takes[@]}" -ge 1 -a "${region_length:-0}" -ge $((3 * 48000)) -a "${region_start:-1}" -eq 0

# Prints "finite onset tailDb lateDb": the first sample above 0.05, and the RMS in dBFS over both
# channels from 0.2 to 1.0 s and from 1.0 to 2.0 s after the click.
analyse() {
  sox -V1 "$1" -t dat - | grep -v '^;' | awk -v c=$click '
    BEGIN { finite = 1; onset = -1 }
    {
      n = NR - 1
      if (tolower($2 $3) ~ /nan|inf/) finite = 0
      if (onset < 0 && ($2 > 0.05 || $2 < -0.05 || $3 > 0.05 || $3 < -0.05)) onset = n
      t = (n - c) / 48000
      if (t >= 0.2 && t < 1.0) { e1 += $2 * $2 + $3 * $3; c1 += 2 }
      if (t >= 1.0 && t < 2.0) { e2 += $2 * $2 + $3 * $3; c2 += 2 }
    }
    END { printf "%d %d %.1f %.1f\n", finite, onset, (e1 > 0 ? 10 * log(e1 / c1) / log(10) : -999), (e2 > 0 ? 10 * log(e2 / c2) / log(10) : -999) }'
}

round_trip() { # format, plug-in id, Mix and Expanse as Ardour's controls take them
  local format=$1 id=$2 mix=$3 expanse=$4 dir="$work/$1"
  cp -r "$work/base" "$dir"
  if ! lua_step "$format-insert.log" insert.lua "$dir" "$id" "$format"; then
    echo "FAIL $format: inserting failed:"; grep -v "^value" "$work/$format-insert.log" | tail -5 | sed 's/^/     /'
    failures=$((failures + 1)); return
  fi
  check "$format: inserted, latency $(awk '$1 == "latency" { print $2 }' "$work/$format-insert.log")" \
    grep -qx $'latency\t240' "$work/$format-insert.log"
  export_session "$work/$format-a.wav" "$dir" || { echo "FAIL $format: the first export failed"; failures=$((failures + 1)); return; }
  lua_step "$format-set.log" set.lua "$dir" "$mix" "$expanse" \
    || { echo "FAIL $format: setting values failed"; tail -3 "$work/$format-set.log"; failures=$((failures + 1)); return; }
  check "$format: Ardour's Mix and Expanse read what it set ($(value_of "$format-set.log" Mix), $(value_of "$format-set.log" Expanse))" \
    bash -c "$(declare -f near); near '$(value_of "$format-set.log" Mix)' $mix 1e-4 && near '$(value_of "$format-set.log" Expanse)' $expanse 1e-4"
  lua_step "$format-reopen.log" reopen.lua "$dir" \
    || { echo "FAIL $format: reopening failed"; tail -3 "$work/$format-reopen.log"; failures=$((failures + 1)); return; }
  check "$format: reopened, latency 240" grep -qx $'latency\t240' "$work/$format-reopen.log"
  export_session "$work/$format-b.wav" "$dir" || { echo "FAIL $format: the second export failed"; failures=$((failures + 1)); return; }

  local fa oa ta la fb ob tb lb
  read -r fa oa ta la <<<"$(analyse "$work/$format-a.wav")"
  read -r fb ob tb lb <<<"$(analyse "$work/$format-b.wav")"
  echo "     $format exports: dry click at $oa and $ob, tail $ta and $tb dBFS, late tail $la and $lb dBFS"
  check "$format: both exports finite" test "$fa$fb" = 11
  check "$format: the dry click where it was recorded (sample $click)" test "$oa $ob" = "$click $click"
  check "$format: both exports ring after the click" awk -v a="$ta" -v b="$tb" 'BEGIN { exit !(a > -70 && b > -70) }'
  check "$format: the reopened settings ring shorter (late tail $lb vs $la dBFS)" \
    awk -v a="$la" -v b="$lb" 'BEGIN { exit !(b < a - 10) }'
}

# VST3: Ardour's controls take and show normalised values; Mix 0.6 and Expanse 0.5 in the plug-in's units.
vst3_id=$(grep -o 'uid="[0-9A-F]*"' "$HOME"/.cache/ardour7/vst/*.v3i | head -1 | cut -d'"' -f2)
round_trip vst3 "$vst3_id" 0.774597 0.100125
if [ -f "$work/vst3-insert.log" ]; then
  check "vst3: on insert Ardour's controls read the plug-in's defaults (Mix $(value_of vst3-insert.log Mix), Expanse $(value_of vst3-insert.log Expanse), Input $(value_of vst3-insert.log Input))" \
    bash -c "$(declare -f near); near '$(value_of vst3-insert.log Mix)' 0.6504 1e-4 && near '$(value_of vst3-insert.log Expanse)' 0.2401 1e-4 && near '$(value_of vst3-insert.log Input)' 0.5 1e-4"
  check "vst3: reopened, Ardour's controls read the saved values (Mix $(value_of vst3-reopen.log Mix), Expanse $(value_of vst3-reopen.log Expanse))" \
    bash -c "$(declare -f near); near '$(value_of vst3-reopen.log Mix)' 0.774597 1e-4 && near '$(value_of vst3-reopen.log Expanse)' 0.100125 1e-4"
  check "vst3: Ardour lists the 286 automatable parameters" test "$(grep -c $'^value\t' "$work/vst3-insert.log")" -eq 286
fi

# What the README says of surround in Ardour 7.3: it gives the VST3 the stereo arrangement of the
# plug-in's default buses and runs copies of it for a wider track (5.1: three, 7.1.4: six).
cp -r "$work/base" "$work/surround"
if lua_step surround.log surround.lua "$work/surround" "$vst3_id"; then
  copies=$(awk -F'\t' '$1 == "copies" { printf "%s%s ch: %s x %s in/%s out", sep, $2, $3, $4, $5; sep = "; " }' "$work/surround.log")
  check "vst3: Ardour runs stereo copies on wider tracks ($copies)" test "$copies" = "6 ch: 3 x 2 in/2 out; 12 ch: 6 x 2 in/2 out"
else
  echo "FAIL vst3: the surround tracks failed:"; tail -3 "$work/surround.log" | sed 's/^/     /'; failures=$((failures + 1))
fi

round_trip lv2 https://orlavane.example/plugins/nimbrel 0.6 0.5
if [ -f "$work/lv2-insert.log" ]; then
  check "lv2: Ardour lists the 302 parameters" test "$(grep -c $'\tproperty$' "$work/lv2-insert.log")" -eq 302
  # What Ardour reads of a patch parameter's type: a switch is a toggle, a choice steps by whole numbers.
  for expected in $'Reverb On\ttoggled -' $'Reverb Type\t- integer' $'Character Order\t- integer' $'Mix\t- -'; do
    check "lv2: Ardour reads ${expected//$'\t'/: }" grep -qxF "flags"$'\t'"$expected" "$work/lv2-insert.log"
  done
  echo "     lv2: Ardour's own controls on insert: Mix $(value_of lv2-insert.log Mix), Expanse $(value_of lv2-insert.log Expanse); after reopening: Mix $(value_of lv2-reopen.log Mix), Expanse $(value_of lv2-reopen.log Expanse)"
fi

echo "$passes passed, $failures failed ($((SECONDS - start_time)) s)"
[ "$failures" -eq 0 ]
