/*
 * Decides which HID devices count as game devices, and renders a device record as JSON or as a log
 * line. The decision combines a lowercased product name, searched for listed words, with the
 * record's usage and vendor numbers. Each function depends on the record alone and keeps no state
 * between calls.
 */
#include "hid/device_info.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace vantorel {
namespace {

// Names of devices that report joystick usages or keywords but are no game controllers.
constexpr std::array<std::string_view, 10> kExcludedNames = {"keyboard",       "mouse",      "receiver", "webcam",
                                                             "audio",          "microphone", "headset",  "speaker",
                                                             "led controller", "hid vhf"};
// Entries must be lowercase, as the name is lowered before the search. "controller" also occurs in
// "led controller", so the exclusions have to be tested first.
constexpr std::array<std::string_view, 9> kGameNames = {"joystick", "gamepad", "controller", "handbrake", "wheel",
                                                        "pedal",    "shifter", "brellik",    "rider"};

constexpr std::uint16_t kGenericDesktop = 0x0001;
constexpr std::array<std::uint16_t, 3> kGameUsages = {0x0004, 0x0005, 0x0008};  // joystick, game pad, multi-axis
constexpr std::uint16_t kGameVendor = 0x1EAF;

template <std::size_t N>
bool contains_any(std::string_view name, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return name.find(w) != name.npos; });
}

}  // namespace

shell::json to_json(const DeviceInfo& d) { return shell::json_tree(d); }

bool hid_classify_device(const DeviceInfo& d) {
  std::string name = d.product.value_or("");
  // Lowers ASCII letters only, whatever the locale, and leaves the bytes of multi-byte UTF-8
  // characters intact.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (contains_any(name, kExcludedNames)) return false;
  // Usage numbers have a meaning only within their page: 0x0004 on page 0x0001 matches, while
  // 0x0004 on another page does not.
  const bool game_usage = d.usage_page == kGenericDesktop &&
                          std::find(kGameUsages.begin(), kGameUsages.end(), d.usage) != kGameUsages.end();
  return game_usage || d.vendor_id == kGameVendor || contains_any(name, kGameNames);
}

std::string device_log_line(const DeviceInfo& d) {
  return fmt::format("  VID:{:04X} PID:{:04X} Usage:{:04X}:{:04X} IF:{} - {}", d.vendor_id, d.product_id, d.usage_page,
                     d.usage, d.interface_number, d.product.value_or("Unknown"));
}

}  // namespace vantorel
