#!/usr/bin/env bash
# Installs the front end's packages (ui/node_modules) when ui/package-lock.json differs from the
# one they were installed from; otherwise does nothing. The one place that decides:
# scripts/deps.sh and the CMake build both run it.
#
# npm ci empties node_modules before it fills it, which would pull the packages from under a build
# or a test that is using them (a second build folder, the sanitizer builds, a test run beside a
# build). So the packages are installed into a folder of their own and renamed into place, and
# the sum of the lock file they came from goes inside them: the old packages stay whole until
# the new ones replace them. Builds that start at once wait for each other here.
set -euo pipefail
cd "$(dirname "$0")/../ui"
[[ -f package-lock.json ]] || exit 0

stamp=node_modules/.deps-stamp
sum() { sha256sum package-lock.json | cut -d' ' -f1; }
installed() { [[ -f $stamp && $(cat "$stamp") == "$(sum)" ]]; }
installed && exit 0

exec 9>.node_modules.lock
flock 9
installed && exit 0  # another build installed them while this one waited

echo "ui packages: npm ci in ui/"
wanted=$(sum)
staging=.node_modules.next
rm -rf "$staging" .node_modules.old
mkdir "$staging"
cp package.json package-lock.json "$staging/"
[[ -f .npmrc ]] && cp .npmrc "$staging/"
(cd "$staging" && npm ci --no-audit --no-fund --loglevel=error)
echo "$wanted" > "$staging/node_modules/.deps-stamp"
# Two renames: for that instant alone there is no ui/node_modules.
[[ -e node_modules ]] && mv node_modules .node_modules.old
mv "$staging/node_modules" node_modules
rm -rf "$staging" .node_modules.old
