// Shared set-up of the HID suites: a clean scripted hidapi and a few devices.
#pragma once

#include "hid/hid_manager.hpp"

#include <hidapi_fake.hpp>
#include "shell/log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::testing {

inline hidapi_fake::DeviceSpec wheel(std::string path = "/dev/hidraw0") {
  return {.path = std::move(path),
          .vendor_id = 0x046D,
          .product_id = 0xC262,
          .serial_number = L"SN1",
          .manufacturer = L"Logi",
          .product = L"Racing Wheel",
          .usage_page = 0x0001,
          .usage = 0x0004,
          .interface_number = 0};
}

inline HidManager make_manager() {
  auto created = HidManager::create();
  if (!created) ADD_FAILURE() << created.error();
  return std::move(*created);
}

// The messages of the captured records of one target, in order.
inline std::vector<std::string> messages(const shell::log::Capture& capture, std::string_view target) {
  std::vector<std::string> out;
  for (const auto& r : capture.records())
    if (r.target == target) out.push_back(r.message);
  return out;
}

inline std::size_t count_of(const std::vector<std::string>& lines, std::string_view line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

class FakeHidTest : public ::testing::Test {
 protected:
  void SetUp() override { hidapi_fake::reset(); }
};

}  // namespace vantorel::testing
