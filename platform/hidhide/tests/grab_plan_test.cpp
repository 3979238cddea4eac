// Which event nodes hiding holds, decided over plain values: the flag, the blacklist, the devices
// present and the grabs held.
#include "grab_plan.hpp"

#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include <cctype>
#include <ostream>

namespace platform::hidhide {

// For a failure's message: the nodes let go and the nodes grabbed.
void PrintTo(const GrabPlan& plan, std::ostream* os) {
  *os << "release {";
  // Device numbers are left out, so two plans that differ only in a number, such as event21 as
  // 13:85 against 13:90, print alike in a failure.
  for (const EventNode& event : plan.release) *os << ' ' << event.node.string();
  *os << " } take {";
  for (const GrabTarget& target : plan.take) *os << ' ' << target.event.node.string() << " for " << target.hidraw;
  *os << " }";
}

namespace {

// The capitals matter: the letter case row lowers this string and needs the result to differ from
// it.
const std::string kBox = "HID\\VID_1D50&PID_6002&IF_-1\\usb-0000:00:14.0-2/input0\\BOX1";
const std::string kWheel = "HID\\VID_0EB7&PID_0020&IF_0\\usb-0000:00:14.0-3/input0\\W1";

// Path and minor number are given apart, so a row can keep the path and change the device behind
// it: event(21, 85) and event(21, 90) are both /dev/input/event21.
EventNode event(int n, int minor_number) { return {"/dev/input/event" + std::to_string(n), makedev(13, minor_number)}; }

// Two nodes, so that a row can have one grab gone stale while the other is kept.
const PresentDevice kBoxAt3{"/dev/hidraw3", kBox, {event(21, 85), event(22, 86)}};
const PresentDevice kWheelAt4{"/dev/hidraw4", kWheel, {event(23, 87)}};

// The target carries the present device's own spelling of the entry, even when the blacklist has
// it in lower case; grab() compares that string exactly with what the hidraw node gives.
GrabTarget box_node(const EventNode& node) { return {node, kBoxAt3.hidraw, kBox}; }

TEST(GrabPlan, HoldsTheNodesOfListedDevicesWhileOnAndNothingElse) {
  struct Case {
    const char* what;
    bool active;
    std::vector<std::string> blacklist;
    std::vector<PresentDevice> present;
    // The flag beside each node is what still_held() answers; false marks a descriptor whose
    // device is gone, which is let go even if its node is listed again.
    std::vector<HeldGrab> held;
    // Nodes to release come first, then those to take. One path may be in both, since
    // reconcile_locked releases before it grabs.
    GrabPlan plan;
  };
  std::string lower_box = kBox;
  // The cast keeps a negative char from reaching tolower, where it would be undefined.
  for (char& c : lower_box) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const Case cases[] = {
      {"a listed device's every node is grabbed",
       true,
       {kBox},
       {kWheelAt4, kBoxAt3},
       {},
       {{}, {box_node(event(21, 85)), box_node(event(22, 86))}}},
      {"an entry in other letter case names the device",
       true,
       {lower_box},
       {kBoxAt3},
       {},
       {{}, {box_node(event(21, 85)), box_node(event(22, 86))}}},
      {"while off nothing is grabbed, and what is held goes",
       false,
       {kBox},
       {kBoxAt3},
       {{event(21, 85), true}},
       {{event(21, 85)}, {}}},
      {"grabs held for a device that is still listed are kept",
       true,
       {kBox},
       {kBoxAt3},
       {{event(21, 85), true}, {event(22, 86), true}},
       {}},
      {"a device taken off the list is let go, the other kept",
       true,
       {kWheel},
       {kBoxAt3, kWheelAt4},
       {{event(21, 85), true}, {event(22, 86), true}, {event(23, 87), true}},
       {{event(21, 85), event(22, 86)}, {}}},
      {"the grab of a device removed is let go",
       true,
       {kBox},
       {kWheelAt4},
       {{event(21, 85), false}},
       {{event(21, 85)}, {}}},
      {"a listed device back at its old node is grabbed again",
       true,
       {kBox},
       {kBoxAt3},
       {{event(21, 85), false}, {event(22, 86), true}},
       {{event(21, 85)}, {box_node(event(21, 85))}}},
      {"a node with another number is another device's: let go, and grabbed for the listed one",
       true,
       {kBox},
       {{kBoxAt3.hidraw, kBox, {event(21, 90)}}},
       {{event(21, 85), true}},
       {{event(21, 85)}, {box_node(event(21, 90))}}},
      {"a node's path as an entry names no device", true, {"/dev/hidraw3"}, {kBoxAt3}, {}, {}},
      {"an empty list holds nothing", true, {}, {kBoxAt3}, {{event(22, 86), true}}, {{event(22, 86)}, {}}},
  };
  // A failed row doesn't stop the loop, and its text tells which one it was.
  for (const Case& c : cases) EXPECT_EQ(plan_grabs(c.active, c.blacklist, c.present, c.held), c.plan) << c.what;
}

}  // namespace
}  // namespace platform::hidhide
