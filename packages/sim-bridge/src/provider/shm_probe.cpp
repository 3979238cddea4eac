#include "provider/auto_detect.hpp"

#include "platform/shm.hpp"

namespace sim_bridge {

// Opened read-only and released at once: only whether it opens matters.
bool mapping_available(std::string_view name) { return platform::shm::Mapping::open(name).has_value(); }

}  // namespace sim_bridge
