// Mappings edited while their inputs are held, on devices that report only on change: the game
// (SDL2) and the desktop (evdev) see each output go where the device's last report puts it under
// the new mapping, though the device sends nothing after the edit.
#include "descriptors.hpp"
#include "evdev.hpp"
#include "game.hpp"
#include "program.hpp"
#include "uhid_device.hpp"

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

namespace vm::mapping_edit {
namespace {

constexpr const char* kVJoy = "vJoy Device 1";
constexpr int kKeyA = 0x41;  // the Windows virtual key of "A"

std::string program_name() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

// A device plugged in whose firmware sends a report only when its inputs change.
class OnChangeDevice {
 public:
  explicit OnChangeDevice(const DeviceSpec& spec, const Bytes& first)
      : device_(plug(spec)), hidraw_(device_.wait_for_hidraw(kPatience)), driver_(device_, 0) {
    driver_.set(first);
  }
  void send(const Bytes& report) { driver_.set(report); }
  const std::string& hidraw() const { return hidraw_; }

 private:
  static UhidDevice plug(const DeviceSpec& spec) {
    auto created = UhidDevice::create(spec);
    if (!created) throw std::runtime_error(created.error());
    return std::move(*created);
  }
  UhidDevice device_;
  std::string hidraw_;
  ReportDriver driver_;
};

class MappingEdit : public ::testing::Test {
 protected:
  Game game;  // holds every joystick it is offered from the start, as a running game does
};

// Switches 1 and 2 of the box stay on, mapped to vJoy button 1 and the key A. Each edit that
// takes a mapping off what is held lets go of its output at once; putting it back presses it.
TEST_F(MappingEdit, AHeldSwitchsOutputsFollowEachEditOfTheirMappings) {
  OnChangeDevice box(devices::button_box(), devices::button_box_report(0));
  Program program(program_name());
  Page page(program);
  ASSERT_EQ(page.find_device("VM Button Box"), box.hidraw());
  const json button = button_mapping("shift", 0, 0, "vjoy-button", 1);
  const json key = button_mapping("pit", 0, 1, "keyboard", kKeyA);
  page.connect_device(box.hidraw(), vjoy_settings(json::array(), {button, key}));
  auto stick = game.wait_present(kVJoy);
  ASSERT_TRUE(stick);
  auto keyboard = EvdevReader::open("Vantorel Keyboard");
  ASSERT_TRUE(keyboard);
  box.send(devices::button_box_report(0b11));
  const auto outputs_are = [&](bool button_1, bool key_a) {
    return game.wait([&](const auto& all) { return all.at(stick->instance).button[0] == (button_1 ? 1 : 0); }) &&
           eventually([&] { return keyboard->key_down(KEY_A) == key_a; });
  };
  ASSERT_TRUE(outputs_are(true, true));

  const auto with = [](json mapping, const char* key, const json& value) {
    mapping[key] = value;
    return mapping;
  };
  struct Edit {
    const char* what;
    json buttons;
    bool button_1, key_a;
  };
  const Edit edits[] = {
      {"the button moved to switch 3", {with(button, "input_bit", 2), key}, false, true},
      {"the button moved to byte 1", {with(button, "input_byte", 1), key}, false, true},
      {"the button inverted", {with(button, "inverted", true), key}, false, true},
      {"the key moved to switch 3", {button, with(key, "input_bit", 2)}, true, false},
      {"the key disabled", {button, with(key, "enabled", false)}, true, false},
  };
  for (const auto& edit : edits) {
    page.call("vjoy_update_settings", {{"settings", vjoy_settings(json::array(), edit.buttons)}});
    EXPECT_TRUE(outputs_are(edit.button_1, edit.key_a)) << edit.what;
    page.call("vjoy_update_settings", {{"settings", vjoy_settings(json::array(), {button, key})}});
    EXPECT_TRUE(outputs_are(true, true)) << "back from " << edit.what;
  }
}

// The throttle held at 92 % drives X; its mapping moved to the brake, which is at rest, puts X at
// rest too.
TEST_F(MappingEdit, AnAxisMovedFromAHeldThrottleToTheBrakeAtRestGoesToRest) {
  OnChangeDevice pedals(devices::pedals(), devices::pedals_report(0, 0, 0));
  Program program(program_name());
  Page page(program);
  ASSERT_EQ(page.find_device("VM Load Cell Pedals"), pedals.hidraw());
  page.connect_device(pedals.hidraw(), vjoy_settings({axis_mapping("pedal", 0, true, "axis1")}, json::array()));
  auto stick = game.wait_present(kVJoy);
  ASSERT_TRUE(stick);
  pedals.send(devices::pedals_report(60000, 0, 0));
  // vJoy's 30001 of 32768 on SDL's -32768..32767.
  const int held = sdl_axis(static_cast<int>(60000.0f / 65535.0f * 32767.0f) + 1);
  const auto x_near = [&](int value) {
    return game.wait([&](const auto& all) { return std::abs(all.at(stick->instance).axis[0] - value) <= 4; });
  };
  ASSERT_TRUE(x_near(held));

  page.call("vjoy_update_settings",
            {{"settings", vjoy_settings({axis_mapping("pedal", 2, true, "axis1")}, json::array())}});
  EXPECT_TRUE(x_near(sdl_axis(1))) << "X stayed where the throttle holds it: " << program.log();
}

}  // namespace
}  // namespace vm::mapping_edit
