#!/usr/bin/env bash
# lv2_validate over the LV2 bundle's metadata. JUCE 7.0.5's generated TTL always carries the
# errors listed in `known` below (parameter port properties, doap domains, the UI's extension
# data); any other kind of error is new and fails the test. (The program property's two went with
# the nameless preset that tools/lv2ttl takes out of the manifest.)
set -euo pipefail
bundle="$NIMBREL_BINARY_DIR/plugin/NIMBREL_artefacts/Release/LV2/NIMBREL.lv2"
uri="https://orlavane.example/plugins/nimbrel"
command -v lv2_validate >/dev/null || { echo "lv2_validate missing (lv2-dev)"; exit 1; }
command -v sord_validate >/dev/null || { echo "sord_validate missing (sordi)"; exit 1; }

known=$(cat <<'KNOWN'
error: Object not in range <http://lv2plug.in/ns/lv2core#ExtensionData> | URI:UI
error: Object not in range <http://lv2plug.in/ns/lv2core#Feature> | URI:UI
error: Subject not in domain <http://lv2plug.in/ns/lv2core#Port> | http://lv2plug.in/ns/lv2core#portProperty
error: Subject not in domain <http://usefulinc.com/ns/doap#Project> | http://usefulinc.com/ns/doap#maintainer
error: Subject not in domain <http://usefulinc.com/ns/doap#Project> | http://usefulinc.com/ns/doap#release
KNOWN
)

report=$(lv2_validate "$bundle"/*.ttl 2>&1 || true)
kinds=$(printf '%s\n' "$report" \
  | awk '/^error:/ { msg = $0; getline s; getline p; sub(/^ +/, "", p); print msg " | " p }' \
  | sed "s#$uri#URI#g" | sort -u)
[ -n "$kinds" ] || { echo "lv2_validate reported nothing; did it run?"; printf '%s\n' "$report" | tail -5; exit 1; }

new=$(comm -23 <(printf '%s\n' "$kinds") <(printf '%s\n' "$known" | sort -u))
if [ -n "$new" ]; then
  echo "new lv2_validate errors:"
  printf '%s\n' "$new"
  echo "0 passed, 1 failed"
  exit 1
fi
echo "1 passed, 0 failed"
