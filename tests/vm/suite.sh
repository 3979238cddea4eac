#!/bin/sh
# Inside the machine: runs a GoogleTest suite whole, except the cases named after it, which are
# known to fail for now; each of those runs by itself and must fail (with a shorter patience).
# One that passes is reported, so that it comes off the list.
#   suite.sh BINARY [EXPECTED-FAILURE...]
binary=$1
shift
excluded=
for name; do excluded="$excluded:$name"; done
status=0
"$binary" ${excluded:+"--gtest_filter=-${excluded#:}"} || status=1
for name; do
  if VM_PATIENCE_SECONDS=15 "$binary" "--gtest_filter=$name" >"$VM_OUT/expected.log" 2>&1; then
    echo "vm: $name passes but is listed as expected to fail: take it off the list in tests/vm/CMakeLists.txt"
    status=1
  else
    echo "vm: $name fails, as expected for now:"
    grep -A3 'Failure$' "$VM_OUT/expected.log" | grep -v '^--$' | head -8 | sed 's/^/vm:   /'
  fi
done
exit $status
