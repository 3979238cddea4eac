#!/usr/bin/env bash
# ESLint over the front end's sources (ui/eslint.config.js), no warning allowed. Its packages live
# in ui/lint (typescript-eslint needs a TypeScript with the JavaScript API, which ui/'s own
# compiler no longer has) and are installed there when its lock file changed.
set -euo pipefail
cd "$(dirname "$0")/../ui/lint"
stamp=node_modules/.deps-stamp
sum=$(sha256sum package-lock.json | cut -d' ' -f1)
if [[ ! -f $stamp || $(cat "$stamp") != "$sum" ]]; then
  echo "lint packages: npm ci in ui/lint"
  npm ci --no-audit --no-fund --loglevel=error
  echo "$sum" > "$stamp"
fi
cd ..
exec lint/node_modules/.bin/eslint --max-warnings 0 src
