// Shared set-up of the HID suites: a clean scripted hidapi and a few devices.
#pragma once

#include "hid/hid_manager.hpp"

#include <hidapi_fake.hpp>
#include "shell/log.hpp"

#include "scoped_env.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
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

// Report descriptors written from the HID usage tables.
// 16-bit pedals: X, Y and Z, no report id.
inline const std::vector<std::uint8_t> kPedalsDescriptor = {
    0x05, 0x01, 0x09, 0x04, 0xA1, 0x01,         // Generic Desktop, Joystick, Application
    0x09, 0x30, 0x09, 0x31, 0x09, 0x32,         //   X, Y, Z
    0x15, 0x00, 0x27, 0xFF, 0xFF, 0x00, 0x00,   //   logical 0..65535
    0x75, 0x10, 0x95, 0x03, 0x81, 0x02, 0xC0};  //   3 x 16 bits, Input (Data, Var, Abs)
// A wheel base: report 1 its input (16-bit X, 8 buttons), report 2 its force-feedback state.
inline const std::vector<std::uint8_t> kWheelBaseDescriptor = {
    0x05, 0x01, 0x09, 0x04, 0xA1, 0x01,  // Generic Desktop, Joystick, Application
    0x85, 0x02,                          //   Report ID 2
    0x05, 0x0F, 0x09, 0x92, 0xA1, 0x02,  //   PID, PID State Report, Logical
    0x09, 0x9F, 0x15, 0x00, 0x25, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0xC0, 0x85, 0x01,  //   Report ID 1
    0x05, 0x01, 0x09, 0x30, 0x15, 0x00, 0x27, 0xFF, 0xFF, 0x00, 0x00, 0x75, 0x10, 0x95, 0x01, 0x81, 0x02,
    0x05, 0x09, 0x19, 0x01, 0x29, 0x08, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0xC0};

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

// A system root of the test's own (VANTOREL_SYSFS_ROOT) where a device's report descriptor lies
// as the kernel publishes it. Dropping it removes the folder and gives the variable back.
class SysfsRoot {
 public:
  // For the device of node path `device` ("/dev/hidraw0").
  void descriptor(const std::string& device, const std::vector<std::uint8_t>& bytes) const {
    const auto folder = root_ / "sys/class/hidraw" / std::filesystem::path(device).filename() / "device";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "report_descriptor", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // What the kernel says of the device at `device` in its uevent (its ids, socket and serial).
  void uevent(const std::string& device, const std::string& text) const {
    const auto folder = root_ / "sys/class/hidraw" / std::filesystem::path(device).filename() / "device";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "uevent") << text;
  }

 private:
  TempFolder root_{"hid-sysfs"};
  ScopedEnv variable_{"VANTOREL_SYSFS_ROOT", root_.path().string()};
};

}  // namespace vantorel::testing
