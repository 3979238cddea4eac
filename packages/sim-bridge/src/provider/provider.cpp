/*
 * Keeps each registered adapter both bare and in a slot of its own, and turns the active index
 * into a slot, or null when it names none.
 */
#include "sim_bridge/provider.hpp"

namespace sim_bridge {

void SimProvider::register_adapter(std::shared_ptr<SimAdapter> adapter) {
  unlocked.push_back(adapter);
  adapters.push_back(std::make_shared<AdapterSlot>(std::move(adapter)));
}

void SimProvider::register_iracing(std::shared_ptr<IRacingSimAdapter> adapter) {
  register_adapter(adapter);
  // Must follow register_adapter: adapters.back() is then this adapter's slot.
  iracing = IRacingHandle{adapters.back(), std::move(adapter)};
}

std::shared_ptr<AdapterSlot> SimProvider::active_slot() const {
  if (!active || *active >= adapters.size()) return nullptr;
  return adapters[*active];
}

}  // namespace sim_bridge
