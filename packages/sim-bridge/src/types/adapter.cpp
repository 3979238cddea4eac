// The default settings operations, for adapters without settings of their own.
#include "sim_bridge/adapter.hpp"

namespace sim_bridge {

void SimAdapter::configure(std::string_view, std::string_view) {}

std::optional<std::string> SimAdapter::get_config(std::string_view) const { return std::nullopt; }

BridgeResult<ConnectionStatus> SimAdapter::apply_config() { return status(); }

}  // namespace sim_bridge
