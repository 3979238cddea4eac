// The controller over the built libvJoyInterface.so with its memory backend: what the commands
// and the output step leave in the shared device state, and the texts the front end sees.
#include "mapping/output_chain.hpp"
#include "vjoy_controller/vjoy_controller.hpp"

#include "built_path.hpp"
#include "commands/bodies.hpp"
#include "vjoy_test_support.hpp"

#include "platform/input.hpp"
#include "shell/log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>

namespace vantorel {
namespace {

using testing::MemoryVJoy;

const std::uint16_t KEY_P = *platform::input::evdev_key(0x50);
const std::uint16_t KEY_W = *platform::input::evdev_key(0x57);

class Controller : public ::testing::Test {
 protected:
  Controller() : keyboard(std::make_shared<platform::input::MemoryKeyboard>()) {}

  VJoyController& make(VJoyLibraryAccess library = &testing::built_library) {
    controller.emplace(library, keyboard);
    return *controller;
  }

  static AxisMapping axis(std::string id, std::uint64_t byte, VJoyAxis out) {
    AxisMapping m;
    m.id = std::move(id);
    m.input_byte = byte;
    m.output_axis = out;
    return m;
  }

  static ButtonMapping button(std::string id, std::uint8_t byte, std::uint8_t bit, ButtonOutputType type,
                              std::uint8_t output) {
    ButtonMapping b;
    b.id = std::move(id);
    b.input_byte = byte;
    b.input_bit = bit;
    b.output_type = type;
    b.output_id = output;
    return b;
  }

  std::vector<platform::input::KeyEvent> key_events() const { return keyboard->events(); }
  // Whether the last event sent for `virtual_key` left it down.
  bool key_down(std::uint8_t virtual_key) const {
    bool down = false;
    for (const auto& e : keyboard->events())
      if (e.virtual_key == virtual_key) down = e.down;
    return down;
  }

  MemoryVJoy vjoy;  // reset to a default installation before each test
  std::shared_ptr<platform::input::MemoryKeyboard> keyboard;
  std::optional<VJoyController> controller;
  OutputResult out;
};

TEST_F(Controller, FreshStatusHasNothingSet) {
  EXPECT_EQ(to_json(make().clone_vjoy_status()).dump(),
            R"({"driver_installed":false,"device_available":false,"connected":false,"last_input":0,)"
            R"("last_output":0,"error":null,"device_id":0,"num_axes":0,"num_buttons":0,"axis_outputs":{}})");
}

TEST_F(Controller, DriverCheckRecordsWhatItFound) {
  {
    shell::log::Capture log;
    auto& c = make(&testing::no_library);
    EXPECT_FALSE(c.check_driver());
    EXPECT_FALSE(c.status().driver_installed);
    EXPECT_EQ(c.status().error, "vJoy not installed");
    EXPECT_TRUE(log.contains("vJoy DLL not found"));
  }
  {
    shell::log::Capture log;
    vjoy.device(1).owner_pid = 1;  // owned by another program
    auto& c = make();
    EXPECT_TRUE(c.check_driver());
    EXPECT_TRUE(c.status().driver_installed);
    EXPECT_FALSE(c.status().device_available);
    EXPECT_TRUE(log.contains("vJoy device 1 not available (status: 2)"));
  }
  {
    vjoy.state().driver_enabled = 0;
    auto& c = make();
    EXPECT_FALSE(c.check_driver());
    EXPECT_EQ(c.status().error, "vJoy driver not enabled");
  }
}

TEST_F(Controller, ConnectFailuresGiveTheirTextsAndChangeNothing) {
  vjoy.device(2).configured = 1;
  vjoy.device(2).owner_pid = 1;
  struct Case {
    VJoyLibraryAccess library;
    std::uint32_t device;
    std::string text;
  };
  const Case cases[] = {
      {&testing::no_library, 1, "vJoy DLL not loaded"},
      {&testing::built_library, 2, "vJoy device 2 is busy (owned by another app)"},
      {&testing::built_library, 3, "vJoy device 3 does not exist - configure it in vJoy config"},
      {&testing::built_library, 0, "vJoy device 0 has unknown status: 4"},
  };
  for (const auto& c : cases) {
    auto& controller = make(c.library);
    VJoySettings settings;
    settings.device_id = c.device;
    controller.update_settings(settings);
    auto result = controller.connect();
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error(), c.text);
    EXPECT_FALSE(controller.connected());
    EXPECT_FALSE(controller.acquired_device().has_value());
  }
}

TEST_F(Controller, RefusedAcquisitionNamesTheDevice) {
  static VJoyApi refusing = [] {
    auto library = platform::vjoy::Library::open(vantorel::testing::built_path(VJOY_LIBRARY_FILE));
    auto api = vjoy_resolve_api(std::move(*library));
    api.AcquireVJD.fn = [](std::uint32_t) -> std::int32_t { return 0; };
    return api;
  }();
  testing::test_dir();
  auto& c = make([]() -> const VJoyApi* { return &refusing; });
  auto result = c.connect();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Failed to acquire vJoy device 1");
}

TEST_F(Controller, ConnectAcquiresMeasuresAndRestsTheLegacyAxis) {
  shell::log::Capture log;
  auto& c = make();
  ASSERT_TRUE(c.connect().has_value());
  EXPECT_TRUE(log.contains("vJoy device 1 acquired"));
  EXPECT_TRUE(log.contains("vJoy device 1 connected: 8 axes, 32 buttons"));
  const auto& s = c.status();
  EXPECT_TRUE(s.connected);
  EXPECT_TRUE(s.device_available);
  EXPECT_EQ(s.device_id, 1u);
  EXPECT_EQ(s.num_axes, 8u);
  EXPECT_EQ(s.num_buttons, 32u);
  EXPECT_EQ(s.error, std::nullopt);
  EXPECT_EQ(vjoy.device(1).owner_pid, ::getpid());
  EXPECT_EQ(vjoy.device(1).axes[0], 1) << "the legacy axis at rest";

  ASSERT_TRUE(c.connect().has_value());
  EXPECT_TRUE(log.contains("vJoy device 1 already acquired"));
}

TEST_F(Controller, NegativeButtonCountIsClampedToZero) {
  vjoy.device(1).button_count = -5;
  vjoy.device(1).axis_mask = 0b11;
  auto& c = make();
  ASSERT_TRUE(c.connect().has_value());
  EXPECT_EQ(c.status().num_buttons, 0u);
  EXPECT_EQ(c.status().num_axes, 2u);
}

TEST_F(Controller, DisconnectReleasesTheDeviceAndIsHarmlessWithoutOne) {
  shell::log::Capture log;
  auto& c = make();
  c.relinquish_device();
  EXPECT_TRUE(log.contains("vJoy disconnected"));
  EXPECT_EQ(vjoy.device(1).resets, 0u) << "no vJoy call without a connection";

  ASSERT_TRUE(c.connect().has_value());
  c.relinquish_device();
  EXPECT_FALSE(c.connected());
  EXPECT_EQ(vjoy.device(1).owner_pid, 0);
  EXPECT_EQ(vjoy.device(1).resets, 2u);  // at connect and at the release
}

TEST_F(Controller, BindingPulseOnTheLegacyAxisAndOnEnabledMappings) {
  auto& c = make();
  c.binding_pulse();  // not connected: nothing
  EXPECT_EQ(vjoy.device(1).axis_writes[2], 0u);

  VJoySettings legacy;
  legacy.output_axis = VJoyAxis::Axis3;
  c.update_settings(legacy);
  ASSERT_TRUE(c.connect().has_value());
  c.binding_pulse();
  EXPECT_EQ(vjoy.device(1).axes[2], 32768);
  c.release_binding();
  EXPECT_EQ(vjoy.device(1).axes[2], 1);

  VJoySettings mapped;
  mapped.axes = {axis("a", 0, VJoyAxis::Axis1), axis("b", 0, VJoyAxis::Axis2), axis("c", 0, VJoyAxis::Axis1)};
  mapped.axes[1].enabled = false;
  c.update_settings(mapped);
  const auto x_before = vjoy.device(1).axis_writes[0];
  const auto y_before = vjoy.device(1).axis_writes[1];
  c.binding_pulse();
  EXPECT_EQ(vjoy.device(1).axis_writes[0] - x_before, 2u);
  EXPECT_EQ(vjoy.device(1).axes[0], 32768);
  EXPECT_EQ(vjoy.device(1).axis_writes[1], y_before);

  for (auto& m : mapped.axes) m.enabled = false;
  c.update_settings(mapped);
  shell::log::Capture log;
  const auto all_before = vjoy.device(1).axis_writes[0] + vjoy.device(1).axis_writes[1];
  c.binding_pulse();
  EXPECT_TRUE(log.contains("vJoy: Sending binding pulse (100%)"));
  EXPECT_EQ(vjoy.device(1).axis_writes[0] + vjoy.device(1).axis_writes[1], all_before);
}

TEST_F(Controller, SettingsPushAndAStreamOfReportsDriveTheDevice) {
  auto& c = make();
  ASSERT_TRUE(c.connect().has_value());
  // Pushed as the front end sends it: throttle on byte 1, brake on byte 2 with a deadzone,
  // clutch on the inverted word in bytes 3 and 4; buttons on bits 0, 9 (bit 1) and inverted 2.
  auto pushed = shell::parse_json(R"({"device_id":1,"deadzone":0,"max_travel":100,"curve":"linear",
    "invert_axis":false,"output_axis":"axis1",
    "axes":[
      {"id":"throttle","label":"T","input_byte":1,"input_16bit":false,"output_axis":"axis1","deadzone":0,
       "max_travel":100,"curve":"linear","invert":false,"smoothing":1,"lock_limit":null,"enabled":true},
      {"id":"brake","label":"B","input_byte":2,"input_16bit":false,"output_axis":"axis2","deadzone":10,
       "max_travel":100,"curve":"linear","invert":false,"smoothing":1,"enabled":true},
      {"id":"clutch","label":"C","input_byte":3,"input_16bit":true,"output_axis":"axis8","deadzone":0,
       "max_travel":100,"curve":"linear","invert":true,"smoothing":1,"enabled":true}],
    "buttons":[
      {"id":"b1","label":"1","input_byte":0,"input_bit":0,"output_type":"vjoy-button","output_id":1,"inverted":false,"enabled":true},
      {"id":"b2","label":"2","input_byte":0,"input_bit":9,"output_type":"vjoy-button","output_id":32,"inverted":false,"enabled":true},
      {"id":"b3","label":"3","input_byte":0,"input_bit":2,"output_type":"vjoy-button","output_id":5,"inverted":true,"enabled":true}]})");
  ASSERT_TRUE(pushed.has_value()) << pushed.error();
  auto settings = read_vjoy_settings(*pushed);
  ASSERT_TRUE(settings.has_value()) << settings.error();
  c.update_settings(*settings);

  const std::vector<std::vector<std::uint8_t>> reports = {
      {0b000, 0, 0, 0x00, 0x00},
      {0b011, 128, 140, 0xFF, 0x7F},
      {0b110, 255, 255, 0xFF, 0xFF},
  };
  for (const auto& report : reports) c.output_step(report, 0, out);

  const auto& d = vjoy.device(1);
  EXPECT_EQ(d.axes[0], 32768);           // throttle at 255
  EXPECT_EQ(d.axes[1], 32768);           // brake at 255 past its deadzone
  EXPECT_EQ(d.axes[7], 1);               // clutch 0xFFFF inverted
  EXPECT_EQ(d.axis_writes[0], 1u + 3u);  // the rest at connect, then one per pass
  EXPECT_EQ(d.axis_writes[1], 3u);
  EXPECT_EQ(d.axis_writes[7], 3u);
  // Last report 0b110: button 1 released, 32 pressed (bit 1), 5 released (bit 2 set, inverted).
  EXPECT_EQ(d.buttons[0], 1u << 31);

  ASSERT_EQ(out.axis_outputs.size(), 3u);
  EXPECT_EQ(out.axis_outputs[0].id, "throttle");
  EXPECT_EQ(out.axis_outputs[0].percent, 100);
  EXPECT_EQ(out.axis_outputs[2].percent, 0);
  EXPECT_EQ(out.output_value, 100);
  ASSERT_EQ(out.button_states.size(), 3u);
  EXPECT_FALSE(out.button_states[0].pressed);
  EXPECT_TRUE(out.button_states[1].pressed);
  EXPECT_EQ(out.button_states[1].bit_index, 9);
  EXPECT_FALSE(out.button_states[2].pressed);
  EXPECT_EQ(c.status().last_output, 100);
  EXPECT_EQ(c.status().axis_outputs.at("brake"), 100);

  // The middle report: brake (140 / 255 - 0.1) / 0.9 gives 49 percent.
  c.output_step(reports[1], 0, out);
  EXPECT_EQ(out.axis_outputs[1].percent, 49);
  EXPECT_EQ(out.axis_outputs[0].percent, 50);
  EXPECT_EQ(d.axes[0], 16448);
}

TEST_F(Controller, LegacyModeShapesTheNormalisedValue) {
  auto& c = make();
  ASSERT_TRUE(c.connect().has_value());
  VJoySettings legacy;
  legacy.output_axis = VJoyAxis::Axis4;
  c.update_settings(legacy);
  c.output_step(std::vector<std::uint8_t>{1, 2, 3}, 73, out);
  EXPECT_EQ(c.status().last_input, 73);
  EXPECT_EQ(c.status().last_output, 73);
  EXPECT_EQ(out.output_value, 73);
  EXPECT_TRUE(out.axis_outputs.empty());
  EXPECT_EQ(vjoy.device(1).axes[3], output::vjoy_axis_value(0.73f));
}

TEST_F(Controller, DeadzoneOfAHundredGivesZeroAndKeepsSmoothingUsable) {
  auto& c = make();
  ASSERT_TRUE(c.connect().has_value());
  VJoySettings settings;
  settings.axes = {axis("x", 0, VJoyAxis::Axis1)};
  settings.axes[0].deadzone = 100;
  settings.axes[0].smoothing = 0.5f;
  c.update_settings(settings);
  c.output_step(std::vector<std::uint8_t>{255}, 0, out);
  c.output_step(std::vector<std::uint8_t>{255}, 0, out);
  EXPECT_EQ(c.smoothing_state().at("x"), 0.0f);
  EXPECT_EQ(out.axis_outputs[0].percent, 0);
  EXPECT_EQ(vjoy.device(1).axes[0], 1);
}

TEST_F(Controller, SmoothingAndSharedIdsAcrossSettingsUpdates) {
  auto& c = make();
  ASSERT_TRUE(c.connect().has_value());
  VJoySettings settings;
  settings.axes = {axis("x", 0, VJoyAxis::Axis1)};
  settings.axes[0].smoothing = 0.2f;
  c.update_settings(settings);
  c.output_step(std::vector<std::uint8_t>{0}, 0, out);
  c.output_step(std::vector<std::uint8_t>{255}, 0, out);
  EXPECT_NEAR(c.smoothing_state().at("x"), 0.2f, 1e-6f);

  // Same id after an update: smoothing goes on from its last value; acquisition and status stay.
  settings.axes.push_back(settings.axes[0]);
  settings.axes[1].output_axis = VJoyAxis::Axis2;
  c.update_settings(settings);
  EXPECT_TRUE(c.connected());
  EXPECT_EQ(c.acquired_device(), 1u);
  c.output_step(std::vector<std::uint8_t>{255}, 0, out);
  // Two mappings with one id share one entry: 0.2 -> 0.36 -> 0.488.
  EXPECT_NEAR(c.smoothing_state().at("x"), 0.488f, 1e-5f);
  EXPECT_EQ(c.status().axis_outputs.size(), 1u);

  settings.buttons = {button("dup", 0, 0, ButtonOutputType::VjoyButton, 1),
                      button("dup", 0, 1, ButtonOutputType::VjoyButton, 2)};
  c.update_settings(settings);
  c.output_step(std::vector<std::uint8_t>{0b10}, 0, out);
  ASSERT_EQ(out.button_states.size(), 2u);
  EXPECT_FALSE(out.button_states[0].pressed);
  EXPECT_FALSE(out.button_states[1].pressed) << "a shared id shows the first mapping's state";
}

TEST_F(Controller, WritesAndReleaseGoToTheAcquiredDeviceAfterTheIdChanged) {
  vjoy.device(2).configured = 1;
  vjoy.device(2).axis_mask = 0xFF;
  vjoy.device(2).button_count = 8;
  auto& c = make();
  ASSERT_TRUE(c.connect().has_value());

  VJoySettings moved;
  moved.device_id = 2;
  moved.axes = {axis("x", 0, VJoyAxis::Axis1)};
  moved.buttons = {button("b", 0, 0, ButtonOutputType::VjoyButton, 1)};
  c.update_settings(moved);
  c.output_step(std::vector<std::uint8_t>{255}, 0, out);
  EXPECT_EQ(vjoy.device(1).axes[0], 32768) << "still the acquired device 1";
  EXPECT_EQ(vjoy.device(1).buttons[0], 1u);
  EXPECT_EQ(vjoy.device(2).axis_writes[0], 0u);

  c.relinquish_device();
  EXPECT_EQ(vjoy.device(1).owner_pid, 0) << "the acquired device is the one released";

  // Connecting under the new id acquires device 2 and lets device 1 go.
  VJoySettings first;
  c.update_settings(first);
  ASSERT_TRUE(c.connect().has_value());
  c.update_settings(moved);
  ASSERT_TRUE(c.connect().has_value());
  EXPECT_EQ(vjoy.device(2).owner_pid, ::getpid());
  EXPECT_EQ(vjoy.device(1).owner_pid, 0);
  EXPECT_EQ(c.status().device_id, 2u);
}

// A mapping changed while its input is held: the button or axis it drove must not stay where it
// was. The output is released (a button up, an axis back to what a fresh connection gives it)
// as soon as the new settings arrive, and the outputs still mapped are left alone.
TEST_F(Controller, OutputsNoMappingDrivesAnyMoreAreReleased) {
  auto& c = make();
  ASSERT_TRUE(c.connect().has_value());
  const auto& d = vjoy.device(1);
  const std::vector<std::int32_t> fresh(std::begin(d.axes), std::end(d.axes));  // as a connection leaves them

  VJoySettings held;
  held.axes = {axis("primary", 1, VJoyAxis::Axis1)};
  held.buttons = {button("shift", 0, 0, ButtonOutputType::VjoyButton, 1),
                  button("flash", 0, 1, ButtonOutputType::VjoyButton, 2)};
  const std::vector<std::uint8_t> pressed = {0b11, 178};  // both buttons down, the axis at 70 %
  struct Case {
    const char* change;
    std::function<void(VJoySettings&)> edit;
    std::uint32_t buttons;     // the button word once the change has passed
    std::vector<int> at_rest;  // axis indexes back at their fresh value
    std::vector<int> at_70;    // axis indexes at 70 %
  };
  const Case cases[] = {
      {"removing a pressed button", [](VJoySettings& s) { s.buttons.erase(s.buttons.begin()); }, 0b10, {}, {0}},
      {"renumbering a pressed button 1 to 5", [](VJoySettings& s) { s.buttons[0].output_id = 5; }, 0b10010, {}, {0}},
      {"disabling a pressed button", [](VJoySettings& s) { s.buttons[0].enabled = false; }, 0b10, {}, {0}},
      {"moving the axis from X to Y", [](VJoySettings& s) { s.axes[0].output_axis = VJoyAxis::Axis2; }, 0b11, {0}, {1}},
      {"moving the axis from X to Rx",
       [](VJoySettings& s) { s.axes[0].output_axis = VJoyAxis::Axis4; },
       0b11,
       {0},
       {3}},
      {"disabling the axis", [](VJoySettings& s) { s.axes[0].enabled = false; }, 0b11, {0}, {}},
      {"removing every mapping", [](VJoySettings& s) { s = VJoySettings{}; }, 0, {}, {}},
  };
  for (const auto& k : cases) {
    c.update_settings(held);
    c.output_step(pressed, 0, out);
    ASSERT_EQ(d.buttons[0], 0b11u) << k.change;
    ASSERT_EQ(d.axes[0], output::vjoy_axis_value(178.0f / 255.0f)) << k.change;

    VJoySettings changed = held;
    k.edit(changed);
    c.update_settings(changed);
    c.output_step(pressed, 0, out);
    EXPECT_EQ(d.buttons[0], k.buttons) << k.change;
    for (int a : k.at_rest) EXPECT_EQ(d.axes[a], fresh[a]) << k.change << ", axis " << a;
    for (int a : k.at_70) EXPECT_EQ(d.axes[a], output::vjoy_axis_value(178.0f / 255.0f)) << k.change << ", axis " << a;
    // Put back for the next case, as a fresh connection would.
    c.update_settings(VJoySettings{});
    ASSERT_TRUE(c.connect().has_value());
  }
}

// An edit while inputs are held, on a box that reports only on change: every output goes at once
// to what the last report gives under the new settings (released, pressed or moved), and the
// same report read again changes nothing.
TEST_F(Controller, EveryOutputFollowsAnEditMadeWhileItsInputIsHeld) {
  // Bits 0 and 1 held, the brake (byte 1) at rest, the throttle (byte 2) at 90 %; the
  // normalised value 40 drives the legacy axis.
  const std::vector<std::uint8_t> report = {0b11, 0, 230};
  const std::uint8_t normalized = 40;
  VJoySettings held;
  held.axes = {axis("pedal", 2, VJoyAxis::Axis1)};
  held.buttons = {button("shift", 0, 0, ButtonOutputType::VjoyButton, 1),
                  button("pit", 0, 1, ButtonOutputType::Keyboard, 0x50)};
  const std::int32_t deflected = output::vjoy_axis_value(230.0f / 255.0f);
  using S = VJoySettings;
  struct Case {
    const char* edit;
    std::function<void(S&)> change;
    bool button_1, key_p;
    std::int32_t axis_x;
  };
  const Case cases[] = {
      {"the button moved to bit 2", [](S& s) { s.buttons[0].input_bit = 2; }, false, true, deflected},
      {"the button moved to byte 1", [](S& s) { s.buttons[0].input_byte = 1; }, false, true, deflected},
      {"the button inverted", [](S& s) { s.buttons[0].inverted = true; }, false, true, deflected},
      {"the button disabled", [](S& s) { s.buttons[0].enabled = false; }, false, true, deflected},
      {"the key moved to bit 2", [](S& s) { s.buttons[1].input_bit = 2; }, true, false, deflected},
      {"the key inverted", [](S& s) { s.buttons[1].inverted = true; }, true, false, deflected},
      {"the key disabled", [](S& s) { s.buttons[1].enabled = false; }, true, false, deflected},
      {"the released bit 2 mapped to button 1 too",
       [](S& s) { s.buttons.push_back(button("spare", 0, 2, ButtonOutputType::VjoyButton, 1)); }, true, true,
       deflected},
      {"the released bit 2 mapped to key P first",
       [](S& s) { s.buttons.insert(s.buttons.begin(), button("spare", 0, 2, ButtonOutputType::Keyboard, 0x50)); }, true,
       true, deflected},
      {"both inputs of button 1 released",
       [](S& s) {
         s.buttons = {button("a", 0, 2, ButtonOutputType::VjoyButton, 1),
                      button("b", 0, 3, ButtonOutputType::VjoyButton, 1)};
       },
       false, false, deflected},
      {"the axis moved to the brake at rest", [](S& s) { s.axes[0].input_byte = 1; }, true, true, 1},
      {"the axis inverted", [](S& s) { s.axes[0].invert = true; }, true, true,
       output::vjoy_axis_value(1.0f - 230.0f / 255.0f)},
      {"the axis eased and moved to the brake at rest",
       [](S& s) {
         s.axes[0].smoothing = 0.2f;
         s.axes[0].input_byte = 1;
       },
       true, true, 1},
      {"the axis mapping removed: the legacy axis", [](S& s) { s.axes.clear(); }, true, true,
       output::vjoy_axis_value(0.4f)},
  };
  const auto& d = vjoy.device(1);
  for (const auto& k : cases) {
    auto& c = make();
    ASSERT_TRUE(c.connect().has_value());
    c.update_settings(held);
    c.output_step(report, normalized, out);
    ASSERT_EQ(d.buttons[0], 1u) << k.edit;
    ASSERT_TRUE(key_down(0x50)) << k.edit;
    ASSERT_EQ(d.axes[0], deflected) << k.edit;

    VJoySettings edited = held;
    k.change(edited);
    keyboard->clear();
    c.update_settings(edited);
    for (const char* when : {"at the edit", "at the next report"}) {
      EXPECT_EQ((d.buttons[0] & 1u) != 0, k.button_1) << k.edit << ", " << when;
      // From down, the key goes to its state once and stays: no press typed again.
      std::vector<bool> p;
      for (const auto& e : key_events())
        if (e.virtual_key == 0x50) p.push_back(e.down);
      if (!k.key_p) {
        EXPECT_FALSE(p.empty()) << k.edit << ", " << when;
      }
      EXPECT_EQ(std::count(p.begin(), p.end(), !k.key_p), 0) << k.edit << ", " << when;
      EXPECT_EQ(d.axes[0], k.axis_x) << k.edit << ", " << when;
      c.output_step(report, normalized, out);
    }
  }
}

// A device that has not reported yet has no last report: settings that would read its inputs as
// pressed (inverted) press nothing until it does.
TEST_F(Controller, NothingIsPressedBeforeTheDeviceFirstReports) {
  auto& c = make();
  ASSERT_TRUE(c.connect().has_value());
  VJoySettings settings;
  settings.buttons = {button("horn", 0, 0, ButtonOutputType::VjoyButton, 1),
                      button("pit", 0, 1, ButtonOutputType::Keyboard, 0x50)};
  for (auto& b : settings.buttons) b.inverted = true;
  c.update_settings(settings);
  EXPECT_EQ(vjoy.device(1).buttons[0], 0u);
  EXPECT_TRUE(key_events().empty());
  c.output_step(std::vector<std::uint8_t>{0}, 0, out);
  EXPECT_EQ(vjoy.device(1).buttons[0], 1u) << "its first report presses them";
  EXPECT_TRUE(key_down(0x50));
}

// A pass can end with a press or a release still to be shown (one that began and ended among its
// reports). New settings show what the last report gives at once; releasing the outputs (another
// device, a closed window) drops it with everything else, so that nothing presses afterwards.
TEST_F(Controller, WhatAPassLeftPendingEndsWithNewSettingsOrAReleaseOfTheOutputs) {
  using Passes = std::vector<std::vector<std::vector<std::uint8_t>>>;
  const Passes short_press = {{{0}}, {{1}, {0}}};    // ends released, showing the press until the next
  const Passes short_release = {{{1}}, {{0}, {1}}};  // ends pressed, showing the release until the next
  enum class Then { same_settings, release_outputs };
  struct Case {
    const char* what;
    Passes passes;
    Then then;
    bool pressed;  // the outputs after it, and at the passes that follow
  };
  const Case cases[] = {
      {"a short press, then the settings again", short_press, Then::same_settings, false},
      {"a short release, then the settings again", short_release, Then::same_settings, true},
      {"a short press, then the outputs released", short_press, Then::release_outputs, false},
      {"a short release, then the outputs released", short_release, Then::release_outputs, false},
      {"a held switch, then the outputs released", {{{1}}}, Then::release_outputs, false},
  };
  VJoySettings settings;
  settings.buttons = {button("horn", 0, 0, ButtonOutputType::VjoyButton, 1),
                      button("pit", 0, 0, ButtonOutputType::Keyboard, 0x50)};
  const auto& d = vjoy.device(1);
  for (const auto& k : cases) {
    auto& c = make();
    ASSERT_TRUE(c.connect().has_value());
    c.update_settings(settings);
    for (const auto& reports : k.passes) {
      std::vector<std::span<const std::uint8_t>> spans(reports.begin(), reports.end());
      c.output_step(spans, 0, out);
    }
    const std::size_t sent_before = key_events().size();
    if (k.then == Then::same_settings)
      c.update_settings(settings);
    else
      c.release_outputs();
    // Then a pass that reads nothing, and a report: the last one again, or the next device's.
    const std::vector<std::uint8_t> next = {static_cast<std::uint8_t>(k.then == Then::same_settings && k.pressed)};
    for (const char* when : {"at once", "after a pass without a report", "at the next report"}) {
      EXPECT_EQ(d.buttons[0] & 1u, k.pressed ? 1u : 0u) << k.what << ", " << when;
      const auto events = key_events();
      const auto against = std::count_if(events.begin() + static_cast<std::ptrdiff_t>(sent_before), events.end(),
                                         [&](const auto& e) { return e.down != k.pressed; });
      EXPECT_EQ(against, 0) << k.what << ", " << when << ": the key went the other way";
      EXPECT_EQ(key_down(0x50), k.pressed) << k.what << ", " << when;
      if (when == std::string_view("at once")) {
        EXPECT_FALSE(c.buttons_pending()) << k.what;
        c.flush_buttons(out);
      } else {
        c.output_step(next, 0, out);
      }
    }
  }
}

// A write the library refused leaves the device as it was, so the bookkeeping must too: a release
// refused once is sent again by what follows, or the button stays down in the game.
TEST_F(Controller, AReleaseTheLibraryRefusedIsSentAgain) {
  static std::atomic<bool> refuse{false};
  static const VJoyApi* const real = testing::built_library();
  static VJoyApi refusing = [] {
    auto library = platform::vjoy::Library::open(vantorel::testing::built_path(VJOY_LIBRARY_FILE));
    auto api = vjoy_resolve_api(std::move(*library));
    api.SetBtn.fn = [](vjoy_fn::Bool value, std::uint32_t id, std::uint8_t number) -> vjoy_fn::Bool {
      return refuse ? 0 : real->SetBtn.fn(value, id, number);
    };
    return api;
  }();
  VJoySettings settings;
  settings.buttons = {button("horn", 0, 0, ButtonOutputType::VjoyButton, 1)};
  const std::pair<const char*, VJoySettings> follow_ups[] = {
      {"the same settings again", settings},
      {"the mapping removed", VJoySettings{}},
  };
  for (const auto& [what, next] : follow_ups) {
    auto& c = make([]() -> const VJoyApi* { return &refusing; });
    ASSERT_TRUE(c.connect().has_value());
    c.update_settings(settings);
    c.output_step(std::vector<std::uint8_t>{1}, 0, out);
    ASSERT_EQ(vjoy.device(1).buttons[0], 1u);
    refuse = true;
    c.output_step(std::vector<std::uint8_t>{0}, 0, out);
    refuse = false;
    ASSERT_EQ(vjoy.device(1).buttons[0], 1u) << "the release was refused";
    c.update_settings(next);
    EXPECT_EQ(vjoy.device(1).buttons[0], 0u) << what;
  }
}

// What the page shows of the mappings comes from the enabled ones only: the output value and the
// status's last output from the first enabled axis, a shared id's state from its first enabled
// mapping.
TEST_F(Controller, TheLiveDataComesFromTheEnabledMappings) {
  auto& c = make();
  ASSERT_TRUE(c.connect().has_value());
  VJoySettings settings;
  settings.axes = {axis("a", 0, VJoyAxis::Axis1), axis("b", 1, VJoyAxis::Axis2), axis("c", 2, VJoyAxis::Axis3)};
  settings.axes[0].enabled = false;
  settings.buttons = {
      button("dup", 3, 0, ButtonOutputType::VjoyButton, 1), button("dup", 3, 1, ButtonOutputType::VjoyButton, 2),
      button("dup", 3, 2, ButtonOutputType::VjoyButton, 3), button("solo", 3, 3, ButtonOutputType::VjoyButton, 4)};
  settings.buttons[0].enabled = false;
  c.update_settings(settings);
  c.output_step(std::vector<std::uint8_t>{255, 128, 0, 0b0011}, 0, out);

  EXPECT_EQ(out.output_value, 50);
  EXPECT_EQ(c.status().last_output, 50);
  ASSERT_EQ(out.axis_outputs.size(), 2u);
  EXPECT_EQ(out.axis_outputs[0], (AxisOutput{"b", 50}));
  EXPECT_EQ(out.axis_outputs[1], (AxisOutput{"c", 0}));
  EXPECT_FALSE(c.status().axis_outputs.contains("a"));
  EXPECT_EQ(out.button_states,
            (std::vector<ButtonOutput>{{3, 1, true}, {3, 2, true}, {3, 3, false}}));  // "dup" as its bit 1 reads

  for (auto& m : settings.axes) m.enabled = false;
  c.update_settings(settings);
  c.output_step(std::vector<std::uint8_t>{255, 255, 255, 0}, 0, out);
  EXPECT_EQ(out.output_value, 0);
  EXPECT_TRUE(out.axis_outputs.empty());
  EXPECT_EQ(c.status().last_output, 50) << "kept from the last pass that had an enabled axis";
}

TEST_F(Controller, KeyboardKeysAreSentEveryPassAndNeverLeftDown) {
  auto& c = make();
  ASSERT_TRUE(c.connect().has_value());
  VJoySettings settings;
  settings.buttons = {button("pit", 0, 0, ButtonOutputType::Keyboard, 0x50),      // P
                      button("wipers", 0, 1, ButtonOutputType::Keyboard, 0x57)};  // W
  c.update_settings(settings);
  c.output_step(std::vector<std::uint8_t>{0b11}, 0, out);
  c.output_step(std::vector<std::uint8_t>{0b11}, 0, out);
  using E = platform::input::KeyEvent;
  EXPECT_EQ(key_events(),
            (std::vector<E>{{0x50, KEY_P, true}, {0x57, KEY_W, true}, {0x50, KEY_P, true}, {0x57, KEY_W, true}}));

  // New settings without "wipers": its key goes up at once; "pit" stays held.
  keyboard->clear();
  settings.buttons.pop_back();
  c.update_settings(settings);
  EXPECT_EQ(key_events(), (std::vector<E>{{0x57, KEY_W, false}}));

  // The polling task ending releases what is still down, once.
  keyboard->clear();
  c.release_keys();
  c.release_keys();
  EXPECT_EQ(key_events(), (std::vector<E>{{0x50, KEY_P, false}}));

  // The device going (the release) does the same.
  c.output_step(std::vector<std::uint8_t>{0b1}, 0, out);
  keyboard->clear();
  c.relinquish_device();
  EXPECT_EQ(key_events(), (std::vector<E>{{0x50, KEY_P, false}}));
}

// A mapping changed while its input is held: the old output goes, the new one is down at once,
// not only at the next press (a button box sends nothing while a switch stays on).
TEST_F(Controller, AMappingChangedWhileItsInputIsHeldDrivesTheNewOutputAtOnce) {
  using E = platform::input::KeyEvent;
  struct Case {
    const char* change;
    ButtonMapping before, after;
    std::vector<E> keys;  // key events of the change
    std::uint32_t word;   // vJoy button word after it
  };
  const Case cases[] = {
      {"key P to key W",
       button("pit", 0, 0, ButtonOutputType::Keyboard, 0x50),
       button("pit", 0, 0, ButtonOutputType::Keyboard, 0x57),
       {{0x50, KEY_P, false}, {0x57, KEY_W, true}},
       0},
      {"vJoy button 1 to 5",
       button("shift", 0, 0, ButtonOutputType::VjoyButton, 1),
       button("shift", 0, 0, ButtonOutputType::VjoyButton, 5),
       {},
       0b10000},
      {"key P to vJoy button 3",
       button("pit", 0, 0, ButtonOutputType::Keyboard, 0x50),
       button("pit", 0, 0, ButtonOutputType::VjoyButton, 3),
       {{0x50, KEY_P, false}},
       0b100},
  };
  for (const auto& k : cases) {
    auto& c = make();
    ASSERT_TRUE(c.connect().has_value());
    VJoySettings settings;
    settings.buttons = {k.before};
    c.update_settings(settings);
    c.output_step(std::vector<std::uint8_t>{0b1}, 0, out);
    keyboard->clear();

    settings.buttons = {k.after};
    c.update_settings(settings);
    EXPECT_EQ(key_events(), k.keys) << k.change;
    EXPECT_EQ(vjoy.device(1).buttons[0], k.word) << k.change;
    c.relinquish_device();
  }
}

// The page connects again after it took the device for lost (and a reconnection pass follows
// every scan): the device it still holds must keep what the device's inputs hold, a switch left
// on and a pedal at rest, rather than drop the one and centre the other.
TEST_F(Controller, AConnectionOfTheDeviceItHoldsKeepsWhatIsStillDriven) {
  auto& c = make();
  VJoySettings settings;
  settings.axes = {axis("brake", 1, VJoyAxis::Axis2)};
  settings.buttons = {button("ignition", 2, 0, ButtonOutputType::VjoyButton, 1)};
  c.update_settings(settings);
  ASSERT_TRUE(c.connect().has_value());
  c.output_step(std::vector<std::uint8_t>{0, 0, 1}, 0, out);
  ASSERT_TRUE(vjoy.device(1).buttons[0] & 1u);
  ASSERT_EQ(vjoy.device(1).axes[1], 1);
  const auto resets = vjoy.device(1).resets;

  ASSERT_TRUE(c.connect().has_value());
  EXPECT_TRUE(vjoy.device(1).buttons[0] & 1u) << "the switch is still on";
  EXPECT_EQ(vjoy.device(1).axes[1], 1) << "the pedal is still at rest";
  EXPECT_EQ(vjoy.device(1).resets, resets);
  EXPECT_TRUE(c.connected());
}

// A mapping to a button the device lacks is refused by the library on every pass: the log says so
// at most once a second, not 125 times.
TEST_F(Controller, AButtonTheDeviceLacksIsLoggedAtMostOnceASecond) {
  auto& c = make();
  VJoySettings settings;
  settings.buttons = {button("b40", 0, 0, ButtonOutputType::VjoyButton, 40)};
  c.update_settings(settings);
  ASSERT_TRUE(c.connect().has_value());
  shell::log::Capture log;
  const auto begun = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) c.output_step(std::vector<std::uint8_t>{1}, 0, out);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begun);
  std::size_t errors = 0, all = 0;
  for (const auto& r : log.records()) {
    if (r.message != "Failed to set vJoy button 40") continue;
    ++all;
    if (r.level == shell::log::Level::error) ++errors;
  }
  EXPECT_GE(errors, 1u);
  EXPECT_LE(errors, static_cast<std::size_t>(seconds.count()) + 1);
  EXPECT_EQ(all, 200u) << "every refusal is there at debug level";
}

// A switch pressed quickly and often at 1 kHz changes several times between two passes: each
// press reaches the game, and the last one stays pressed until the next pass.
TEST_F(Controller, EveryPressAmongOnePassesReportsReachesTheGame) {
  auto& c = make();
  ASSERT_TRUE(c.connect().has_value());
  VJoySettings settings;
  settings.buttons = {button("horn", 0, 0, ButtonOutputType::Keyboard, 0x50)};
  c.update_settings(settings);
  const auto pass = [&](std::vector<std::vector<std::uint8_t>> reports) {
    std::vector<std::span<const std::uint8_t>> spans(reports.begin(), reports.end());
    c.output_step(spans, 0, out);
  };
  // Key events are sent on every pass: a press is a key-down after a key-up.
  const auto presses = [&] {
    int n = 0;
    bool down = false;
    for (const auto& e : key_events()) {
      if (e.down && !down) ++n;
      down = e.down;
    }
    return n;
  };
  pass({{0}, {1}, {0}, {1}, {0}});
  EXPECT_EQ(presses(), 2);
  EXPECT_TRUE(key_events().back().down) << "the last press holds until the next pass";
  EXPECT_EQ(out.button_states[0].pressed, true);
  pass({{0}, {1}, {1}, {0}});
  EXPECT_EQ(presses(), 3);
  EXPECT_FALSE(key_events().back().down);
  EXPECT_FALSE(c.buttons_pending());
  // A bouncing switch: the pairs of changes beyond what a pass writes go, its end state stays.
  std::vector<std::vector<std::uint8_t>> bounces;
  for (int i = 0; i < 40; ++i) bounces.push_back({static_cast<std::uint8_t>(i % 2)});
  bounces.push_back({1});
  pass(bounces);
  EXPECT_EQ(presses(), 3 + 5);
  EXPECT_TRUE(key_events().back().down);
}

TEST_F(Controller, ThinsTheNotAcquiredWarning) {
  auto& c = make();
  shell::log::Capture log;
  for (int i = 0; i < 2001; ++i) c.send_to_controller(0.5f);
  std::vector<std::string> warnings;
  for (const auto& r : log.records())
    if (r.message.starts_with("send_to_controller called but device not acquired")) warnings.push_back(r.message);
  // The counter is process-wide; in a process of its own the counts are 0, 1000 and 2000.
  ASSERT_GE(warnings.size(), 2u);
  ASSERT_LE(warnings.size(), 3u);
  if (warnings.size() == 3) {
    EXPECT_EQ(warnings[0], "send_to_controller called but device not acquired (count=0)");
  }
}

TEST_F(Controller, LegacyWriteLogLine) {
  auto& c = make();
  ASSERT_TRUE(c.connect().has_value());
  shell::log::Capture log;
  c.send_to_controller(0.5f);
  EXPECT_TRUE(log.contains("vJoy SetAxis: device=1, axis=0x30, value=16384 (float=0.5)"));
  c.send_to_controller(1.0f);
  EXPECT_TRUE(log.contains("value=32768 (float=1)"));
}

TEST_F(Controller, CommandsReplyAndReject) {
  auto managed = std::make_shared<shell::Mutex<VJoyController>>(&testing::built_library, keyboard);
  shell::log::Capture log;
  EXPECT_EQ(commands::vjoy_update_settings(VJoySettings{}, managed), shell::Reply(shell::json(nullptr)));
  EXPECT_TRUE(
      log.contains("Updating vJoy settings: VJoySettings { device_id: 1, deadzone: 0, max_travel: 100, "
                   "curve: Linear, invert_axis: false, output_axis: Axis1, axes: [], buttons: [] }"));
  EXPECT_EQ(commands::vjoy_check_driver(managed), shell::Reply(shell::json(true)));
  EXPECT_EQ(commands::vjoy_connect(managed), shell::Reply(shell::json(nullptr)));
  auto status = commands::vjoy_get_status(managed);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ((*status)["connected"], true);
  EXPECT_EQ((*status)["num_buttons"], 32);
  EXPECT_EQ(commands::vjoy_binding_pulse(managed), shell::Reply(shell::json(nullptr)));
  EXPECT_EQ(commands::vjoy_release_binding(managed), shell::Reply(shell::json(nullptr)));
  EXPECT_EQ(commands::vjoy_disconnect(managed), shell::Reply(shell::json(nullptr)));

  vjoy.device(1).owner_pid = 1;
  EXPECT_EQ(commands::vjoy_connect(managed),
            shell::Reply(std::unexpected(shell::json("vJoy device 1 is busy (owned by another app)"))));
}

}  // namespace
}  // namespace vantorel
