// The buffers of the rFactor 2 shared-memory-map plug-in, as far as the program reads them.
//
// The plug-in's structures are packed on 4-byte boundaries, so a 64-bit number may sit at an
// offset that is not a multiple of 8: read every field with memcpy, never through a cast.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "dashvane/rfactor2/vehicle_scoring.hpp"

namespace dashvane::rf2_layout {

// Every buffer starts with its version pair: the plug-in advances `begin` before it writes the
// buffer and `end` after it.
inline constexpr std::size_t kVersionBegin = 0;
inline constexpr std::size_t kVersionEnd = 4;

inline constexpr std::size_t kMaxVehicles = 128;

// The eight buffers in opening order, which is also the order of an Rf2PageSnapshot.
enum class Buffer { telemetry, scoring, rules, multi_rules, force_feedback, pit_info, weather, extended };
inline constexpr std::size_t kBufferCount = 8;

struct BufferInfo {
  Buffer buffer;
  std::string_view name;   // goes into the mapping name "$rFactor2SMMP_<name>$"
  std::size_t copy_bytes;  // what one consistent copy takes from the start of the buffer
};

inline constexpr std::array<BufferInfo, kBufferCount> kBuffers{{
    {Buffer::telemetry, "Telemetry", 241'680},
    {Buffer::scoring, "Scoring", 75'312},
    {Buffer::rules, "Rules", 45'272},
    {Buffer::multi_rules, "MultiRules", 12},
    {Buffer::force_feedback, "ForceFeedback", 16},
    {Buffer::pit_info, "PitInfo", 8},
    {Buffer::weather, "Weather", 8},
    {Buffer::extended, "Extended", 10'144},
}};

constexpr const BufferInfo& info(Buffer b) { return kBuffers[static_cast<std::size_t>(b)]; }

namespace telemetry {
inline constexpr std::size_t kNumVehicles = 12;  // int32
inline constexpr std::size_t kVehicles = 16;
inline constexpr std::size_t kVehicleSize = 1'888;

// Within one vehicle record.
inline constexpr std::size_t kId = 0;            // int32
inline constexpr std::size_t kElapsedTime = 12;  // double
inline constexpr std::size_t kLapNumber = 20;    // int32
inline constexpr std::size_t kLapStartET = 24;   // double
inline constexpr std::size_t kPos = 160;         // 3 x double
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
inline constexpr std::size_t kWheels = 848;
inline constexpr std::size_t kWheelSize = 260;

// Within one wheel record.
inline constexpr std::size_t kSuspensionDeflection = 0;
inline constexpr std::size_t kBrakeTemp = 24;
inline constexpr std::size_t kPressure = 120;
inline constexpr std::size_t kTemperature = 128;  // 3 x double, kelvin
inline constexpr std::size_t kWear = 152;

static_assert(kVehicles + kMaxVehicles * kVehicleSize == info(Buffer::telemetry).copy_bytes);
static_assert(kWheels + 4 * kWheelSize <= kVehicleSize);
}  // namespace telemetry

namespace scoring {
// Scoring information, by offset from the start of the buffer.
inline constexpr std::size_t kTrackName = 12;  // char[64]
inline constexpr std::size_t kTrackNameSize = 64;
inline constexpr std::size_t kSession = 76;           // int32
inline constexpr std::size_t kCurrentET = 80;         // double
inline constexpr std::size_t kEndET = 88;             // double
inline constexpr std::size_t kMaxLaps = 96;           // int32
inline constexpr std::size_t kLapDist = 100;          // double
inline constexpr std::size_t kNumVehicles = 116;      // int32
inline constexpr std::size_t kGamePhase = 120;        // uint8
inline constexpr std::size_t kYellowFlagState = 121;  // int8
inline constexpr std::size_t kInRealtime = 127;       // uint8
inline constexpr std::size_t kRaining = 232;
inline constexpr std::size_t kAmbientTemp = 240;
inline constexpr std::size_t kTrackTemp = 248;
inline constexpr std::size_t kWind = 256;  // 3 x double
inline constexpr std::size_t kAvgPathWetness = 344;

// The vehicle records (vehicle_scoring.hpp holds the offsets within one).
inline constexpr std::size_t kVehicles = 560;
inline constexpr std::size_t kVehicleSize = vehicle_scoring::kSize;

static_assert(kVehicles + kMaxVehicles * kVehicleSize == info(Buffer::scoring).copy_bytes);
}  // namespace scoring

namespace force_feedback {
inline constexpr std::size_t kForceValue = 8;  // double
}

namespace extended {
inline constexpr std::size_t kVersion = 8;  // char[12]
inline constexpr std::size_t kVersionSize = 12;
inline constexpr std::size_t kTractionControl = 24;  // uint8, the first of the physics options
inline constexpr std::size_t kAntiLockBrakes = 25;   // uint8
inline constexpr std::size_t kAutoClutch = 28;       // uint8
}  // namespace extended

}  // namespace dashvane::rf2_layout
