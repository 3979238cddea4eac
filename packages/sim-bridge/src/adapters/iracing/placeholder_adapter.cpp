// Until this folder delivers its adapter.
#include "adapters/placeholder_adapter.hpp"
#include "sim_bridge/adapters.hpp"

namespace sim_bridge {

std::shared_ptr<IRacingSimAdapter> make_iracing_adapter() { return std::make_shared<PlaceholderIRacingAdapter>(); }

}  // namespace sim_bridge
