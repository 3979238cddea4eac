/*
 * Lets one holder at a time keep a lease, under a mutex; another can claim it once `ttl_` has
 * passed since the last claim.
 */
#include "session_store/tracking_lease.hpp"

namespace session_store {

bool TrackingLease::claim(const std::string& holder) {
  std::lock_guard lock(mutex_);
  const auto now = now_();
  if (holder_ && *holder_ != holder && now - renewed_ < ttl_) return false;
  holder_ = holder;
  renewed_ = now;
  return true;
}

void TrackingLease::release(const std::string& holder) {
  std::lock_guard lock(mutex_);
  if (holder_ == holder) holder_.reset();
}

}  // namespace session_store
