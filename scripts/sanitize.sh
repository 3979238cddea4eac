#!/usr/bin/env bash
# The native suites under the sanitizers, each in a build folder of its own:
#   scripts/sanitize.sh address   every ctest suite under AddressSanitizer + UBSan (build-asan/)
#   scripts/sanitize.sh thread    the threaded suites (runtime, polling, bridge and its adapters,
#                                 store) under ThreadSanitizer (build-tsan/)
# Without an argument, both. The builds carry no debug information: the reports name functions,
# and the compiler cache is shared between folders. AddressSanitizer + UBSan build without
# optimisation: their instrumentation made GCC's optimiser take two thirds longer over the tree
# (about 2,800 against 1,700 CPU-seconds) for suites that mostly wait, whose run it slows by a
# fifth. ThreadSanitizer, which builds only the threaded suites, stays at -O1. Warnings are the
# Release build's gate (the sanitizers make GCC warn where no fault is).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
here=$PWD
# Paths under the clone go into the compiler cache's keys relative to it, so that every clone
# shares the entries (these builds carry no debug information that would name the folder).
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$here}

# configure <folder> <sanitizers> <optimisation>
configure() {
  cmake -S . -B "$1" -G Ninja "${launcher[@]}" -DVANTOREL_SANITIZE="$2" -DVANTOREL_BENCHMARKS=OFF -DVANTOREL_WERROR=OFF \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="$3" -DCMAKE_C_FLAGS_RELEASE="$3" >/dev/null
}

# The threaded suites: the runtime's lock and tasks (shell_base_tests), the loopback host
# (shell_tests), the polling task (hid_test), the bridge's provider, locks and commands
# (sim_bridge_core_tests) and its adapters' connect and update threads, the store
# (session_store_tests), hiding's watch of the device nodes and concurrent list edits
# (platform_hidhide_test, drivers_hidhide_test).
thread_suites=(shell_base_tests shell_tests hid_test sim_bridge_core_tests sim_bridge_iracing_tests sim_bridge_assetto_corsa_tests
  sim_bridge_rfactor2_tests sim_bridge_lmu_tests session_store_tests platform_hidhide_test drivers_hidhide_test)

address() {
  echo "== ctest under AddressSanitizer + UndefinedBehaviorSanitizer"
  configure build-asan address,undefined -O0
  cmake --build build-asan --parallel "$jobs"
  # SIGBUS stays the program's own: the page readers catch it in guarded reads and let it end the
  # process everywhere else, which their tests check.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_init_order=1:handle_sigbus=0 \
  LSAN_OPTIONS=suppressions=$here/scripts/sanitizers/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure --timeout 600 -j"$jobs"
}

thread() {
  echo "== the threaded suites under ThreadSanitizer"
  configure build-tsan thread -O1
  cmake --build build-tsan --parallel "$jobs" --target "${thread_suites[@]}"
  local labels
  labels=$(IFS='|'; echo "^(${thread_suites[*]})\$")
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$here/scripts/sanitizers/tsan.supp \
    ctest --test-dir build-tsan --output-on-failure --timeout 600 -j"$jobs" -L "$labels"
}

case ${1:-all} in
  address) address ;;
  thread) thread ;;
  all) address; thread ;;
  *) echo "usage: scripts/sanitize.sh [address|thread]" >&2; exit 2 ;;
esac
