#!/usr/bin/env bash
# The signal-processing folders stand on one another one way only:
#   engine (with character/, shimmer/) -> reverbs (slot player -> units) -> mirel -> dsp
# and none of them reaches up into the plug-in's glue (core, params, presets, surround,
# diagnostics, editor, resources). Fails with every include that runs the wrong way.
set -euo pipefail
cd "${NIMBREL_SOURCE_DIR:?}/plugin/source"

rank() {
  case "$1" in
    dsp/*) echo 0 ;;
    mirel/*) echo 1 ;;
    reverbs/*) echo 2 ;;
    engine/*) echo 3 ;;
    *) echo 9 ;;
  esac
}

bad=0
while IFS= read -r line; do
  file=${line%%:*}
  target=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"${line#*:}")
  [[ "$target" == */* ]] || continue
  from=$(rank "$file"); to=$(rank "$target")
  reason=""
  if (( to > from )); then
    reason="a lower layer includes a higher one"
  fi
  # Inside reverbs/: a unit folder uses only itself and the shared pieces beside the slot
  # player, never another unit or the slot player itself.
  if [[ "$file" == reverbs/*/* ]]; then
    unit=$(cut -d/ -f2 <<<"$file")
    if [[ "$target" == reverbs/*/* && "$target" != reverbs/$unit/* ]]; then
      reason="one reverb unit includes another"
    elif [[ "$target" == reverbs/ReverbTypes.h ]]; then
      reason="a reverb unit includes the slot player"
    fi
  fi
  # Inside engine/: the stage folders do not reach back into the engine frame.
  if [[ "$file" == engine/*/* && "$target" == engine/* && "$target" != engine/*/* ]]; then
    reason="an engine stage folder includes the engine frame"
  fi
  if [[ -n "$reason" ]]; then
    echo "$file includes $target: $reason"
    bad=1
  fi
done < <(grep -rn --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include "' dsp mirel reverbs engine | sed -E 's/^([^:]+):[0-9]+:/\1:/')

if (( bad )); then
  exit 1
fi
echo "include layers: engine -> reverbs -> mirel -> dsp, one way"
