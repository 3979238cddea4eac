// The monotonic clock at the resolution of the kernel's tick (a few milliseconds), read without
// a system call: enough to pace and thin what a loop does on every pass. Where the precise clock
// is read by a call (a machine whose clock source the kernel cannot read from user space, as an
// emulated one), reading it on every report cost more than the reads of the report themselves.
#pragma once

#include <chrono>

namespace platform {

// On steady_clock's own scale (CLOCK_MONOTONIC): comparable with its time points, never ahead of
// them.
std::chrono::steady_clock::time_point coarse_now() noexcept;

}  // namespace platform
