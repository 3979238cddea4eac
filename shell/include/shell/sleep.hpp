// A sleep that a stop request cuts short, for the loops that run on a std::jthread.
#pragma once

#include <chrono>
#include <stop_token>

namespace shell {

// Sleeps until `until` unless a stop is requested first; false when one was (also before).
bool sleep_until(std::stop_token stop, std::chrono::steady_clock::time_point until);

inline bool sleep_for(std::stop_token stop, std::chrono::steady_clock::duration length) {
  return sleep_until(std::move(stop), std::chrono::steady_clock::now() + length);
}

}  // namespace shell
