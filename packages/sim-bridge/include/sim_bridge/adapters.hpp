// The four simulator adapters, each built in its initial, disconnected state and held through
// the adapter interface. Each is defined in its own folder under src/adapters/.
#pragma once

#include "sim_bridge/adapter.hpp"

#include <memory>

namespace sim_bridge {

std::shared_ptr<IRacingSimAdapter> make_iracing_adapter();
std::shared_ptr<SimAdapter> make_lmu_adapter();
std::shared_ptr<SimAdapter> make_rfactor2_adapter();
std::shared_ptr<SimAdapter> make_assetto_corsa_adapter();

}  // namespace sim_bridge
