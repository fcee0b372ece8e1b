#!/usr/bin/env bash
# The VST3 and LV2 binaries export their entry points and nothing of ours or of JUCE's. A name
# the binary exports can be bound by the loader to a host's (or another NIMBREL build's) copy of
# it, which then runs with this build's data layouts: GCC exports functions with target_clones
# (the vector paths) whatever -fvisibility says. Instantiations of the standard library's
# templates may stay: every copy of them is the same code.
set -euo pipefail
release="$NIMBREL_BINARY_DIR/plugin/NIMBREL_artefacts/Release"
declare -A entries=(
  [VST3]="GetPluginFactory ModuleEntry ModuleExit"
  [LV2]="lv2_descriptor lv2ui_descriptor"
)
declare -A binaries=(
  [VST3]="$release/VST3/NIMBREL.vst3/Contents/x86_64-linux/NIMBREL.so"
  [LV2]="$release/LV2/NIMBREL.lv2/libNIMBREL.so"
)
fail=0
for format in VST3 LV2; do
  so=${binaries[$format]}
  [ -f "$so" ] || { echo "$format: $so is missing"; exit 1; }
  symbols=$(nm -D --defined-only "$so" | awk '{ print $2 " " $3 }')
  for entry in ${entries[$format]}; do
    grep -qx "T $entry" <<<"$symbols" || { echo "$format: entry point $entry is not exported"; fail=1; }
  done
  # Our LV2 layer's names for JUCE's own entry points may stay beside the real ones.
  stray=$(awk '{ print $2 }' <<<"$symbols" | c++filt \
    | grep -vxE "GetPluginFactory|ModuleEntry|ModuleExit|(nimbrel_juce_)?lv2(ui)?_descriptor" \
    | grep -vE "^((void|typeinfo( name)? for|vtable for|guard variable for) )?std::" || true)
  ifuncs=$(awk '$1 == "i" { print $2 }' <<<"$symbols" | c++filt || true)
  if [ -n "$stray" ] || [ -n "$ifuncs" ]; then
    echo "$format exports names a host could bind to its own copies:"
    printf '%s\n' "$stray" "$ifuncs" | sed '/^$/d' | sort -u | head -40
    fail=1
  fi
done
[ $fail = 0 ] && echo "both binaries export only their entry points"
exit $fail
