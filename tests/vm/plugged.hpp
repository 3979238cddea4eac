// What the journeys share: the running case's name (for the program's folders) and a device
// plugged in and sending.
#pragma once

#include "child.hpp"
#include "uhid_device.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

namespace vm {

inline std::string test_name() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  std::replace(name.begin(), name.end(), '/', '-');
  return name;
}

// A device plugged in and sending: its uhid node, the firmware loop and the hidraw path.
struct Plugged {
  explicit Plugged(const DeviceSpec& spec, unsigned rate_hz) : rate(rate_hz) { plug(spec); }
  ~Plugged() { unplug(); }

  void plug(const DeviceSpec& spec) {
    auto created = UhidDevice::create(spec);
    if (!created) throw std::runtime_error(created.error());
    device = std::make_unique<UhidDevice>(std::move(*created));
    hidraw = device->wait_for_hidraw(kPatience);
    if (hidraw.empty()) throw std::runtime_error("no hidraw node for " + spec.name);
    driver = std::make_unique<ReportDriver>(*device, rate);
  }
  // UHID_DESTROY: the kernel removes the device as when its cable is pulled.
  void unplug() {
    driver.reset();
    device.reset();
  }

  unsigned rate;
  std::unique_ptr<UhidDevice> device;
  std::unique_ptr<ReportDriver> driver;
  std::string hidraw;
};

}  // namespace vm
