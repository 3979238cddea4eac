// What hiding decides, apart from the kernel: given the blacklist, the flag, the devices present
// and the grabs this process holds, which event nodes to let go and which to grab. Plain values
// in, plain values out; hidhide_grab.cpp reads them from sysfs and carries the plan out.
#pragma once

#include <sys/types.h>

#include <compare>
#include <filesystem>
#include <string>
#include <vector>

namespace platform::hidhide {

// One input event node of a device, as sysfs lists it.
struct EventNode {
  std::filesystem::path node;  // "/dev/input/event21" (under the system root)
  dev_t number = 0;            // its device number, which the node's file must carry

  auto operator<=>(const EventNode&) const = default;
};

// A hidraw device present now: what a blacklist entry names it by, and its event nodes.
struct PresentDevice {
  std::string hidraw;  // "/dev/hidraw3"
  std::string entry;   // its identity as an instance path (platform/hidraw.hpp)
  std::vector<EventNode> events;
};

// A grab this process holds.
struct HeldGrab {
  EventNode event;
  // Whether its descriptor still reaches a device: one of a device that was removed answers
  // ENODEV for good, even once another device has the node.
  bool alive = true;
};

// A node to grab, and the device it is grabbed for (checked again just before the grab).
struct GrabTarget {
  EventNode event;
  std::string hidraw;
  std::string entry;

  bool operator==(const GrabTarget&) const = default;
};

struct GrabPlan {
  std::vector<EventNode> release;  // held grabs to let go, before any grab is taken
  std::vector<GrabTarget> take;

  bool operator==(const GrabPlan&) const = default;
};

// While `active`, every event node of every present device that a blacklist entry names (ASCII
// case aside) is to be held; nothing else is. A grab is kept only while it still reaches the
// device it was taken on, at the same node and number: one of a removed device, or of a node
// that another device has since, is let go (and taken again for a device that wants the node).
GrabPlan plan_grabs(bool active, const std::vector<std::string>& blacklist, const std::vector<PresentDevice>& present,
                    const std::vector<HeldGrab>& held);

}  // namespace platform::hidhide
