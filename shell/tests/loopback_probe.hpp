// What the loopback probe (loopback_probe.cpp) serves, for the tests that look at it.
#pragma once

#include <cstddef>

namespace shell::testing {

// The size of the probe's asset "/big.js".
inline constexpr std::size_t kBigAssetBytes = 8 * 1024 * 1024;

}  // namespace shell::testing
