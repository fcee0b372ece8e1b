#!/usr/bin/env bash
# Headless Chromium (Debian's chromium, driven by playwright-core) against nimbrel-pagehost:
# every *.test.mjs in tests/editor/browser, each with its own pagehost.
# Skipped, with a message, when Chromium or the page test's npm packages are unavailable.
set -euo pipefail
dir="${NIMBREL_SOURCE_DIR:?}/tests/editor/browser"
if ! command -v chromium >/dev/null 2>&1; then
  echo "skipped: chromium is not installed"
  exit 0
fi
if [ ! -f "${NIMBREL_BINARY_DIR:?}/plugin/webui/dist/index.html" ]; then
  echo "skipped: the page was not built with npm (the minimal page ships)"
  exit 0
fi
if [ ! -d "$dir/node_modules/playwright-core" ]; then
  (cd "$dir" && npm ci --no-audit --no-fund) || { echo "skipped: npm ci failed"; exit 0; }
fi
cd "$dir"
status=0
for test in *.test.mjs; do
  echo "# $test"
  node "$test" || status=1
done
exit $status
