#include "hid/button_detection.hpp"

#include "hid/hid_log.hpp"
#include "mapping/report_analysis.hpp"

#include <algorithm>
#include <utility>

namespace vantorel {

shell::json to_json(const DetectedButton& b) { return shell::json_tree(b); }

void ButtonDetection::start() {
  std::vector<std::uint8_t>().swap(previous_report_);
  std::vector<DetectedButton>().swap(detected_buttons_);
  detecting_ = true;
  kHidLog.info("Button detection mode started");
}

std::vector<DetectedButton> ButtonDetection::stop() {
  detecting_ = false;
  auto found = std::exchange(detected_buttons_, {});
  kHidLog.info("Button detection mode stopped, found {} buttons", found.size());
  return found;
}

void ButtonDetection::scan(std::span<const std::uint8_t> report) {
  if (!detecting_) return;
  // The cap keeps every byte index within 8 bits.
  report = report.first(std::min(report.size(), kTrackedBytes));
  if (!previous_report_.empty() && previous_report_.size() == report.size()) {
    for (std::size_t i = 1; i < report.size(); ++i) {
      const auto pressed = static_cast<std::uint8_t>(report[i] & ~previous_report_[i]);
      for (std::uint8_t b = 0; b < 8; ++b) {
        if (!(pressed & (1u << b))) continue;
        const DetectedButton found{static_cast<std::uint8_t>(i), b};
        if (std::find(detected_buttons_.begin(), detected_buttons_.end(), found) != detected_buttons_.end()) continue;
        kHidLog.info("Detected button: byte={}, bit={}", found.byte_index, found.bit_index);
        detected_buttons_.push_back(found);
      }
    }
  }
  previous_report_.assign(report.begin(), report.end());
}

}  // namespace vantorel
