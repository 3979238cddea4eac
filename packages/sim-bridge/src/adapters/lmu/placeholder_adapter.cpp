// Until this folder delivers its adapter.
#include "adapters/placeholder_adapter.hpp"
#include "sim_bridge/adapters.hpp"

namespace sim_bridge {

std::shared_ptr<SimAdapter> make_lmu_adapter() {
  return std::make_shared<PlaceholderAdapter<>>(SimulatorKind::LeMansUltimate);
}

}  // namespace sim_bridge
