/*
 * Judges a page by the time since it last moved and words the status error from that.
 */
#include "adapters/page_freshness.hpp"

#include <fmt/format.h>

namespace sim_bridge {

bool PageFreshness::stale(Clock::time_point now) const {
  const Clock::rep last = last_moved_.load();
  // Tested first, because subtracting the lowest representable time from now would overflow.
  if (last == kNever) return true;
  return now - Clock::time_point(Clock::duration(last)) >= stale_after_;
}

void PageFreshness::describe(ConnectionStatus& status, Clock::time_point now) const {
  if (!status.connected || !stale(now)) return;
  status.error =
      fmt::format("{} is not updating its data (paused, in a menu or not responding)", display_name(status.simulator));
}

}  // namespace sim_bridge
