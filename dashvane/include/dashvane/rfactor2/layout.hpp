// The buffers of the rFactor 2 shared-memory-map plug-in, as far as the program reads them.
//
// The plug-in's structures are packed on 4-byte boundaries, so a 64-bit number may sit at an
// offset that is not a multiple of 8: read every field with memcpy, never through a cast.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "dashvane/rfactor2/vehicle_scoring.hpp"
#include "dashvane/rfactor2/vehicle_telemetry.hpp"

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

// The vehicle records (vehicle_telemetry.hpp holds the offsets within one).
inline constexpr std::size_t kVehicles = 16;
inline constexpr std::size_t kVehicleSize = vehicle_telemetry::kSize;

static_assert(kVehicles + kMaxVehicles * kVehicleSize == info(Buffer::telemetry).copy_bytes);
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
