// The device road on a real kernel: uhid devices in, read through the real hidapi by the real
// program, and the joystick and keyboard it makes read back as a game and the desktop read them
// (SDL2, evdev). Each journey is what a user of real devices does.
#include "descriptors.hpp"
#include "evdev.hpp"
#include "game.hpp"
#include "plugged.hpp"
#include "program.hpp"
#include "uhid_device.hpp"

#include "platform/vjoy.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <linux/input-event-codes.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <cstdio>

namespace vm {
namespace {

constexpr const char* kJoystick = "vJoy Device 1";
constexpr const char* kKeyboard = "Vantorel Keyboard";
constexpr int kVkA = 0x41;  // the Windows virtual keys of "A" and "B"
constexpr int kVkB = 0x42;

// vJoy's axis value for a 16-bit input, through a linear mapping without deadzone.
int vjoy_value(std::uint16_t input) { return static_cast<int>(static_cast<float>(input) / 65535.0f * 32767.0f) + 1; }

bool near(int sdl_value, int expected) { return std::abs(sdl_value - expected) <= 4; }

class Journey : public ::testing::Test {
 protected:
  // The game holds every joystick it is offered from the start, as a running game does.
  Game game;
};

// Add and map: the program lists the pedals read through hidapi, the page connects them, and the
// game finds "vJoy Device 1" with its eight axes and its buttons, following the throttle and the
// brake, then the throttle's new deadzone.
TEST_F(Journey, AddAndMapPedalsTheGameFollowsThemAndTheirDeadzone) {
  Plugged pedals(devices::pedals(), 1000);
  pedals.driver->set(devices::pedals_report(0, 0, 0));
  Program program(test_name());
  Page page(program);
  const std::string path = page.find_device("VM Load Cell Pedals");
  ASSERT_EQ(path, pedals.hidraw);

  const json axes = {axis_mapping("throttle", 0, true, "axis1"), axis_mapping("brake", 2, true, "axis2")};
  page.connect_device(path, vjoy_settings(axes, json::array()));
  auto stick = game.wait_present(kJoystick);
  ASSERT_TRUE(stick);
  EXPECT_EQ(stick->axes, 8);
  EXPECT_EQ(stick->buttons, 32);

  pedals.driver->set(devices::pedals_report(49151, 16384, 0));
  EXPECT_TRUE(game.wait([&](const auto& all) {
    const Joystick& j = all.at(stick->instance);
    return near(j.axis[0], sdl_axis(vjoy_value(49151))) && near(j.axis[1], sdl_axis(vjoy_value(16384)));
  })) << program.log();

  // A deadzone of 80 % puts a throttle at 75 % at rest.
  json dead = axes;
  dead[0]["deadzone"] = 80;
  page.call("vjoy_update_settings", {{"settings", vjoy_settings(dead, json::array())}});
  EXPECT_TRUE(game.wait([&](const auto& all) { return near(all.at(stick->instance).axis[0], sdl_axis(1)); }));
}

// The button box reports only when something changes; its buttons reach the game as vJoy
// buttons, and one of them reaches the desktop as a key, down and up, as an evdev reader sees it.
TEST_F(Journey, ButtonBoxButtonsReachTheGameAndAKeyReachesTheDesktop) {
  Plugged box(devices::button_box(), 0);
  box.driver->set(devices::button_box_report(0));
  Program program(test_name());
  Page page(program);
  const std::string path = page.find_device("VM Button Box");
  ASSERT_FALSE(path.empty());
  // Buttons 1, 9, 17 and 32 of the box to vJoy buttons 1, 9, 17 and 32; button 2 to the key A.
  json buttons = json::array();
  for (int n : {1, 9, 17, 32})
    buttons.push_back(button_mapping("b" + std::to_string(n), (n - 1) / 8, (n - 1) % 8, "vjoy-button", n));
  buttons.push_back(button_mapping("key", 0, 1, "keyboard", kVkA));
  page.connect_device(path, vjoy_settings(json::array(), buttons));
  auto stick = game.wait_present(kJoystick);
  ASSERT_TRUE(stick);
  // The desktop opens the keyboard as soon as it appears, as libinput does.
  auto keyboard = EvdevReader::open(kKeyboard);
  ASSERT_TRUE(keyboard) << "no " << kKeyboard;

  for (int n : {1, 9, 17, 32}) {
    box.driver->set(devices::button_box_report(1u << (n - 1)));
    EXPECT_TRUE(game.wait([&](const auto& all) { return all.at(stick->instance).button[n - 1] == 1; })) << n;
    box.driver->set(devices::button_box_report(0));
    EXPECT_TRUE(game.wait([&](const auto& all) { return all.at(stick->instance).button[n - 1] == 0; })) << n;
  }
  box.driver->set(devices::button_box_report(1u << 1));
  box.driver->set(devices::button_box_report(0));
  const auto frames = keyboard->read_until([](const auto& f) { return has_event(f, EV_KEY, KEY_A, 0); });
  EXPECT_TRUE(has_event(frames, EV_KEY, KEY_A, 1)) << "the desktop never saw A go down";
  EXPECT_TRUE(has_event(frames, EV_KEY, KEY_A, 0)) << "the desktop never saw A go up";
}

// Short presses of a handbrake's end switch at the rates devices report at: every press reaches
// the game, however many reports the device queues between two passes.
class ShortPresses : public Journey, public ::testing::WithParamInterface<unsigned> {};

TEST_P(ShortPresses, EveryPressReachesTheGame) {
  const unsigned rate = GetParam();
  Plugged brake(devices::handbrake(), rate);
  brake.driver->set(devices::handbrake_report(0, false));
  Program program(test_name());
  Page page(program);
  const std::string path = page.find_device("VM Handbrake");
  ASSERT_FALSE(path.empty());
  page.connect_device(path, vjoy_settings({axis_mapping("lever", 1, true, "axis1")},
                                          {button_mapping("switch", 3, 0, "vjoy-button", 1)}));
  auto stick = game.wait_present(kJoystick);
  ASSERT_TRUE(stick);
  ASSERT_TRUE(page.wait_data([](const json&) { return true; }));

  constexpr int kPresses = 10;
  for (int i = 0; i < kPresses; ++i) {
    // Down for two reports (a pull that only touches the end stop), up for thirty: the quickest
    // a hand pulls again. Two presses within one pass would show as one.
    brake.driver->set(devices::handbrake_report(65535, true));
    brake.driver->wait_periods(2);
    brake.driver->set(devices::handbrake_report(0, false));
    brake.driver->wait_periods(30);
  }
  brake.driver->set(devices::handbrake_report(32768, false));
  EXPECT_TRUE(
      game.wait([&](const auto& all) { return near(all.at(stick->instance).axis[0], sdl_axis(vjoy_value(32768))); }));
  EXPECT_EQ(game.joysticks().at(stick->instance).presses, kPresses) << "at " << rate << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Rates, ShortPresses, ::testing::Values(125u, 500u, 1000u),
                         [](const auto& info) { return std::to_string(info.param) + "Hz"; });

// Unplugged while a button and a key are held: both are released at once and the page hears of
// it; plugged back, the page connects it again and the game still has the same joystick.
TEST_F(Journey, UnplugWhileHeldReleasesEverythingAndThePlugComesBack) {
  Plugged box(devices::button_box(), 0);
  box.driver->set(devices::button_box_report(0));
  Program program(test_name());
  Page page(program);
  const json settings = vjoy_settings(
      json::array(), {button_mapping("b1", 0, 0, "vjoy-button", 1), button_mapping("key", 0, 1, "keyboard", kVkA)});
  page.connect_device(page.find_device("VM Button Box"), settings);
  auto stick = game.wait_present(kJoystick);
  ASSERT_TRUE(stick);
  auto keyboard = EvdevReader::open(kKeyboard);
  ASSERT_TRUE(keyboard);

  box.driver->set(devices::button_box_report(0b11));
  ASSERT_TRUE(game.wait([&](const auto& all) { return all.at(stick->instance).button[0] == 1; }));
  ASSERT_TRUE(!keyboard->read_until([](const auto& f) { return has_event(f, EV_KEY, KEY_A, 1); }).empty());

  box.unplug();
  EXPECT_TRUE(page.wait_disconnected(0)) << "no device-disconnected";
  EXPECT_TRUE(game.wait([&](const auto& all) { return all.at(stick->instance).button[0] == 0; }))
      << "vJoy button 1 stayed down";
  const auto frames = keyboard->read_until([](const auto& f) { return has_event(f, EV_KEY, KEY_A, 0); });
  EXPECT_TRUE(has_event(frames, EV_KEY, KEY_A, 0)) << "A stayed down";

  box.plug(devices::button_box());
  box.driver->set(devices::button_box_report(0));
  std::string path;
  ASSERT_TRUE(eventually([&] { return !(path = page.find_device("VM Button Box")).empty(); }));
  page.connect_device(path, settings);
  box.driver->set(devices::button_box_report(0b01));
  EXPECT_TRUE(game.wait([&](const auto& all) { return all.at(stick->instance).button[0] == 1; }));
  EXPECT_FALSE(game.joysticks().at(stick->instance).removed);
}

// A game holds the joystick open while the page reloads and while the user disconnects and
// connects vJoy: its controller never goes away, keeps its identity, and follows the pedals after.
TEST_F(Journey, PageReloadAndVJoyReconnectKeepTheGamesController) {
  Plugged pedals(devices::pedals(), 500);
  pedals.driver->set(devices::pedals_report(0, 0, 0));
  Program program(test_name());
  const json settings = vjoy_settings({axis_mapping("throttle", 0, true, "axis1")}, json::array());
  auto page = std::make_unique<Page>(program);
  const std::string path = page->find_device("VM Load Cell Pedals");
  page->connect_device(path, settings);
  auto stick = game.wait_present(kJoystick);
  ASSERT_TRUE(stick);

  // The page reloads: its socket closes, the new page connects the device again.
  page.reset();
  page = std::make_unique<Page>(program);
  page->call("vjoy_check_driver");
  page->connect_device(page->find_device("VM Load Cell Pedals"), settings);
  pedals.driver->set(devices::pedals_report(65535, 0, 0));
  EXPECT_TRUE(game.wait([&](const auto& all) { return near(all.at(stick->instance).axis[0], sdl_axis(32768)); }));

  // Disconnect and Connect on the device's page.
  page->disconnect_device(path);
  page->connect_device(page->find_device("VM Load Cell Pedals"), settings);
  pedals.driver->set(devices::pedals_report(16384, 0, 0));
  EXPECT_TRUE(game.wait([&](const auto& all) {
    return near(all.at(stick->instance).axis[0], sdl_axis(vjoy_value(16384)));
  })) << "the game's controller no longer follows the throttle";

  const auto all = game.joysticks();
  EXPECT_FALSE(all.at(stick->instance).removed) << "the game lost its controller";
  EXPECT_EQ(game.instances_named(kJoystick).size(), 1u) << "the game was given another controller";
}

// SIGTERM while a button and a key are held: both are released for the game and the desktop.
// kill -9 in the same state: the kernel takes the program's devices away; the next start's
// joystick begins released and the device drives it again.
TEST_F(Journey, SigtermAndKillReleaseTheOutputsAndTheNextStartBeginsReleased) {
  Plugged box(devices::button_box(), 0);
  box.driver->set(devices::button_box_report(0));
  Program program(test_name());
  const json settings = vjoy_settings(
      json::array(), {button_mapping("b1", 0, 0, "vjoy-button", 1), button_mapping("key", 0, 1, "keyboard", kVkA)});
  auto hold = [&](Page& page) -> std::optional<Joystick> {
    box.driver->set(devices::button_box_report(0));
    page.connect_device(page.find_device("VM Button Box"), settings);
    auto stick = game.wait_present(kJoystick);
    if (!stick) return stick;
    box.driver->set(devices::button_box_report(0b11));
    if (!game.wait([&](const auto& all) { return all.at(stick->instance).button[0] == 1; })) return std::nullopt;
    return stick;
  };

  std::string guid;  // games keep their bindings by it, from run to run
  for (int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGKILL");
    auto page = std::make_unique<Page>(program);
    auto stick = hold(*page);
    ASSERT_TRUE(stick);
    if (guid.empty()) guid = stick->guid;
    auto keyboard = EvdevReader::open(kKeyboard);
    ASSERT_TRUE(keyboard);
    ASSERT_TRUE(keyboard->key_down(KEY_A));

    program.stop(signal);
    page.reset();
    // Whatever became of the joystick, the game has no button left down on it.
    EXPECT_TRUE(game.wait([&](const auto& all) {
      const Joystick& j = all.at(stick->instance);
      return j.removed || j.button[0] == 0;
    }));
    // Released, or taken away with the program's keyboard.
    const auto frames = keyboard->read_until([](const auto& f) { return has_event(f, EV_KEY, KEY_A, 0); });
    EXPECT_TRUE(has_event(frames, EV_KEY, KEY_A, 0) || keyboard->gone()) << "A stayed down";

    program.restart();
    box.driver->set(devices::button_box_report(0));
    Page next(program);
    next.connect_device(next.find_device("VM Button Box"), settings);
    auto fresh = game.wait_present(kJoystick);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->guid, guid) << "the next start's joystick is another controller to games";
    EXPECT_TRUE(game.wait([&](const auto& all) { return all.at(fresh->instance).button[0] == 0; }))
        << "the new start's joystick holds the old run's button";
    box.driver->set(devices::button_box_report(0b01));
    EXPECT_TRUE(game.wait([&](const auto& all) { return all.at(fresh->instance).button[0] == 1; }));
    box.driver->set(devices::button_box_report(0));
    EXPECT_TRUE(game.wait([&](const auto& all) { return all.at(fresh->instance).button[0] == 0; }));
  }
}

// Hiding the wheel base grabs its event node: games still list it by name, a game started after
// hiding as well, but see none of its movement, while the program reads it on through hidraw and
// the joystick follows. Unhidden, it moves for the game again.
TEST_F(Journey, AHiddenWheelStaysListedButStillForGames) {
  Plugged wheel(devices::wheel_base(), 500);
  wheel.driver->set(devices::wheel_report(0, 0));
  Program program(test_name());
  Page page(program);
  const std::string path = page.find_device("VM Wheel Base");
  auto physical = game.wait_present("VM Wheel Base");
  ASSERT_TRUE(physical) << game.names();
  page.connect_device(path, vjoy_settings({axis_mapping("steering", 1, true, "axis1")}, json::array()), true);
  auto stick = game.wait_present(kJoystick);
  ASSERT_TRUE(stick);
  const int at_rest = game.joysticks().at(physical->instance).axis[0];

  wheel.driver->set(devices::wheel_report(65535, 0b1));
  EXPECT_TRUE(game.wait([&](const auto& all) { return near(all.at(stick->instance).axis[0], sdl_axis(32768)); }));
  wheel.driver->wait_periods(100);
  const auto seen = game.joysticks().at(physical->instance);
  EXPECT_FALSE(seen.removed) << "the hidden wheel is still listed";
  EXPECT_EQ(seen.axis[0], at_rest) << "the game saw the hidden wheel turn";
  EXPECT_EQ(seen.presses, 0) << "the game saw the hidden wheel's button";
  Game later;
  EXPECT_TRUE(later.wait_present("VM Wheel Base")) << "a game started while hiding does not list the wheel";

  page.call("hidhide_unhide_device", {{"hidPath", path}});
  wheel.driver->set(devices::wheel_report(0, 0));
  EXPECT_TRUE(game.wait([&](const auto& all) { return all.at(physical->instance).axis[0] == -32768; }));
}

// A wheel base sends its force-feedback state under a second report id beside its input report:
// a held button stays held and the wheel stays where it is.
TEST_F(Journey, AWheelBasesSecondReportIdLeavesItsInputsAlone) {
  Plugged wheel(devices::wheel_base(), 1000);
  wheel.driver->set(devices::wheel_report(32768, 0));
  wheel.driver->also_send(devices::wheel_ffb_state_report(), 20);
  Program program(test_name());
  Page page(program);
  page.connect_device(
      page.find_device("VM Wheel Base"),
      vjoy_settings({axis_mapping("steering", 1, true, "axis1")}, {button_mapping("paddle", 3, 0, "vjoy-button", 1)}));
  auto stick = game.wait_present(kJoystick);
  ASSERT_TRUE(stick);
  wheel.driver->set(devices::wheel_report(49151, 0b1));
  ASSERT_TRUE(game.wait([&](const auto& all) {
    const Joystick& j = all.at(stick->instance);
    return j.button[0] == 1 && near(j.axis[0], sdl_axis(vjoy_value(49151)));
  }));
  const auto held = game.joysticks().at(stick->instance);
  // Three seconds' worth of reports, 150 of them force-feedback states.
  wheel.driver->wait_periods(3000);
  const auto after = game.joysticks().at(stick->instance);
  EXPECT_EQ(after.presses, held.presses) << "the held paddle was released and pressed again";
  EXPECT_EQ(after.button[0], 1);
  EXPECT_TRUE(near(after.axis[0], sdl_axis(vjoy_value(49151)))) << after.axis[0];
}

// A button box falls silent for longer than the page waits for data, and the page connects it
// again: the switch that is still on stays on.
TEST_F(Journey, SilenceAndAReconnectionKeepWhatIsStillDriven) {
  Plugged box(devices::button_box(), 0);
  box.driver->set(devices::button_box_report(0));
  Program program(test_name());
  Page page(program);
  const std::string path = page.find_device("VM Button Box");
  const json settings = vjoy_settings(json::array(), {button_mapping("ignition", 0, 0, "vjoy-button", 1),
                                                      button_mapping("pit", 0, 1, "vjoy-button", 2)});
  page.connect_device(path, settings);
  auto stick = game.wait_present(kJoystick);
  ASSERT_TRUE(stick);
  box.driver->set(devices::button_box_report(0b1));
  ASSERT_TRUE(game.wait([&](const auto& all) { return all.at(stick->instance).button[0] == 1; }));
  const auto before = game.joysticks().at(stick->instance);

  // Longer than the page's two seconds without data; then its reconnection pass.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  page.connect_device(path, settings);
  // Another button shows that the program drives the joystick again.
  box.driver->set(devices::button_box_report(0b11));
  ASSERT_TRUE(game.wait([&](const auto& all) { return all.at(stick->instance).button[1] == 1; }))
      << "the joystick no longer follows the box";
  const auto after = game.joysticks().at(stick->instance);
  const std::vector<std::pair<int, int>> since(after.button_events.begin() + before.button_events.size(),
                                               after.button_events.end());
  EXPECT_EQ(std::count(since.begin(), since.end(), std::pair{0, 0}), 0) << "the switch that is still on was released";
  EXPECT_EQ(after.button[0], 1);
}

// One pass is one frame for evdev readers: a report that moves the wheel and presses a paddle
// arrives as one frame with both.
TEST_F(Journey, OneReportIsOneFrameForTheGame) {
  Plugged wheel(devices::wheel_base(), 500);
  wheel.driver->set(devices::wheel_report(32768, 0));
  Program program(test_name());
  Page page(program);
  page.connect_device(
      page.find_device("VM Wheel Base"),
      vjoy_settings({axis_mapping("steering", 1, true, "axis1")}, {button_mapping("paddle", 3, 0, "vjoy-button", 1)}));
  auto joystick = EvdevReader::open(kJoystick);
  ASSERT_TRUE(joystick);
  ASSERT_TRUE(page.wait_data([](const json&) { return true; }));
  joystick->drain();

  wheel.driver->set(devices::wheel_report(65535, 0b1));
  const auto frames = joystick->read_until([](const auto& f) { return has_event(f, EV_KEY, BTN_TRIGGER, 1); });
  ASSERT_TRUE(has_event(frames, EV_KEY, BTN_TRIGGER, 1));
  ASSERT_TRUE(has_event(frames, EV_ABS, ABS_X, 32768));
  const auto with_button =
      std::find_if(frames.begin(), frames.end(), [](const Frame& f) { return has_event({f}, EV_KEY, BTN_TRIGGER, 1); });
  EXPECT_TRUE(has_event({*with_button}, EV_ABS, ABS_X, 32768)) << "the wheel and the paddle came in two frames";
}

// vJoy configured with 64 buttons: a Linux joystick carries 56, so the game sees 56, the program
// is told so, and a mapping to button 60 is refused rather than dropped unseen.
TEST_F(Journey, ButtonsBeyondWhatEvdevCarriesAreRefused) {
  const std::string state = "/tmp/vantorel-vm-64-buttons.state";
  {
    auto mapping = platform::vjoy::StateMapping::open(state);
    ASSERT_TRUE(mapping) << mapping.error();
    mapping->state().devices[0].button_count = 64;
  }
  Plugged box(devices::button_box(), 0);
  box.driver->set(devices::button_box_report(0));
  Program program(test_name(), {.hidhide_installed = true, .env = {{"VANTOREL_VJOY_STATE", state}}});
  Page page(program);
  page.connect_device(page.find_device("VM Button Box"),
                      vjoy_settings(json::array(), {button_mapping("b56", 0, 0, "vjoy-button", 56),
                                                    button_mapping("b60", 0, 1, "vjoy-button", 60)}));
  auto stick = game.wait_present(kJoystick);
  ASSERT_TRUE(stick);
  EXPECT_EQ(stick->buttons, 56);
  EXPECT_EQ(page.call("vjoy_get_status")["num_buttons"], 56);

  box.driver->set(devices::button_box_report(0b11));
  EXPECT_TRUE(game.wait([&](const auto& all) { return all.at(stick->instance).button[55] == 1; }));
  EXPECT_TRUE(eventually([&] { return program.log_count("Failed to set vJoy button 60") > 0; }))
      << "button 60 was dropped without a word";
  std::filesystem::remove(state);
}

// Pins the calling thread to the machine's first processor until it goes; the threads and programs
// it starts meanwhile inherit that. Under emulation each processor is a thread of the host, which a
// loaded host can stop for milliseconds while another runs on: a device on one processor would
// then send on while its reader, on the other, stands still, as no real machine does. On one
// processor they stand still together.
class OneProcessor {
 public:
  OneProcessor() {
    ::sched_getaffinity(0, sizeof before_, &before_);
    cpu_set_t first;
    CPU_ZERO(&first);
    CPU_SET(0, &first);
    ::sched_setaffinity(0, sizeof first, &first);
  }
  ~OneProcessor() { ::sched_setaffinity(0, sizeof before_, &before_); }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;

 private:
  cpu_set_t before_;
};

// A handbrake that reports only while it moves, at 8 kHz: pulled to its end, then let go, full to
// zero in 50 ms and silent after. Each time the joystick's axis comes back to rest and the end
// switch is released: the kernel's queue of 63 reports never fills, so the last report is read.
// The handbrake and the program share one processor, so a host that stops the machine's
// processors one at a time cannot make the handbrake outrun its reader.
TEST_F(Journey, FastReleasesAtEightKilohertzLeaveNoAxisOrButtonHeld) {
  OneProcessor shared;
  Plugged brake(devices::handbrake(), 0);
  brake.driver->set(devices::handbrake_report(0, false));
  Program program(test_name());
  Page page(program);
  page.connect_device(
      page.find_device("VM Handbrake"),
      vjoy_settings({axis_mapping("lever", 1, true, "axis1")}, {button_mapping("switch", 3, 0, "vjoy-button", 1)}));
  auto joystick = EvdevReader::open(kJoystick);
  ASSERT_TRUE(joystick);

  std::vector<Bytes> pull, release;
  for (int k = 1; k <= 80; ++k) pull.push_back(devices::handbrake_report(65535 * k / 80, k == 80));
  for (int k = 399; k >= 0; --k) release.push_back(devices::handbrake_report(65535 * k / 400, k >= 40));
  // A first pull and release at a pace any machine keeps: the program's first reports do their
  // one-time work (the first frame for the game, the first message for the page), which an
  // emulated processor on a loaded host can stretch past the queue's 8 ms at 8 kHz.
  send_paced(*brake.device, pull, 250);
  ASSERT_TRUE(eventually([&] { return joystick->key_down(BTN_TRIGGER) && joystick->abs_value(ABS_X) == 32768; }));
  send_paced(*brake.device, release, 2000);
  ASSERT_TRUE(eventually([&] { return !joystick->key_down(BTN_TRIGGER) && joystick->abs_value(ABS_X) == 1; }));

  constexpr int kReleases = 20;
  int stuck_pulled = 0, stuck_released = 0;
  for (int i = 0; i < kReleases; ++i) {
    send_paced(*brake.device, pull, 8000);
    if (!eventually([&] { return joystick->key_down(BTN_TRIGGER) && joystick->abs_value(ABS_X) == 32768; },
                    std::chrono::seconds(3)))
      ++stuck_pulled;
    send_paced(*brake.device, release, 8000);
    if (!eventually([&] { return !joystick->key_down(BTN_TRIGGER) && joystick->abs_value(ABS_X) == 1; },
                    std::chrono::seconds(3)))
      ++stuck_released;
  }
  EXPECT_EQ(stuck_pulled, 0) << "of " << kReleases << " pulls, the joystick missed the end";
  EXPECT_EQ(stuck_released, 0) << "of " << kReleases << " releases, the axis or the switch stayed held";
}

// A lever moved at 8 kHz reaches the game as it moves, in a frame for every report or few, not in
// steps of a fixed pause between passes (which gave 3 or 4 frames for 40 reports): the program
// reads each report as the kernel delivers it. On one processor with the lever, so that the
// count follows the program's reading and not how a loaded host runs the machine's processors.
TEST_F(Journey, ALeverMovedAtEightKilohertzReachesTheGameAsItMoves) {
  OneProcessor shared;
  Plugged brake(devices::handbrake(), 0);
  brake.driver->set(devices::handbrake_report(0, false));
  Program program(test_name());
  Page page(program);
  page.connect_device(page.find_device("VM Handbrake"),
                      vjoy_settings({axis_mapping("lever", 1, true, "axis1")}, json::array()));
  auto joystick = EvdevReader::open(kJoystick);
  ASSERT_TRUE(joystick);

  constexpr int kReports = 40, kRounds = 6;
  int frames_moved = 0;
  for (int round = 0; round <= kRounds; ++round) {
    const bool up = round % 2 == 0;
    std::vector<Bytes> ramp;
    for (int k = 1; k <= kReports; ++k)
      ramp.push_back(devices::handbrake_report(65535 * (up ? k : kReports - k) / kReports, false));
    joystick->drain();
    send_paced(*brake.device, ramp, 8000);
    ASSERT_TRUE(eventually([&] { return joystick->abs_value(ABS_X) == (up ? 32768 : 1); }));
    const auto frames = joystick->drain();
    ASSERT_FALSE(has_event(frames, EV_SYN, SYN_DROPPED, 0)) << "the joystick's own queue overflowed";
    // The first round is not counted: the program's first reports do their one-time work.
    if (round == 0) continue;
    frames_moved += static_cast<int>(std::count_if(frames.begin(), frames.end(), [](const Frame& frame) {
      return std::any_of(frame.begin(), frame.end(),
                         [](const input_event& e) { return e.type == EV_ABS && e.code == ABS_X; });
    }));
  }
  EXPECT_GE(frames_moved, kRounds * kReports / 4)
      << "the game saw the lever move in " << frames_moved << " frames for " << kRounds * kReports << " reports";
}

// Box 1 holds a vJoy button and a key when the user connects box 2 with the same mapping, which
// has sent nothing since it was plugged: both are released at once, not when box 2 first reports.
TEST_F(Journey, ConnectingAnotherDeviceReleasesWhatThePreviousOneHeld) {
  Plugged one(devices::button_box("box-1"), 0);
  Plugged two(devices::button_box("box-2"), 0);
  one.driver->set(devices::button_box_report(0));
  two.driver->set(devices::button_box_report(0));
  Program program(test_name());
  Page page(program);
  ASSERT_FALSE(page.find_device("VM Button Box").empty());
  const json settings = vjoy_settings(
      json::array(), {button_mapping("b1", 0, 0, "vjoy-button", 1), button_mapping("key", 0, 1, "keyboard", kVkA)});
  page.connect_device(one.hidraw, settings);
  auto stick = game.wait_present(kJoystick);
  ASSERT_TRUE(stick);
  auto keyboard = EvdevReader::open(kKeyboard);
  ASSERT_TRUE(keyboard);
  one.driver->set(devices::button_box_report(0b11));
  ASSERT_TRUE(game.wait([&](const auto& all) { return all.at(stick->instance).button[0] == 1; }));
  ASSERT_TRUE(eventually([&] { return keyboard->key_down(KEY_A); }));

  page.switch_device(two.hidraw, settings);
  EXPECT_TRUE(game.wait([&](const auto& all) { return all.at(stick->instance).button[0] == 0; }))
      << "box 1's vJoy button stayed down";
  EXPECT_TRUE(eventually([&] { return !keyboard->key_down(KEY_A); })) << "box 1's key stayed down";
  two.driver->set(devices::button_box_report(0b01));
  EXPECT_TRUE(game.wait([&](const auto& all) { return all.at(stick->instance).button[0] == 1; }))
      << "box 2 does not drive the joystick";
}

// A board whose report is its id and 64 bytes: its last button reaches the game, and the page's
// raw data holds every byte.
TEST_F(Journey, TheLastButtonOfASixtyFiveByteReportReachesTheGame) {
  Plugged board(devices::board512(), 0);
  board.driver->set(devices::board512_report({}));
  Program program(test_name());
  Page page(program);
  page.connect_device(page.find_device("VM Button Board"),
                      vjoy_settings(json::array(), {button_mapping("last", 64, 7, "vjoy-button", 1)}));
  auto stick = game.wait_present(kJoystick);
  ASSERT_TRUE(stick);
  board.driver->set(devices::board512_report({512}));
  EXPECT_TRUE(game.wait([&](const auto& all) { return all.at(stick->instance).button[0] == 1; }))
      << "button 512 never arrived";
  EXPECT_TRUE(page.wait_data([](const json& data) { return data["rawData"].size() == 65; }))
      << "the page's raw data is cut short";
}

// The key of a switch that stays on is changed from A to B: A goes up and B goes down at once,
// though the box sends nothing while the switch stays where it is.
TEST_F(Journey, AKeyMappingChangedWhileItsInputIsHeldPressesTheNewKey) {
  Plugged box(devices::button_box(), 0);
  box.driver->set(devices::button_box_report(0));
  Program program(test_name());
  Page page(program);
  page.connect_device(page.find_device("VM Button Box"),
                      vjoy_settings(json::array(), {button_mapping("key", 0, 0, "keyboard", kVkA)}));
  auto keyboard = EvdevReader::open(kKeyboard);
  ASSERT_TRUE(keyboard);
  box.driver->set(devices::button_box_report(0b1));
  ASSERT_TRUE(eventually([&] { return keyboard->key_down(KEY_A); }));

  page.call("vjoy_update_settings",
            {{"settings", vjoy_settings(json::array(), {button_mapping("key", 0, 0, "keyboard", kVkB)})}});
  EXPECT_TRUE(eventually([&] { return !keyboard->key_down(KEY_A); })) << "A stayed down";
  EXPECT_TRUE(eventually([&] { return keyboard->key_down(KEY_B); })) << "B went down only at the next press";
}

// The button box was hidden when the program last ran; since, it was unplugged and the user's
// keyboard took its hidraw node. At the next start the keyboard stays the desktop's. The box,
// plugged in again under another node, is hidden again by its one entry, and unhidden leaves none.
TEST_F(Journey, HidingFollowsTheDeviceNotTheNodeItHad) {
  const json settings = vjoy_settings(json::array(), {button_mapping("b1", 0, 0, "vjoy-button", 1)});
  auto box = std::make_unique<Plugged>(devices::button_box(), 0);
  box->driver->set(devices::button_box_report(0));
  Program program(test_name());
  const std::string old_node = box->hidraw;
  {
    Page page(program);
    page.connect_device(page.find_device("VM Button Box"), settings, true);
    ASSERT_EQ(page.call("hidhide_get_status")["hidden_devices"].size(), 1u);
  }
  program.stop(SIGTERM);
  box.reset();
  Plugged keyboard(devices::keyboard(), 0);
  ASSERT_EQ(keyboard.hidraw, old_node) << "the kernel gave the keyboard another node";

  // The next start, as the page's: it puts itself on the whitelist, which opens HidHide.
  program.restart();
  Page page(program);
  page.call("hidhide_whitelist_self");
  auto desktop = EvdevReader::open("VM Keyboard");
  ASSERT_TRUE(desktop);
  keyboard.driver->set(devices::keyboard_report(devices::kUsageA));
  keyboard.driver->set(devices::keyboard_report());
  const auto frames =
      desktop->read_until([](const auto& f) { return has_event(f, EV_KEY, KEY_A, 0); }, std::chrono::seconds(10));
  EXPECT_TRUE(has_event(frames, EV_KEY, KEY_A, 1)) << "the keyboard at the hidden box's old node was grabbed";

  Plugged again(devices::button_box(), 0);
  again.driver->set(devices::button_box_report(0));
  ASSERT_NE(again.hidraw, old_node);
  ASSERT_FALSE(page.find_device("VM Button Box").empty());
  page.connect_device(again.hidraw, settings, true);
  EXPECT_EQ(page.call("hidhide_get_status")["hidden_devices"].size(), 1u) << "entries pile up";
  page.call("hidhide_unhide_device", {{"hidPath", again.hidraw}});
  EXPECT_EQ(page.call("hidhide_get_status")["hidden_devices"], json::array());
}

// Box A is listed, then unplugged, and box B takes its node before the page connects: the
// connection is refused, so that A's mapping and hiding never reach B; after a scan B connects as
// itself.
TEST_F(Journey, ANodeTakenByAnotherBoxSinceTheScanIsRefused) {
  auto a = std::make_unique<Plugged>(devices::button_box("box-a"), 0);
  Program program(test_name());
  Page page(program);
  const std::string path = page.find_device("VM Button Box");
  ASSERT_EQ(path, a->hidraw);
  a.reset();
  Plugged b(devices::button_box("box-b"), 0);
  ASSERT_EQ(b.hidraw, path) << "the kernel gave box B another node";

  const Reply refused = page.invoke("connect_device", {{"path", path}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.value, "Device changed: " + path + " is no longer the device listed; scan again");
  ASSERT_EQ(page.find_device("VM Button Box"), path);
  const json opened = page.call("connect_device", {{"path", path}});
  EXPECT_EQ(opened["serialNumber"], "box-b");
}

// Two boards of one kind share their serial number and have no interface number: only where they
// are plugged tells them apart. The one connected and hidden is the one picked, and the other
// stays the desktop's.
TEST_F(Journey, TwoBoardsSharingASerialNumberAreEachTheirOwn) {
  Plugged one(devices::button_box("SAME", "vm-usb-1/input0"), 0);
  Plugged two(devices::button_box("SAME", "vm-usb-2/input0"), 0);
  one.driver->set(devices::button_box_report(0));
  two.driver->set(devices::button_box_report(0));
  Program program(test_name());
  Page page(program);
  ASSERT_FALSE(page.find_device("VM Button Box").empty());
  page.connect_device(two.hidraw, vjoy_settings(json::array(), {button_mapping("b1", 0, 0, "vjoy-button", 1)}), true);
  auto stick = game.wait_present(kJoystick);
  ASSERT_TRUE(stick);
  EXPECT_EQ(page.call("hidhide_get_status")["hidden_devices"].size(), 1u);
  const auto physical_pressed = [](const auto& all) {
    return std::any_of(all.begin(), all.end(), [](const auto& entry) {
      const Joystick& j = entry.second;
      return j.name == "VM Button Box" && !j.removed && !j.button.empty() && j.button[0] == 1;
    });
  };

  one.driver->set(devices::button_box_report(0b1));
  EXPECT_TRUE(game.wait(physical_pressed)) << "the board not hidden was hidden";
  EXPECT_EQ(game.joysticks().at(stick->instance).button[0], 0) << "the board not connected drives the joystick";
  one.driver->set(devices::button_box_report(0));
  EXPECT_TRUE(game.wait([&](const auto& all) { return !physical_pressed(all); }));

  two.driver->set(devices::button_box_report(0b1));
  EXPECT_TRUE(game.wait([&](const auto& all) { return all.at(stick->instance).button[0] == 1; }));
  EXPECT_FALSE(physical_pressed(game.joysticks())) << "the hidden board moved for the game";
}

}  // namespace
}  // namespace vm
