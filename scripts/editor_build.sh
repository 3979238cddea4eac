#!/usr/bin/env bash
# The build folder that editors read: build-editor/, configured file by file (-DVANTOREL_UNITY=OFF),
# so that its compile_commands.json has an entry for every .cpp file of the tree. The batches of the
# other build folders leave most files without one, and clangd then has no flags for them. The
# link compile_commands.json at the tree's root (gitignored) is where clangd looks; .clangd
# adapts the flags to Debian's clangd. Configuring is all it does: no source of the tree includes
# a file that the build makes, and `cmake --build build-editor` builds the folder when wanted.
#
# --check configures a temporary folder instead and fails when a tracked .cpp file has no entry
# (scripts/lint.sh runs it, so the property holds as files come and go).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)

configure() {
  cmake -S "$root" -B "$1" -G Ninja -DVANTOREL_UNITY=OFF >/dev/null
}

# The tracked .cpp files that $1 (a compile_commands.json) gives no flags for.
missing() {
  comm -23 <(git ls-files '*.cpp' | sed "s|^|$root/|" | sort) \
    <(python3 -c 'import json, sys; print("\n".join(e["file"] for e in json.load(open(sys.argv[1]))))' "$1" | sort -u)
}

check() {
  local files
  files=$(missing "$1")
  [[ -z $files ]] && return
  echo "editor build: no compile command for these tracked .cpp files (each must be a source of a target):" >&2
  sed "s|^$root/|  |" <<<"$files" >&2
  return 1
}

case ${1:-} in
  --check)
    folder=$(mktemp -d)
    trap 'rm -rf "$folder"' EXIT
    configure "$folder"
    check "$folder/compile_commands.json"
    echo "editor build: every tracked .cpp file has an entry"
    ;;
  "")
    configure build-editor
    check build-editor/compile_commands.json
    ln -sfn build-editor/compile_commands.json compile_commands.json
    echo "editor build: compile_commands.json -> build-editor/compile_commands.json ($(git ls-files '*.cpp' | wc -l) .cpp files)"
    ;;
  *)
    echo "usage: scripts/editor_build.sh [--check]" >&2
    exit 2
    ;;
esac
