// The stamp of a record the getters build (the standings' "updatedAt").
#pragma once

#include <chrono>
#include <cstdint>

namespace sim_bridge {

// The wall clock in milliseconds since 1970, 0 when it reads earlier: what the page shows as the
// time of a record, and so the wall clock's, never a measure of time passing (the monotonic clock
// times silences and waits).
inline std::uint64_t record_stamp_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace sim_bridge
