#!/usr/bin/env bash
# Configures and builds into ${VANTOREL_BUILD_DIR:-build}; shared by ./run, ./test and ./bench.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${VANTOREL_BUILD_DIR:-build}
if [[ -f ui/package.json ]]; then
  (cd ui && npm run --silent build)
fi
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
if [[ ! -f $build_dir/build.ninja ]]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=${VANTOREL_BUILD_TYPE:-RelWithDebInfo} "${launcher[@]}" "$@"
fi
cmake --build "$build_dir" --parallel "$(nproc)"
