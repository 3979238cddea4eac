// Factories for the adapter folders that deliver nothing yet (chosen by the build).
#include "adapters/placeholder_adapter.hpp"
#include "sim_bridge/adapters.hpp"

namespace sim_bridge {

#ifdef SIM_BRIDGE_PLACEHOLDER_IRACING
// Returned through the iRacing interface, so callers can reach the replay and camera operations
// without a cast.
std::shared_ptr<IRacingSimAdapter> make_iracing_adapter() { return std::make_shared<PlaceholderIRacingAdapter>(); }
#endif
#ifdef SIM_BRIDGE_PLACEHOLDER_LMU
std::shared_ptr<SimAdapter> make_lmu_adapter() {
  return std::make_shared<PlaceholderAdapter<>>(SimulatorKind::LeMansUltimate);
}
#endif
#ifdef SIM_BRIDGE_PLACEHOLDER_RFACTOR2
std::shared_ptr<SimAdapter> make_rfactor2_adapter() {
  // The empty brackets pick the default base, SimAdapter. The macro must stay unset when the real
  // rFactor 2 adapter is linked, since that defines the same function.
  return std::make_shared<PlaceholderAdapter<>>(SimulatorKind::RFactor2);
}
#endif
#ifdef SIM_BRIDGE_PLACEHOLDER_ASSETTO_CORSA
std::shared_ptr<SimAdapter> make_assetto_corsa_adapter() {
  return std::make_shared<PlaceholderAdapter<>>(SimulatorKind::AssettoCorsa);
}
#endif

}  // namespace sim_bridge
