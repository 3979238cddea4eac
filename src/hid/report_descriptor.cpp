/*
 * Walks the bytes of a HID report descriptor once per query and answers two questions: which
 * report id carries the controls a game reads, and how many bytes the longest input report takes.
 * Global items build up state, local items collect usages, and each Input main item uses both,
 * adding its bits to its report's total and testing its usages. A malformed descriptor gives no
 * result at all, not a partial one. Nothing is kept between calls.
 */
#include "hid/report_descriptor.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

namespace vantorel {
namespace {

// Item types and tags of the HID report descriptor's short items.
enum : std::uint8_t { kMainItem = 0, kGlobalItem = 1, kLocalItem = 2 };
// A tag has meaning only together with its item type: kInput and kReportId are both 0x8, so the
// type must be tested first.
enum : std::uint8_t {
  kInput = 0x8,
  kUsagePage = 0x0,
  kReportSize = 0x7,
  kReportId = 0x8,
  kReportCount = 0x9,
  kPush = 0xA,
  kPop = 0xB
};
enum : std::uint8_t { kUsage = 0x0, kUsageMinimum = 0x1, kUsageMaximum = 0x2 };
constexpr std::uint8_t kLongItem = 0xFE;
constexpr std::uint32_t kInputConstant = 0x01;  // an input field that is padding, not data

constexpr std::uint16_t kPageGenericDesktop = 0x01, kPageSimulation = 0x02, kPageGame = 0x05, kPageButton = 0x09;

// A usage as a local item gave it: 4-byte ones carry their page, shorter ones take the page in
// force at the main item.
struct LocalUsage {
  std::uint32_t value = 0;
  bool extended = false;
};

// Puts the page in the upper 16 bits: usage 0x30 under page 0x01 becomes 0x00010030.
std::uint32_t full_usage(const LocalUsage& usage, std::uint16_t page) {
  return usage.extended ? usage.value : (std::uint32_t{page} << 16) | (usage.value & 0xFFFF);
}

// Both ranges include their ends, so 0x38..0x3A overlaps 0x30..0x39.
bool overlaps(std::uint16_t first, std::uint16_t last, std::uint16_t low, std::uint16_t high) {
  return first <= high && last >= low;
}

// Whether the usages first..last (on one page) hold a control a game reads.
bool game_usages(std::uint32_t first, std::uint32_t last) {
  const auto page = static_cast<std::uint16_t>(first >> 16);
  // Only the low halves are compared below, which means something only within one page.
  if (page != static_cast<std::uint16_t>(last >> 16)) return false;
  const auto from = static_cast<std::uint16_t>(first), to = static_cast<std::uint16_t>(last);
  switch (page) {
    case kPageGenericDesktop:
      return overlaps(from, to, 0x30, 0x39) || overlaps(from, to, 0x90, 0x93);  // axes, hat, D-pad
    case kPageSimulation:
    case kPageGame:
    case kPageButton: return true;
    default: return false;
  }
}

// These values persist from one main item to the next, and push and pop save and restore them as a
// whole, the report id included.
struct Globals {
  std::uint16_t usage_page = 0;
  std::optional<std::uint8_t> report_id;
  std::uint32_t report_size = 0;   // bits of one field
  std::uint32_t report_count = 0;  // fields of the next main item
};

// What a walk of the descriptor finds.
struct Reports {
  std::optional<std::uint8_t> input_id;
  std::size_t largest_input = 0;  // bytes, the id included
};

std::optional<Reports> walk(std::span<const std::uint8_t> d) {
  Globals globals;
  std::array<Globals, 8> stack{};
  std::size_t depth = 0;
  LocalUsage usages[16];
  std::size_t usage_count = 0;
  LocalUsage minimum, maximum;
  bool has_minimum = false, has_maximum = false;
  bool numbered = false;
  std::optional<std::uint8_t> first_input, first_game_input;
  std::array<std::uint64_t, 256> input_bits{};  // per report id (0: unnumbered)

  for (std::size_t at = 0; at < d.size();) {
    const std::uint8_t prefix = d[at];
    if (prefix == kLongItem) {
      if (at + 1 >= d.size()) return std::nullopt;
      at += 3 + std::size_t{d[at + 1]};
      continue;
    }
    // The size code 3 stands for four bytes. For example, prefix 0x75 splits into size 1, type 1
    // (global) and tag 7 (report size).
    const std::size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
    // Keeps the data reads below within the descriptor; a cut-off item fails the whole walk.
    if (at + 1 + size > d.size()) return std::nullopt;
    std::uint32_t data = 0;
    for (std::size_t i = 0; i < size; ++i) data |= std::uint32_t{d[at + 1 + i]} << (8 * i);
    const std::uint8_t type = (prefix >> 2) & 3, tag = prefix >> 4;
    at += 1 + size;

    if (type == kGlobalItem) {
      if (tag == kUsagePage) globals.usage_page = static_cast<std::uint16_t>(data);
      if (tag == kReportSize) globals.report_size = data;
      if (tag == kReportCount) globals.report_count = data;
      if (tag == kReportId) {
        globals.report_id = static_cast<std::uint8_t>(data);
        numbered = true;
      }
      if (tag == kPush) {
        if (depth == stack.size()) return std::nullopt;
        stack[depth++] = globals;
      }
      if (tag == kPop) {
        if (depth == 0) return std::nullopt;
        globals = stack[--depth];
      }
    } else if (type == kLocalItem) {
      const LocalUsage usage{data, size == 4};
      // Usages past the sixteenth are dropped without failing the walk.
      if (tag == kUsage && usage_count < std::size(usages)) usages[usage_count++] = usage;
      if (tag == kUsageMinimum) {
        minimum = usage;
        has_minimum = true;
      }
      if (tag == kUsageMaximum) {
        maximum = usage;
        has_maximum = true;
      }
    } else if (type == kMainItem) {
      // Padding is counted too, before constant fields are skipped below, since it takes up room
      // in the report.
      if (tag == kInput)
        input_bits[globals.report_id.value_or(0)] += std::uint64_t{globals.report_size} * globals.report_count;
      if (tag == kInput && !(data & kInputConstant)) {
        const std::uint8_t id = globals.report_id.value_or(0);
        if (!first_input) first_input = id;
        bool game = false;
        for (std::size_t i = 0; i < usage_count && !game; ++i) {
          const auto u = full_usage(usages[i], globals.usage_page);
          game = game_usages(u, u);
        }
        if (!game && has_minimum && has_maximum)
          game = game_usages(full_usage(minimum, globals.usage_page), full_usage(maximum, globals.usage_page));
        if (game && !first_game_input) first_game_input = id;
      }
      // Local items last until the next main item.
      usage_count = 0;
      has_minimum = has_maximum = false;
    }
  }
  Reports reports;
  // The first report with a game control wins over an earlier one without: with data inputs in
  // report 1 and axes in report 3, the result is 3.
  if (numbered) reports.input_id = first_game_input ? first_game_input : first_input;
  const std::uint64_t bits = *std::max_element(input_bits.begin(), input_bits.end());
  // Rounds up to whole bytes and adds one for the id: 42 bits take 6 bytes, or 7 when numbered.
  reports.largest_input = static_cast<std::size_t>((bits + 7) / 8) + (numbered && bits > 0 ? 1 : 0);
  return reports;
}

}  // namespace

// Empty for a malformed descriptor, and also for one without report ids or without a data input.
std::optional<std::uint8_t> input_report_id(std::span<const std::uint8_t> descriptor) {
  const auto reports = walk(descriptor);
  return reports ? reports->input_id : std::nullopt;
}

// Empty only for a malformed descriptor; one that declares no input bits gives 0.
std::optional<std::size_t> largest_input_report(std::span<const std::uint8_t> descriptor) {
  const auto reports = walk(descriptor);
  if (!reports) return std::nullopt;
  return reports->largest_input;
}

}  // namespace vantorel
