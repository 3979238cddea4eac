// Report analysis: the learnt range of every report byte, the ranking of the bytes by how far
// they move, the primary axis, the 16-bit axis and the normalised position (0..100 %).
//
// Pure functions over plain values, and the calibration state they learn; the change
// diagnostics live in report_diagnostics.hpp.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vantorel {

// The report positions that are analysed and that a mapping or a detected button can name (their
// indexes are 8-bit); a longer report's further bytes reach only the raw data.
inline constexpr std::size_t kTrackedBytes = 256;

struct ByteRange {
  std::uint8_t min = 0;
  std::uint8_t max = 0;
};

// Smallest and largest value seen per report position since the last reset. Positions are
// never removed: a shorter report leaves the entries of the positions it lacks.
class ByteRanges {
 public:
  // Bytes past kTrackedBytes are ignored.
  void observe(std::span<const std::uint8_t> report);
  void clear() {
    seen_.reset();
    extent_ = 0;
  }
  std::optional<ByteRange> at(std::size_t index) const;
  bool empty() const { return extent_ == 0; }
  // One past the last position with an entry.
  std::size_t extent() const { return extent_; }

 private:
  std::array<ByteRange, kTrackedBytes> ranges_{};
  std::bitset<kTrackedBytes> seen_;  // bit i: position i has an entry
  std::size_t extent_ = 0;
};

struct ByteAnalysis {
  std::uint64_t byte_index = 0;
  std::uint8_t min_value = 0;
  std::uint8_t max_value = 0;
  std::uint8_t current_value = 0;  // 0 when the report is shorter than byte_index + 1
  std::uint8_t range = 0;

  bool operator==(const ByteAnalysis&) const = default;
};

// The analysis list without allocation: byte 0 is never analysed, so 255 entries at most.
class AnalysisList {
 public:
  void push_back(const ByteAnalysis& entry) {
    if (size_ < items_.size()) items_[size_++] = entry;
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }
  const ByteAnalysis* begin() const { return items_.data(); }
  const ByteAnalysis* end() const { return items_.data() + size_; }
  ByteAnalysis* begin() { return items_.data(); }
  ByteAnalysis* end() { return items_.data() + size_; }
  const ByteAnalysis& operator[](std::size_t i) const { return items_[i]; }
  bool operator==(const AnalysisList& other) const { return std::equal(begin(), end(), other.begin(), other.end()); }

 private:
  std::array<ByteAnalysis, kTrackedBytes - 1> items_{};
  std::size_t size_ = 0;
};

// The 16-bit axis's smallest and largest value since the last reset, and the readings since then
// (they thin the axis's log line).
class Axis16Range {
 public:
  struct Reading {
    std::uint16_t prev_min, prev_max;  // before this value was folded in
    std::uint16_t now_min, now_max;    // afterwards
    std::uint64_t count;               // readings since the last reset, before this one
  };
  struct Previous {
    std::uint16_t min, max;
  };

  // Folds one 16-bit axis value into the minimum and maximum and counts the reading.
  Reading observe(std::uint16_t value);
  // Back to 65535 and 0, with the reading count at 0; gives the values it replaced.
  Previous reset();

 private:
  std::uint16_t min_ = 65535;
  std::uint16_t max_ = 0;
  std::uint64_t count_ = 0;
};

// The calibration state that a HidManager keeps; every connection starts it afresh.
struct Calibration {
  ByteRanges byte_ranges;
  std::optional<std::size_t> primary_axis;  // locked primary byte
  Axis16Range axis16;
};

// Steps of one report through the 8-bit analysis: records the ranges, ranks the bytes into
// `analysis` (largest range first, ties by byte index), picks the primary entry and locks it once
// it moves enough; gives the primary entry. Bytes past kTrackedBytes are ignored. The list is
// filled in place: it is 4 KiB.
std::optional<ByteAnalysis> rank_bytes(Calibration& calibration, std::span<const std::uint8_t> report,
                                       AnalysisList& analysis);
// What rank_bytes teaches the calibration, without the ranking: for a report whose analysis
// nobody sees (one before the newest of a pass).
void learn_bytes(Calibration& calibration, std::span<const std::uint8_t> report);

// A byte becomes the primary entry at this range, and is locked as the primary axis at that one.
inline constexpr std::uint8_t kPrimaryMinRange = 6;
inline constexpr std::uint8_t kPrimaryLockRange = 21;

struct Axis16Sample {
  std::size_t position;  // of the low byte
  std::uint16_t value;
};

// Where a report carries its 16-bit axis: bytes 11-12 of a report of 13 bytes or more, bytes 6-7
// of one of 8 to 12 bytes (unless they read 0x8020), none in a shorter report.
std::optional<Axis16Sample> axis16_source(std::span<const std::uint8_t> report);

// The 16-bit percentage as logged: 0 below a range of 11, else limited to 0..255 (not to 100).
std::uint8_t axis16_percent(std::uint16_t value, std::uint16_t now_min, std::uint16_t now_max);

// The position of an 8-bit report: from the primary entry when there is one, else from byte 1.
std::uint8_t normalize8(const std::optional<ByteAnalysis>& primary, std::span<const std::uint8_t> report);

}  // namespace vantorel
