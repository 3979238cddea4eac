// Hiding on a real kernel, through what the real world does to devices: two boards alike in all
// but their socket plugged in again in the other order.
#include "descriptors.hpp"
#include "game.hpp"
#include "plugged.hpp"
#include "program.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>

namespace vm::hiding_journeys {
namespace {

constexpr const char* kVJoy = "vJoy Device 1";

// The scanned device at `path`; null when the scan does not list it.
json scanned_at(Page& page, const std::string& path) {
  for (const json& device : page.call("scan_devices"))
    if (device["path"] == path) return device;
  return nullptr;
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

}  // namespace
}  // namespace vm::hiding_journeys
