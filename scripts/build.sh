#!/usr/bin/env bash
# Configures and builds into ${VANTOREL_BUILD_DIR:-build}; shared by ./run, ./test and ./bench.
# The CMake build builds the front end too. The build folder is configured again whenever the
# configure arguments (these script arguments, the build type, ccache) differ from the last ones.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${VANTOREL_BUILD_DIR:-build}
# Paths under the clone go into the compiler cache's keys relative to it, so that every clone of
# the tree (CI's among them) shares the entries.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
args=(-G Ninja -DCMAKE_BUILD_TYPE="${VANTOREL_BUILD_TYPE:-RelWithDebInfo}")
command -v ccache >/dev/null && args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
args+=("$@")
stamp=$build_dir/.configure-args
wanted=$(printf '%s\n' "${args[@]}")
if [[ ! -f $build_dir/build.ninja || ! -f $stamp || $(cat "$stamp") != "$wanted" ]]; then
  cmake -S . -B "$build_dir" "${args[@]}"
  printf '%s\n' "$wanted" > "$stamp"
fi
cmake --build "$build_dir" --parallel "$(nproc)"
