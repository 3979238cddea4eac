#include "provider/auto_detect.hpp"

#include "platform/shm.hpp"

namespace sim_bridge {

// Opened read-only and released at once: only whether it opens matters, and why not.
PageProbe probe_mapping(std::string_view name) {
  if (platform::shm::Mapping::open(name)) return PageProbe::available;
  return platform::shm::owned_by_another_user(name) ? PageProbe::another_users : PageProbe::missing;
}

}  // namespace sim_bridge
