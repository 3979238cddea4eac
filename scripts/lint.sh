#!/usr/bin/env bash
# The checks that need no build: an editor's flags for every tracked .cpp file (the editor build's
# compile_commands.json, scripts/editor_build.sh), then ESLint over the front end's sources
# (ui/eslint.config.js), no warning allowed. ESLint's packages live in ui/lint (typescript-eslint
# needs a TypeScript with the JavaScript API, which ui/'s own compiler no longer has);
# scripts/ui_packages.sh installs them when their lock file changed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/editor_build.sh --check
scripts/ui_packages.sh ui/lint
cd ui
exec lint/node_modules/.bin/eslint --max-warnings 0 src
