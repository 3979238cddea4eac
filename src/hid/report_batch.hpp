// The reports one polling pass takes from the device, oldest first. The kernel queues a device's
// reports for each open descriptor (hidraw: 63 at most); a pass takes all that wait, so that no
// report waits behind older ones for a pass of its own.
#pragma once

#include "hid/report_analysis.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vantorel {

class ReportBatch {
 public:
  // A full hidraw queue and the report that came while the pass waited.
  static constexpr std::size_t kCapacity = 64;

  // The zero-filled buffer the next report is read into; `commit` keeps its first `n` bytes.
  std::span<std::uint8_t> slot() {
    auto& buffer = buffers_[size_];
    buffer.fill(0);
    return buffer;
  }
  void commit(std::size_t n) {
    spans_[size_] = std::span<const std::uint8_t>(buffers_[size_].data(), std::min(n, kReportCapacity));
    ++size_;
  }
  void clear() { size_ = 0; }

  bool empty() const { return size_ == 0; }
  bool full() const { return size_ == kCapacity; }
  std::size_t size() const { return size_; }
  std::span<const std::uint8_t> newest() const { return spans_[size_ - 1]; }
  // Oldest first.
  std::span<const std::span<const std::uint8_t>> reports() const { return {spans_.data(), size_}; }

 private:
  std::array<std::array<std::uint8_t, kReportCapacity>, kCapacity> buffers_{};
  std::array<std::span<const std::uint8_t>, kCapacity> spans_{};
  std::size_t size_ = 0;
};

}  // namespace vantorel
