/*
 * Learns how far each report byte moves and derives the axis position from it. For an 8-bit axis,
 * rank_bytes folds the report into the ranges, sorts the bytes and picks the primary entry, which
 * normalize8 then turns into a percentage; learn_bytes does the learning alone and must lock the
 * same byte. For a 16-bit axis, the value from axis16_source goes through Axis16Range::observe,
 * whose new limits feed axis16_percent. The Calibration passed in holds what carries over between
 * reports.
 */
#include "mapping/report_analysis.hpp"

#include "mapping/percent.hpp"

#include <algorithm>
#include <utility>

namespace vantorel {
namespace {

// Keeps every index inside the fixed arrays and the bit set.
std::span<const std::uint8_t> capped(std::span<const std::uint8_t> report) {
  return report.first(std::min(report.size(), kTrackedBytes));
}

// Stable and allocation-free (std::stable_sort may take a buffer): 255 entries at most.
void sort_by_range(AnalysisList& list) {
  // An insertion sort. The strict `<` below leaves equal ranges in the order they were added,
  // which is by byte index. With an empty list the start already lies past the end, so the loop
  // does not run.
  for (auto* it = list.begin() + 1; it < list.end(); ++it) {
    const ByteAnalysis entry = *it;
    auto* hole = it;
    while (hole > list.begin() && (hole - 1)->range < entry.range) {
      *hole = *(hole - 1);
      --hole;
    }
    *hole = entry;
  }
}

constexpr std::uint8_t kAxis16MinRange = 11;
constexpr std::uint16_t kAxis16NotAnAxis = 0x8020;  // bytes 0x20 0x80 at 6-7: no axis in that report

std::uint16_t le16(std::span<const std::uint8_t> report, std::size_t at) {
  return static_cast<std::uint16_t>(report[at] | (report[at + 1] << 8));
}

}  // namespace

void ByteRanges::observe(std::span<const std::uint8_t> report) {
  report = capped(report);
  for (std::size_t i = 0; i < report.size(); ++i) {
    const auto v = report[i];
    // ByteRanges::clear() resets only the bits and leaves old values in `ranges_`, so the first
    // value after it must overwrite both limits instead of being folded in.
    if (!seen_.test(i)) {
      ranges_[i] = {v, v};
      seen_.set(i);
    } else {
      ranges_[i].min = std::min(ranges_[i].min, v);
      ranges_[i].max = std::max(ranges_[i].max, v);
    }
  }
  extent_ = std::max(extent_, report.size());
}

std::optional<ByteRange> ByteRanges::at(std::size_t index) const {
  if (index >= kTrackedBytes || !seen_.test(index)) return std::nullopt;
  return ranges_[index];
}

Axis16Range::Reading Axis16Range::observe(std::uint16_t value) {
  // The members are filled in order, so the old limits are copied before they change and
  // `count_++` hands out the count without this reading.
  const Reading r{min_, max_, std::min(min_, value), std::max(max_, value), count_++};
  min_ = r.now_min;
  max_ = r.now_max;
  return r;
}

// The limits go back to an inverted pair, so the next value becomes both minimum and maximum.
Axis16Range::Previous Axis16Range::reset() {
  count_ = 0;
  return {std::exchange(min_, std::uint16_t{65535}), std::exchange(max_, std::uint16_t{0})};
}

std::optional<ByteAnalysis> rank_bytes(Calibration& calibration, std::span<const std::uint8_t> report,
                                       AnalysisList& analysis) {
  report = capped(report);
  calibration.byte_ranges.observe(report);

  analysis.clear();
  // A position that this report lacks but an earlier one had stays in the ranking, with a current
  // value of 0.
  for (std::size_t i = 1; i < calibration.byte_ranges.extent(); ++i) {
    const auto r = calibration.byte_ranges.at(i);
    if (!r) continue;
    analysis.push_back({.byte_index = i,
                        .min_value = r->min,
                        .max_value = r->max,
                        .current_value = i < report.size() ? report[i] : std::uint8_t{0},
                        .range = static_cast<std::uint8_t>(r->max - r->min)});
  }
  sort_by_range(analysis);

  std::optional<ByteAnalysis> primary;
  // A locked byte stays primary even when another byte has moved further; without a lock, the
  // first entry with a range of 6 or more is taken.
  if (calibration.primary_axis) {
    const auto locked = *calibration.primary_axis;
    const auto* it =
        std::find_if(analysis.begin(), analysis.end(), [&](const ByteAnalysis& a) { return a.byte_index == locked; });
    if (it != analysis.end()) primary = *it;
  } else {
    const auto* it = std::find_if(analysis.begin(), analysis.end(),
                                  [](const ByteAnalysis& a) { return a.range >= kPrimaryMinRange; });
    if (it != analysis.end()) primary = *it;
  }
  // A range of 6 to 20 makes a byte primary for this report only, and a later report may choose
  // another. From 21 on the choice is fixed.
  if (primary && primary->range >= kPrimaryLockRange) calibration.primary_axis = primary->byte_index;
  return primary;
}

// Must stay in step with rank_bytes: a different choice here would lock another axis, depending on
// which reports were ranked.
void learn_bytes(Calibration& calibration, std::span<const std::uint8_t> report) {
  report = capped(report);
  auto& ranges = calibration.byte_ranges;
  ranges.observe(report);
  if (calibration.primary_axis) return;
  // The entry rank_bytes would put first: the largest range, the lowest byte among equals.
  std::size_t first = 0;
  // Below any real range, so that a byte that never moved can still come first; the strict `>`
  // then keeps the lowest index.
  int first_range = -1;
  for (std::size_t i = 1; i < ranges.extent(); ++i) {
    const auto r = ranges.at(i);
    if (r && r->max - r->min > first_range) {
      first = i;
      first_range = r->max - r->min;
    }
  }
  if (first_range >= kPrimaryLockRange) calibration.primary_axis = first;
}

std::optional<Axis16Sample> axis16_source(std::span<const std::uint8_t> report) {
  // The longer form is tested first, as such a report also satisfies the next test.
  if (report.size() >= 13) return Axis16Sample{11, le16(report, 11)};
  if (report.size() >= 8) {
    const auto value = le16(report, 6);
    if (value == kAxis16NotAnAxis) return std::nullopt;
    return Axis16Sample{6, value};
  }
  return std::nullopt;
}

// Limits of 500 and 1500 put a value of 750 at 25 percent. Crossed limits count as no range and
// give 0.
std::uint8_t axis16_percent(std::uint16_t value, std::uint16_t now_min, std::uint16_t now_max) {
  const int range = now_max < now_min ? 0 : now_max - now_min;
  if (range < kAxis16MinRange) return 0;
  // The value was folded into the range before it was read back, so it lies inside; a value
  // below the minimum would only come from a reset in between, and counts as the minimum.
  const int offset = std::max(0, static_cast<int>(value) - static_cast<int>(now_min));
  return percent_u8(static_cast<float>(offset) / static_cast<float>(range) * 100.0f);
}

// With limits 20 and 220, a current value of 70 gives 50 / 200, so 25 percent. A primary entry
// that has moved less than 6, possible for a locked byte, is measured against 255 instead.
std::uint8_t normalize8(const std::optional<ByteAnalysis>& primary, std::span<const std::uint8_t> report) {
  if (primary) {
    const int r = primary->max_value - primary->min_value;
    if (r >= kPrimaryMinRange) {
      // A locked byte that this report lacks reads 0, below its minimum: that is the rest position.
      const int offset = std::max(0, static_cast<int>(primary->current_value) - static_cast<int>(primary->min_value));
      return std::min<std::uint8_t>(percent_u8(static_cast<float>(offset) / static_cast<float>(r) * 100.0f), 100);
    }
    return percent_u8(static_cast<float>(primary->current_value) / 255.0f * 100.0f);
  }
  // Nothing has moved enough yet, so byte 1 is taken at its full scale: 128 gives 50.
  if (report.size() >= 2) return percent_u8(static_cast<float>(report[1]) / 255.0f * 100.0f);
  return 0;
}

}  // namespace vantorel
