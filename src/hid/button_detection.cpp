/*
 * Finds pressed buttons by comparing each input report with the one before it. scan() stores the
 * latest report even while detection is off, so a press right after start() already has a
 * baseline. New presses go through found(), which drops repeats, until stop() hands over the list.
 * Nothing here locks, so calls must not overlap.
 */
#include "hid/button_detection.hpp"

#include "hid/hid_log.hpp"
#include "mapping/report_analysis.hpp"

#include <algorithm>
#include <utility>

namespace vantorel {

shell::json to_json(const DetectedButton& b) { return shell::json_tree(b); }

void ButtonDetection::start() {
  // Swapping with a temporary also releases the memory. `previous_report_` is left alone on
  // purpose: it is the baseline.
  std::vector<DetectedButton>().swap(detected_buttons_);
  unconfirmed_.clear();
  detecting_ = true;
  kHidLog.info("Button detection mode started");
}

std::vector<DetectedButton> ButtonDetection::stop() {
  detecting_ = false;
  unconfirmed_.clear();
  auto found = std::exchange(detected_buttons_, {});
  kHidLog.info("Button detection mode stopped, found {} buttons", found.size());
  return found;
}

void ButtonDetection::forget_device() {
  previous_report_.clear();
  unconfirmed_.clear();
}

void ButtonDetection::found(std::uint8_t byte, std::uint8_t bit) {
  const DetectedButton button{byte, bit};
  if (std::find(detected_buttons_.begin(), detected_buttons_.end(), button) != detected_buttons_.end()) return;
  kHidLog.info("Detected button: byte={}, bit={}", button.byte_index, button.bit_index);
  detected_buttons_.push_back(button);
}

void ButtonDetection::scan(std::span<const std::uint8_t> report) {
  // The cap keeps every byte index within 8 bits.
  report = report.first(std::min(report.size(), kTrackedBytes));
  if (detecting_) {
    if (previous_report_.size() == report.size() && !report.empty()) {
      for (std::size_t i = 1; i < report.size(); ++i) {
        // Bits set now and clear before: from 0001 to 0101 gives 0100, so bit 2 was pressed.
        const auto rose = static_cast<std::uint8_t>(report[i] & ~previous_report_[i]);
        const auto confirmed =
            i < unconfirmed_.size() ? static_cast<std::uint8_t>(unconfirmed_[i] & ~report[i]) : std::uint8_t{0};
        // Clears released bits after `confirmed` has been taken, so each one counts a single time.
        if (i < unconfirmed_.size()) unconfirmed_[i] &= report[i];
        const auto pressed = static_cast<std::uint8_t>(rose | confirmed);
        for (std::uint8_t b = 0; b < 8; ++b)
          if (pressed & (1u << b)) found(static_cast<std::uint8_t>(i), b);
      }
    } else {
      // A first report (or one of another length) only sets the baseline; with nothing before
      // it, what it sets is remembered for its release.
      unconfirmed_.assign(report.begin(), report.end());
      // After a change of length the device is not new, so bits already held do not count on
      // release.
      if (!previous_report_.empty()) std::fill(unconfirmed_.begin(), unconfirmed_.end(), std::uint8_t{0});
    }
  }
  previous_report_.assign(report.begin(), report.end());
}

void ButtonDetection::scan(std::span<const std::span<const std::uint8_t>> reports) {
  if (reports.empty()) return;
  if (!detecting_) reports = reports.last(1);
  for (const auto report : reports) scan(report);
}

}  // namespace vantorel
