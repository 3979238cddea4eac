/*
 * Reads monotonic time cheaply, at the precision of a kernel tick.
 */
#include "platform/clock.hpp"

#include <time.h>

namespace platform {

std::chrono::steady_clock::time_point coarse_now() noexcept {
  timespec t{};
  // Both clocks share one epoch on Linux, so either result compares with steady_clock times.
  if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &t) != 0) return std::chrono::steady_clock::now();
  return std::chrono::steady_clock::time_point(std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec));
}

}  // namespace platform
