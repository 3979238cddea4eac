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

class ButtonDetection {
 public:
  // Starts afresh: no baseline, nothing found.
  void start();
  // Turns detection off and hands over what was found, in the order found.
  std::vector<DetectedButton> stop();
  // Compares a report with the previous one (same length only) and makes it the new baseline.
  void scan(std::span<const std::uint8_t> report);

 private:
  bool detecting_ = false;
  std::vector<std::uint8_t> previous_report_;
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
