// The records' texts are made from their field tables (sim_bridge/json.hpp); what is left here is
// the enums' names as the rest of the bridge asks for them.
#include "sim_bridge/json.hpp"

namespace sim_bridge {

std::string_view json_name(SimSessionType value) { return shell::json_enum_text(value); }
std::string_view json_name(SimSessionState value) { return shell::json_enum_text(value); }
std::string_view json_name(SessionFlag value) { return shell::json_enum_text(value); }

}  // namespace sim_bridge
