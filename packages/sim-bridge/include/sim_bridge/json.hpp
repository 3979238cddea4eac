// The JSON forms of the bridge's records: every key written in field order, absent values and
// non-finite floats as null, 32-bit floats in their shortest form, enums as their texts. The driver
// and standings records come as their text already written (shell::json_text): the standings of a
// full grid are the largest reply; shell::as_tree reads one back as a tree.
#pragma once

#include "sim_bridge/error.hpp"
#include "sim_bridge/types.hpp"

#include <string_view>
#include <vector>

namespace sim_bridge {

std::string_view json_name(SimSessionType value);
std::string_view json_name(SimSessionState value);
std::string_view json_name(SessionFlag value);

shell::json to_json(const ConnectionStatus& value);
shell::json to_json(const std::vector<ConnectionStatus>& value);
shell::json to_json(const AdapterCapabilities& value);
shell::json to_json(const NearbyCar& value);
shell::json to_json(const SimTelemetry& value);
shell::json to_json(const TireData& value);
shell::json to_json(const TireSet& value);
shell::json to_json(const ExtendedTelemetry& value);
shell::json to_json(const TrackInfo& value);
shell::json to_json(const WeatherInfo& value);
shell::json to_json(const SessionInfo& value);
shell::json to_json(const DriverCarInfo& value);
shell::json to_json(const DriverLicense& value);
shell::json to_json(const DriverMeta& value);
shell::json to_json(const DriverInfo& value);
shell::json to_json(const StandingEntry& value);
shell::json to_json(const Standings& value);
shell::json to_json(const SimExtras& value);
shell::json to_json(const ReplayPosition& value);
shell::json to_json(const CameraEntry& value);
shell::json to_json(const CameraGroup& value);
shell::json to_json(const std::vector<CameraGroup>& value);
shell::json to_json(const CurrentCamera& value);

}  // namespace sim_bridge
