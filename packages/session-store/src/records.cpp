/*
 * Keeps real_json's body out of the header, delegating to shell::json_double.
 */
#include "records.hpp"

namespace session_store {

json real_json(std::optional<double> value) { return shell::json_double(value); }

}  // namespace session_store
