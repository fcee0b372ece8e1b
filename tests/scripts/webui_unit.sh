#!/usr/bin/env bash
# The page's unit tests (Vitest). Skipped, with a message, when npm or a recent enough Node is missing.
set -euo pipefail
dir="${NIMBREL_SOURCE_DIR:?}/webui"
if ! command -v npm >/dev/null 2>&1 || ! command -v node >/dev/null 2>&1; then
  echo "skipped: npm is not installed"
  exit 0
fi
if ! node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a===20&&b>=19)?0:1)'; then
  echo "skipped: Node $(node --version) is older than 20.19"
  exit 0
fi
cd "$dir"
if [ ! -d node_modules/vitest ]; then
  npm ci --no-audit --no-fund
fi
npm test --silent
