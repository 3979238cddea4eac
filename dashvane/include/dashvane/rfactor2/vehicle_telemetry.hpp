// One vehicle's telemetry record and the four wheel records within it, as the rFactor 2
// plug-in's telemetry buffer and Le Mans Ultimate's own page both lay them out: the two pages
// hold arrays of this one 1,888-byte record and differ only in where the array starts and how
// many slots it has (each page's layout says that). Offsets in bytes from the start of the
// record, little-endian; the record is packed, so read every field with memcpy.
#pragma once

#include <cstddef>

namespace dashvane::rf2_layout {

namespace vehicle_telemetry {
inline constexpr std::size_t kSize = 1'888;

inline constexpr std::size_t kId = 0;            // int32
inline constexpr std::size_t kElapsedTime = 12;  // double
inline constexpr std::size_t kLapNumber = 20;    // int32
inline constexpr std::size_t kLapStartET = 24;   // double
inline constexpr std::size_t kPos = 160;         // 3 x double; y is height
inline constexpr std::size_t kLocalVel = 184;    // 3 x double
inline constexpr std::size_t kLocalAccel = 208;  // 3 x double
inline constexpr std::size_t kOri = 232;         // 9 x double, three rows
inline constexpr std::size_t kGear = 352;        // int32
inline constexpr std::size_t kEngineRPM = 356;
inline constexpr std::size_t kEngineWaterTemp = 364;
inline constexpr std::size_t kEngineOilTemp = 372;
inline constexpr std::size_t kUnfilteredThrottle = 388;
inline constexpr std::size_t kUnfilteredBrake = 396;
inline constexpr std::size_t kUnfilteredSteering = 404;
inline constexpr std::size_t kUnfilteredClutch = 412;
inline constexpr std::size_t kFrontRideHeight = 484;
inline constexpr std::size_t kRearRideHeight = 492;
inline constexpr std::size_t kFuel = 524;
inline constexpr std::size_t kEngineMaxRPM = 532;
inline constexpr std::size_t kCurrentSector = 600;           // int32, bit 31: in the pit lane
inline constexpr std::size_t kSpeedLimiter = 604;            // uint8
inline constexpr std::size_t kFrontTireCompoundIndex = 606;  // uint8
inline constexpr std::size_t kFuelCapacity = 608;
inline constexpr std::size_t kFrontTireCompoundName = 620;  // char[18]
inline constexpr std::size_t kRearTireCompoundName = 638;   // char[18]
inline constexpr std::size_t kCompoundNameSize = 18;
// Front-left, front-right, rear-left, rear-right.
inline constexpr std::size_t kWheels = 848;
inline constexpr std::size_t kWheelSize = 260;

static_assert(kWheels + 4 * kWheelSize <= kSize);
}  // namespace vehicle_telemetry

// Within one wheel record.
namespace wheel {
inline constexpr std::size_t kSuspensionDeflection = 0;
inline constexpr std::size_t kBrakeTemp = 24;
inline constexpr std::size_t kPressure = 120;
inline constexpr std::size_t kTemperature = 128;  // 3 x double, kelvin
inline constexpr std::size_t kWear = 152;
}  // namespace wheel

}  // namespace dashvane::rf2_layout
