#!/usr/bin/env bash
# The checks that need no build: an editor's flags for every tracked .cpp file (the editor build's
# compile_commands.json, scripts/editor_build.sh), Prettier's layout of the front end and its
# tests, the end-to-end tests' types against the front end's (Playwright runs them untyped), then
# ESLint over the front end's sources (ui/eslint.config.js), no warning allowed.
# Prettier (ui/'s packages) reads .prettierrc.json: its defaults, but lines of up to 160
# characters, the width the files were written to (the fewest lines moved when it came in).
# `ui/node_modules/.bin/prettier --write ui tests` lays the files out. ESLint's packages live in
# ui/lint (typescript-eslint needs a TypeScript with the JavaScript API, which ui/'s own compiler
# no longer has); none of its rules is one of layout, so the two never disagree.
# scripts/ui_packages.sh installs both when their lock file changed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/editor_build.sh --check
scripts/ui_packages.sh ui ui/lint
ui/node_modules/.bin/prettier --check --log-level warn ui tests
ui/node_modules/.bin/tsc --noEmit -p tests/e2e
cd ui
exec lint/node_modules/.bin/eslint --max-warnings 0 src
