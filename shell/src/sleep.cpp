/*
 * Sleeps until a given time unless a stop request ends the wait early, and returns false when
 * stopped.
 */
#include "shell/sleep.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace shell {

bool sleep_until(std::stop_token stop, std::chrono::steady_clock::time_point until) {
  if (!stop.stop_possible()) {
    std::this_thread::sleep_until(until);
    return true;
  }
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // The constant false keeps spurious wake-ups from ending the sleep.
  wake.wait_until(lock, stop, until, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace shell
