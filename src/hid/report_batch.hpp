// The reports one polling pass takes from the device, oldest first. The kernel queues a device's
// reports for each open descriptor (hidraw: 63 at most); a pass takes all that wait, so that no
// report waits behind older ones for a pass of its own.
#pragma once

#include "mapping/report_analysis.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vantorel {

class ReportBatch {
 public:
  // A full hidraw queue and the report that came while the pass waited.
  static constexpr std::size_t kCapacity = 64;

  // Slots of `report_size` bytes (the device's longest report); emptied. The storage changes only
  // when the size does, at a device's first pass.
  void resize(std::size_t report_size) {
    if (report_size != slot_size_) {
      slot_size_ = report_size;
      buffer_.assign(kCapacity * report_size, 0);
    }
    size_ = 0;
  }
  std::size_t slot_size() const { return slot_size_; }

  // The zero-filled buffer the next report is read into; `commit` keeps its first `n` bytes.
  std::span<std::uint8_t> slot() {
    const std::span<std::uint8_t> buffer(buffer_.data() + size_ * slot_size_, slot_size_);
    std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
    return buffer;
  }
  void commit(std::size_t n) {
    spans_[size_] = std::span<const std::uint8_t>(buffer_.data() + size_ * slot_size_, std::min(n, slot_size_));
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
  std::vector<std::uint8_t> buffer_;  // kCapacity slots of slot_size_ bytes
  std::size_t slot_size_ = 0;
  std::array<std::span<const std::uint8_t>, kCapacity> spans_{};
  std::size_t size_ = 0;
};

}  // namespace vantorel
