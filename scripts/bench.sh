#!/usr/bin/env bash
# Builds and runs every benchmark in bench/ at full length (Release build of its own).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
export VANTOREL_BUILD_TYPE=Release VANTOREL_BUILD_DIR=${VANTOREL_BUILD_DIR:-build-bench}
scripts/build.sh
for b in "$VANTOREL_BUILD_DIR"/bench/bench_*; do
  [[ -x $b ]] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
echo "== renderer (chromium on the device page)"
VANTOREL_BINARY="$VANTOREL_BUILD_DIR/vantorel" npx --prefix ui playwright test -c bench/renderer/playwright.config.ts --reporter=line
echo "== window (the real window with a device at rest)"
VANTOREL_BINARY="$VANTOREL_BUILD_DIR/vantorel" npx --prefix ui playwright test -c bench/window/playwright.config.ts --reporter=line
