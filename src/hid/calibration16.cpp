/*
 * Tracks the lowest and highest 16-bit value seen, plus a count, in three atomics. Each is updated
 * on its own, so a reading taken during another thread's observe() or reset() can mix old and new
 * values.
 */
#include "hid/calibration16.hpp"

#include <atomic>

namespace vantorel::calibration16 {
namespace {

std::atomic<std::uint16_t> calibration_min16{kInitialMin};
std::atomic<std::uint16_t> calibration_max16{kInitialMax};
std::atomic<std::uint64_t> axis16_log_count{0};

template <class Better>
std::uint16_t fold(std::atomic<std::uint16_t>& target, std::uint16_t value, Better better) {
  auto current = target.load();
  // A failed exchange reloads `current`, so the loop ends once the stored value is at least as
  // good.
  while (better(value, current) && !target.compare_exchange_weak(current, value)) {}
  return current;
}

}  // namespace

Reading observe(std::uint16_t value) {
  Reading r{};
  r.prev_min = fold(calibration_min16, value, [](auto v, auto cur) { return v < cur; });
  r.prev_max = fold(calibration_max16, value, [](auto v, auto cur) { return v > cur; });
  r.now_min = calibration_min16.load();
  r.now_max = calibration_max16.load();
  // Yields the count before this call: 0 for the first reading.
  r.count = axis16_log_count.fetch_add(1);
  return r;
}

Previous reset() {
  Previous p{calibration_min16.exchange(kInitialMin), calibration_max16.exchange(kInitialMax)};
  axis16_log_count.store(0);
  return p;
}

}  // namespace vantorel::calibration16
