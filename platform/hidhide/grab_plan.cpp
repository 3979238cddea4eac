/*
 * Builds the list of wanted nodes from the blacklist and the present devices, then compares it
 * with the grabs held. Each held grab is either kept or released, and a wanted node is taken
 * unless it is kept or already planned. When inactive nothing is wanted, so every grab is
 * released.
 */
#include "grab_plan.hpp"

#include "platform/utf16.hpp"

#include <algorithm>

namespace platform::hidhide {

GrabPlan plan_grabs(bool active, const std::vector<std::string>& blacklist, const std::vector<PresentDevice>& present,
                    const std::vector<HeldGrab>& held) {
  std::vector<GrabTarget> wanted;
  if (active) {
    for (const PresentDevice& device : present) {
      const bool listed = std::ranges::any_of(
          blacklist, [&](const std::string& entry) { return equal_ignoring_ascii_case(entry, device.entry); });
      if (!listed) continue;
      for (const EventNode& event : device.events) wanted.push_back({event, device.hidraw, device.entry});
    }
  }
  GrabPlan plan;
  std::vector<EventNode> kept;
  for (const HeldGrab& grab : held) {
    const bool still_wanted =
        std::ranges::any_of(wanted, [&](const GrabTarget& target) { return target.event == grab.event; });
    // A dead grab on a node still wanted is released here and, not being in kept, taken anew
    // below.
    if (grab.alive && still_wanted) {
      kept.push_back(grab.event);
    } else {
      plan.release.push_back(grab.event);
    }
  }
  for (GrabTarget& target : wanted) {
    const bool held_now = std::ranges::find(kept, target.event) != kept.end();
    const bool planned = std::ranges::any_of(plan.take, [&](const GrabTarget& t) { return t.event == target.event; });
    if (!held_now && !planned) plan.take.push_back(std::move(target));
  }
  return plan;
}

}  // namespace platform::hidhide
