#!/usr/bin/env bash
# A checkout and a build folder under /tmp, where the machine keeps a tmpfs of its own: the
# machine must still see both, and the shared output folder among them. The checkout and the
# build folder are reached through links in a new folder of /tmp, so nothing is copied.
#   tmp_checkout.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd) build_dir=$(cd "$2" && pwd)
under=$(mktemp -d /tmp/vantorel-vm-checkout.XXXXXX)
trap 'rm -rf "$under"' EXIT
ln -s "$source_dir" "$under/checkout"
ln -s "$build_dir" "$under/build"
# Inside: the suite's program is there, and the output folder takes a file.
"$under/checkout/tests/vm/vm.sh" --build "$under/build" -- \
  sh -c 'test -x "$1" && touch "$VM_OUT/seen" && echo "vm: the checkout under /tmp is visible"' sh \
  "$under/build/tests/vm/vm_journeys"
