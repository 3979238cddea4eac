#!/usr/bin/env bash
# Installs the front end's packages when a folder's package-lock.json differs from the one its
# node_modules came from; otherwise does nothing. The one place that decides: scripts/deps.sh,
# the CMake build and scripts/lint.sh all run it.
#   scripts/ui_packages.sh             every package folder: ui/ (the page) and ui/lint/ (ESLint)
#   scripts/ui_packages.sh ui/lint     only the folders named (relative to the tree's root)
#
# npm ci empties node_modules before it fills it, which would pull the packages from under a build
# or a test that is using them (a second build folder, the sanitizer builds, a test run beside a
# build). So the packages are installed into a folder of their own and renamed into place, and
# the sum of the lock file they came from goes inside them: the old packages stay whole until
# the new ones replace them. Builds that start at once wait for each other here.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

(($#)) || set -- ui ui/lint

sum() { sha256sum package-lock.json | cut -d' ' -f1; }
installed() { [[ -f node_modules/.deps-stamp && $(cat node_modules/.deps-stamp) == "$(sum)" ]]; }

install() {
  cd "$root/$1"
  installed && return
  exec 9>.node_modules.lock
  flock 9
  installed && return # another build installed them while this one waited

  echo "ui packages: npm ci in $1/"
  local wanted staging=.node_modules.next
  wanted=$(sum)
  rm -rf "$staging" .node_modules.old
  mkdir "$staging"
  cp package.json package-lock.json "$staging/"
  [[ -f .npmrc ]] && cp .npmrc "$staging/"
  (cd "$staging" && npm ci --no-audit --no-fund --loglevel=error)
  echo "$wanted" > "$staging/node_modules/.deps-stamp"
  # Two renames: for that instant alone there is no node_modules.
  [[ -e node_modules ]] && mv node_modules .node_modules.old
  mv "$staging/node_modules" node_modules
  rm -rf "$staging" .node_modules.old
  exec 9>&-
}

for folder; do
  [[ -f $root/$folder/package-lock.json ]] || continue
  install "$folder"
done
