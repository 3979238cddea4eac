// The bridge's records read from the live "LMU_Data" page. Every call reads the page anew.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/lmu/lmu_adapter.hpp"
#include "shell/log.hpp"
#include "sim_bridge/types.hpp"

namespace sim_bridge::lmu {

inline constexpr shell::log::Target kLog{"sim_bridge::adapters::lmu"};

// The page's doubles as the records' floats.
inline float f32(double x) { return static_cast<float>(x); }

// The car name of a vehicle file name; empty when the name or the table is empty or the table
// has no entry for it.
std::string lmu_lookup_vehicle_name(LmuVehicleLookup& table, std::string_view veh_filename);

struct LmuSetup {
  std::string name;  // file name without its last extension
  std::string path;  // the file's full path
};
// The newest ".svm" file in <user data>/Settings/<player's vehicle name>. The vehicle name must
// be one plain path component; anything else gives no set-up, so nothing outside that folder
// is listed or reported.
std::optional<LmuSetup> scan_lmu_setups(const LmuPage& page);

SimTelemetry lmu_build_telemetry(const LmuPage& page);
ExtendedTelemetry lmu_build_extended_telemetry(const LmuPage& page);
DriverInfo lmu_unknown_driver();
DriverInfo lmu_build_driver(const LmuPage& page, LmuVehicleLookup& table, std::int32_t car_idx);
DriverInfo lmu_build_player(const LmuPage& page, LmuVehicleLookup& table);
Standings lmu_build_standings(const LmuPage& page, LmuVehicleLookup& table, std::uint64_t now_ms);
extras::RFactor2 lmu_build_extras(const LmuPage& page);

SessionInfo lmu_build_session(const LmuPage& page);
// Counts the get_session calls that reached a page, for the whole process: the 1st, 61st and
// 241st write the dump. Tests set it back to 0.
std::atomic<std::uint32_t>& lmu_dump_counter();
// The page's main fields as info lines, numbered `n`.
void lmu_write_dump(const LmuPage& page, LmuVehicleLookup& table, std::uint32_t n);

}  // namespace sim_bridge::lmu
