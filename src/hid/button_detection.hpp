// Button detection: which report bits went from 0 to 1 while detection was on.
#pragma once

#include "shell/record.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace vantorel {

struct DetectedButton {
  std::uint8_t byte_index;  // never 0: the first byte is not examined
  std::uint8_t bit_index;   // 0 = least significant

  bool operator==(const DetectedButton&) const = default;
};

shell::json to_json(const DetectedButton& button);

// Sees every report the open device sends, detecting or not: a box that reports only when an
// input changes sends one report for the press the page asks for, which is found only against
// the report before it.
class ButtonDetection {
 public:
  // Starts afresh: nothing found, the device's last report the baseline.
  void start();
  // Turns detection off and hands over what was found, in the order found.
  std::vector<DetectedButton> stop();
  // Compares a report with the previous one (same length only) and makes it the new baseline.
  // With no previous report, the bits the first one sets count once they clear again: nothing is
  // known of the state before it, and a bit that stays set (a hat's centre) is no press.
  void scan(std::span<const std::uint8_t> report);
  // The same for a pass's reports, oldest first; while nothing is detected only the newest is
  // kept.
  void scan(std::span<const std::span<const std::uint8_t>> reports);
  // Another device is opened, or none: its reports have nothing to do with the last one seen.
  void forget_device();

 private:
  void found(std::uint8_t byte, std::uint8_t bit);

  bool detecting_ = false;
  std::vector<std::uint8_t> previous_report_;  // the device's last report; empty: none yet
  // While detecting with nothing known before the first report: the bits it set, not yet cleared.
  std::vector<std::uint8_t> unconfirmed_;
  std::vector<DetectedButton> detected_buttons_;
};

}  // namespace vantorel

template <>
struct shell::JsonRecord<vantorel::DetectedButton> {
  using R = vantorel::DetectedButton;
  static constexpr std::string_view name = "DetectedButton";
  static constexpr void fields(auto& f) {
    f.field("byteIndex", &R::byte_index);
    f.field("bitIndex", &R::bit_index);
  }
};
