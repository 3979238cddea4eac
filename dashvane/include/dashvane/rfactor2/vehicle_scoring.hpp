// One vehicle's scoring record, as the rFactor 2 plug-in's scoring buffer and Le Mans
// Ultimate's own page both lay it out: the two pages hold arrays of this one 584-byte record
// and differ only in where the array starts and how many slots it has (each page's layout says
// that). Offsets in bytes from the start of the record, little-endian; the record is packed,
// so read every field with memcpy.
#pragma once

#include <cstddef>

namespace dashvane::rf2_layout::vehicle_scoring {

inline constexpr std::size_t kSize = 584;

inline constexpr std::size_t kId = 0;          // int32
inline constexpr std::size_t kDriverName = 4;  // char[32]
inline constexpr std::size_t kDriverNameSize = 32;
inline constexpr std::size_t kVehicleName = 36;  // char[64]
inline constexpr std::size_t kVehicleNameSize = 64;
inline constexpr std::size_t kTotalLaps = 100;     // int16
inline constexpr std::size_t kFinishStatus = 103;  // int8
inline constexpr std::size_t kLapDist = 104;       // double, distance along the current lap
inline constexpr std::size_t kBestSector1 = 128;
inline constexpr std::size_t kBestSector2 = 136;
inline constexpr std::size_t kBestLapTime = 144;
inline constexpr std::size_t kLastSector1 = 152;
inline constexpr std::size_t kLastSector2 = 160;
inline constexpr std::size_t kLastLapTime = 168;
inline constexpr std::size_t kCurSector1 = 176;
inline constexpr std::size_t kCurSector2 = 184;
inline constexpr std::size_t kNumPitstops = 192;   // int16
inline constexpr std::size_t kIsPlayer = 196;      // uint8
inline constexpr std::size_t kControl = 197;       // int8
inline constexpr std::size_t kInPits = 198;        // uint8
inline constexpr std::size_t kPlace = 199;         // uint8
inline constexpr std::size_t kVehicleClass = 200;  // char[32]
inline constexpr std::size_t kVehicleClassSize = 32;
inline constexpr std::size_t kTimeBehindNext = 232;
inline constexpr std::size_t kTimeBehindLeader = 244;
inline constexpr std::size_t kEstimatedLapTime = 472;
inline constexpr std::size_t kPitGroup = 480;  // char[24]
inline constexpr std::size_t kPitGroupSize = 24;
inline constexpr std::size_t kFlag = 504;          // uint8
inline constexpr std::size_t kCountLapFlag = 506;  // uint8

static_assert(kCountLapFlag < kSize);

}  // namespace dashvane::rf2_layout::vehicle_scoring
