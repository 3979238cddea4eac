// Whether a connection's page still moves. A game can stop writing its page while it stays
// connected (it hangs, pauses, or shows a menu over the session): the page then holds its last
// values for as long as the game lives, and they are no drive going on. The adapter says when
// its page moved; the status then tells a page that has stood still for a moment, so that nothing
// new is recorded from it. A new connection counts as standing still until its page first moves:
// what connect read may be a page that stopped long ago.
#pragma once

#include "sim_bridge/types.hpp"

#include <atomic>
#include <chrono>

namespace sim_bridge {

class PageFreshness {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PageFreshness(Clock::duration stale_after = std::chrono::seconds(3)) : stale_after_(stale_after) {}

  // A new connection: its page has not been seen moving yet.
  void restart() { last_moved_.store(kNever); }
  void moved(Clock::time_point now = Clock::now()) { last_moved_.store(now.time_since_epoch().count()); }
  bool stale(Clock::time_point now = Clock::now()) const;

  // A connected status says why nothing is recorded while the page stands still.
  void describe(ConnectionStatus& status, Clock::time_point now = Clock::now()) const;

 private:
  static constexpr Clock::rep kNever = Clock::duration::min().count();
  Clock::duration stale_after_;
  std::atomic<Clock::rep> last_moved_{kNever};  // written by the updater, read by status()
};

}  // namespace sim_bridge
