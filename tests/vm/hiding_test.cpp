// Hiding on a real kernel, through what the real world does to devices: two boards alike in all
// but their socket plugged in again in the other order, and a hidden wheel that goes and comes
// back (a USB reset, a hub, a resume) while games read the event nodes.
#include "descriptors.hpp"
#include "evdev.hpp"
#include "game.hpp"
#include "plugged.hpp"
#include "program.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace vm::hiding_journeys {
namespace {

namespace fs = std::filesystem;

constexpr const char* kVJoy = "vJoy Device 1";

// The event nodes a process holds open, as its descriptor table names them: a node whose device
// is gone reads "/dev/input/eventN (deleted)".
std::vector<std::string> event_nodes_held(pid_t pid) {
  std::vector<std::string> held;
  std::error_code ec;
  for (fs::directory_iterator fd("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && fd != end; fd.increment(ec)) {
    std::error_code unreadable;
    const std::string target = fs::read_symlink(fd->path(), unreadable).string();
    if (!unreadable && target.starts_with("/dev/input/event")) held.push_back(target);
  }
  return held;
}

// The scanned device at `path`; null when the scan does not list it.
json scanned_at(Page& page, const std::string& path) {
  for (const json& device : page.call("scan_devices"))
    if (device["path"] == path) return device;
  return nullptr;
}

// Of the game's joysticks named `name`, the one present that was added last.
std::optional<Joystick> present_named(Game& game, const std::string& name) {
  std::optional<Joystick> found;
  for (const auto& [instance, joystick] : game.joysticks())
    if (joystick.name == name && !joystick.removed) found = joystick;
  return found;
}

class Hiding : public ::testing::Test {
 protected:
  // The game holds every joystick it is offered from the start, as a running game does.
  Game game;
};

const json kFirstButton = vjoy_settings(json::array(), {button_mapping("b1", 0, 0, "vjoy-button", 1)});

// Two boards of one kind share their serial number and have no interface number; the user picked
// the one in the second socket, and hid it. Before the next start both were unplugged and plugged
// in again in the other order, so that each has the other's hidraw node. The board picked is the
// one in its socket: the scan names it, its presses drive the joystick, and it alone is hidden,
// by the same one entry; the other board stays the desktop's.
TEST_F(Hiding, ThePickedBoardIsKnownByItsSocketThroughAReplugInTheOtherOrder) {
  const DeviceSpec first = devices::button_box("SAME", "vm-usb-1/input0");
  const DeviceSpec second = devices::button_box("SAME", "vm-usb-2/input0");
  auto one = std::make_unique<Plugged>(first, 0);
  auto two = std::make_unique<Plugged>(second, 0);
  Program program(test_name());
  json entries;
  std::string port;  // what the page keeps of the board picked
  const std::string node_then = two->hidraw;
  {
    Page page(program);
    const json picked = scanned_at(page, two->hidraw);
    ASSERT_TRUE(picked.is_object()) << "the scan does not list " << two->hidraw;
    ASSERT_EQ(picked.value("port", json()), "vm-usb-2/input0") << picked.dump();
    port = picked["port"];
    page.connect_device(two->hidraw, kFirstButton, true);
    entries = page.call("hidhide_get_status")["hidden_devices"];
    ASSERT_EQ(entries.size(), 1u);
  }
  program.stop(SIGTERM);
  one.reset();
  two.reset();
  two = std::make_unique<Plugged>(second, 0);
  one = std::make_unique<Plugged>(first, 0);
  ASSERT_NE(two->hidraw, node_then) << "the kernel gave the board its node again: the journey shows nothing";
  two->driver->set(devices::button_box_report(0));
  one->driver->set(devices::button_box_report(0));

  program.restart();
  Page page(program);
  page.call("hidhide_whitelist_self");
  std::string path;
  for (const json& device : page.call("scan_devices"))
    if (device.value("port", json()) == port) path = device["path"];
  ASSERT_EQ(path, two->hidraw) << "the socket the page kept names another board";
  page.connect_device(path, kFirstButton, true);
  EXPECT_EQ(page.call("hidhide_get_status")["hidden_devices"], entries) << "another board is hidden";
  auto stick = game.wait_present(kVJoy);
  ASSERT_TRUE(stick);

  const auto board_pressed = [](const auto& all) {
    return std::any_of(all.begin(), all.end(), [](const auto& entry) {
      const Joystick& j = entry.second;
      return j.name == "VM Button Box" && !j.removed && !j.button.empty() && j.button[0] == 1;
    });
  };
  one->driver->set(devices::button_box_report(0b1));
  EXPECT_TRUE(game.wait(board_pressed)) << "the board not picked was hidden";
  EXPECT_EQ(game.joysticks().at(stick->instance).button[0], 0) << "the board not picked drives the joystick";
  one->driver->set(devices::button_box_report(0));
  EXPECT_TRUE(game.wait([&](const auto& all) { return !board_pressed(all); }));
  two->driver->set(devices::button_box_report(0b1));
  EXPECT_TRUE(game.wait([&](const auto& all) { return all.at(stick->instance).button[0] == 1; }));
  EXPECT_FALSE(board_pressed(game.joysticks())) << "the board picked moved for the game";
}

// The hidden wheel goes (the descriptor of its grab is let go with it, with no call of the page)
// and comes back with its identity: it is grabbed again as soon as its nodes are there, before the
// page calls anything of HidHide, so the game never sees its button. The page then connects it
// again without hiding it again, and the joystick follows it alone.
TEST_F(Hiding, AHiddenWheelThatGoesAndComesBackStaysHidden) {
  Plugged wheel(devices::wheel_base(), 500);
  wheel.driver->set(devices::wheel_report(0, 0));
  Program program(test_name());
  Page page(program);
  const json settings = vjoy_settings({axis_mapping("steering", 1, true, "axis1")}, json::array());
  page.connect_device(page.find_device("VM Wheel Base"), settings, true);
  ASSERT_TRUE(eventually([&] { return !event_nodes_held(program.pid()).empty(); })) << "the wheel was not grabbed";

  const int lost = page.disconnected_events();
  wheel.unplug();
  ASSERT_TRUE(page.wait_disconnected(lost));
  EXPECT_TRUE(eventually([&] { return event_nodes_held(program.pid()).empty(); }))
      << "the removed wheel's grab is kept: " << ::testing::PrintToString(event_nodes_held(program.pid()));

  wheel.plug(devices::wheel_base());
  wheel.driver->set(devices::wheel_report(0, 0));
  const auto nodes = [&] { return EvdevReader::nodes_named("VM Wheel Base"); };
  ASSERT_TRUE(eventually([&] { return !nodes().empty(); }));
  const auto all_held = [&] {
    const auto held = event_nodes_held(program.pid());
    return std::ranges::all_of(nodes(), [&](const std::string& node) { return std::ranges::count(held, node) == 1; });
  };
  EXPECT_TRUE(eventually(all_held)) << "the wheel came back and was not grabbed: "
                                    << ::testing::PrintToString(event_nodes_held(program.pid()));
  auto physical = game.wait_present("VM Wheel Base");
  ASSERT_TRUE(physical) << game.names();

  wheel.driver->set(devices::wheel_report(65535, 0b1));
  page.connect_device(page.find_device("VM Wheel Base"), settings, false);
  auto stick = game.wait_present(kVJoy);
  ASSERT_TRUE(stick);
  EXPECT_TRUE(game.wait([&](const auto& all) { return all.at(stick->instance).axis[0] > 32000; }));
  wheel.driver->wait_periods(100);
  const auto seen = present_named(game, "VM Wheel Base");
  ASSERT_TRUE(seen) << game.names();
  EXPECT_EQ(seen->presses, 0) << "the game saw the returning wheel's button";
  EXPECT_EQ(seen->axis[0], physical->axis[0]) << "the game saw the returning wheel turn";
}

}  // namespace
}  // namespace vm::hiding_journeys
