// Which page client records driving sessions. Every page the program serves (the window, a
// browser tab on the loopback address) runs session tracking; were each to record, two of them
// would end each other's sessions and write every lap twice. The lease goes to one of them at a
// time: the holder renews it on every tick, and a holder that has gone (closed, reloaded,
// crashed) stops renewing, so the lease is free again once its time to live has passed. The
// others only show what the bridge reads.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace session_store {

class TrackingLease {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kTimeToLive{5000};

  explicit TrackingLease(
      std::chrono::milliseconds ttl = kTimeToLive, std::function<Clock::time_point()> now = [] { return Clock::now(); })
      : ttl_(ttl), now_(std::move(now)) {}

  // Grants or renews the lease for `holder` when it is free, already `holder`'s, or its holder
  // has not renewed it within the time to live; true when `holder` holds it now.
  bool claim(const std::string& holder);
  // Gives the lease up, when `holder` holds it.
  void release(const std::string& holder);
  std::chrono::milliseconds ttl() const { return ttl_; }

 private:
  const std::chrono::milliseconds ttl_;
  const std::function<Clock::time_point()> now_;
  std::mutex mutex_;  // guards holder_ and renewed_
  std::optional<std::string> holder_;
  Clock::time_point renewed_{};
};

}  // namespace session_store
