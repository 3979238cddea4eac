// The published layout of Le Mans Ultimate's own shared memory "LMU_Data", as far as the
// program reads it. Offsets in bytes, little-endian; the game packs its structures, so wide
// numbers may sit at unaligned offsets: read every field with memcpy.
#pragma once

#include <cstddef>

#include "dashvane/rfactor2/vehicle_scoring.hpp"
#include "dashvane/rfactor2/vehicle_telemetry.hpp"

namespace dashvane::lmu::layout {

inline constexpr const char* kMappingName = "LMU_Data";

// Generic block: sixteen uint32 event counters from 0x00, then the version and FFB torque.
inline constexpr std::size_t kCounterSessionStart = 0x18;   // event counter 6
inline constexpr std::size_t kCounterSessionEnd = 0x1C;     // 7
inline constexpr std::size_t kCounterEnterRealtime = 0x20;  // 8
inline constexpr std::size_t kCounterExitRealtime = 0x24;   // 9
inline constexpr std::size_t kCounterScoring = 0x28;        // 10: scoring updates
inline constexpr std::size_t kCounterTelemetry = 0x2C;      // 11: telemetry updates
inline constexpr std::size_t kGameVersion = 0x40;           // int32
inline constexpr std::size_t kFfbTorque = 0x44;             // float32

// Path block: texts of 260 bytes.
inline constexpr std::size_t kPathSize = 260;
inline constexpr std::size_t kUserData = 0x14C;
inline constexpr std::size_t kCustomVariables = 0x250;
inline constexpr std::size_t kPlayerProfile = 0x458;
inline constexpr std::size_t kPluginsFolder = 0x55C;

// Scoring information.
namespace info {
inline constexpr std::size_t kTrackName = 0x660;  // text[64]
inline constexpr std::size_t kTrackNameSize = 64;
inline constexpr std::size_t kSession = 0x6A0;    // int32
inline constexpr std::size_t kCurrentET = 0x6A4;  // float64
inline constexpr std::size_t kEndET = 0x6AC;
inline constexpr std::size_t kMaxLaps = 0x6B4;          // int32
inline constexpr std::size_t kLapDist = 0x6B8;          // float64, length of a lap
inline constexpr std::size_t kNumVehicles = 0x6C8;      // int32
inline constexpr std::size_t kGamePhase = 0x6CC;        // uint8
inline constexpr std::size_t kYellowFlagState = 0x6CD;  // int8
inline constexpr std::size_t kInRealtime = 0x6D3;       // uint8
inline constexpr std::size_t kPlayerName = 0x6D4;       // text[32]
inline constexpr std::size_t kPlrFileName = 0x6F4;      // text[64]
inline constexpr std::size_t kRaining = 0x73C;
inline constexpr std::size_t kAmbientTemp = 0x744;
inline constexpr std::size_t kTrackTemp = 0x74C;
inline constexpr std::size_t kWind = 0x754;        // 3 x float64
inline constexpr std::size_t kServerName = 0x788;  // text[32]
inline constexpr std::size_t kAvgPathWetness = 0x7AC;
}  // namespace info

inline constexpr std::size_t kMaxVehicles = 104;

// Vehicle scoring records: rFactor 2's vehicle scoring record, whose offsets this namespace
// names too, and the fields of it that rFactor 2's reader leaves unnamed.
namespace scoring {
using namespace dashvane::rf2_layout::vehicle_scoring;
inline constexpr std::size_t kFirst = 0x890;
inline constexpr std::size_t kSector = 0x066;  // int8
inline constexpr std::size_t kPathLateral = 0x070;
inline constexpr std::size_t kTrackEdge = 0x078;
inline constexpr std::size_t kPitState = 0x1C9;     // uint8
inline constexpr std::size_t kUpgradePack = 0x1FC;  // 16 bytes
inline constexpr std::size_t kUpgradePackSize = 16;
inline constexpr std::size_t kSteamID = 0x218;      // uint64
inline constexpr std::size_t kVehFilename = 0x220;  // text[32]
inline constexpr std::size_t kVehFilenameSize = 32;
inline constexpr std::size_t kAttackMode = 0x240;  // int16
inline constexpr std::size_t kDRSState = 0x243;    // uint8
static_assert(kDRSState < kSize);
}  // namespace scoring

// Telemetry records: rFactor 2's vehicle telemetry record, whose offsets this namespace names
// too, and the fields of it that rFactor 2's reader leaves unnamed.
namespace telemetry {
using namespace dashvane::rf2_layout::vehicle_telemetry;
inline constexpr std::size_t kActiveVehicles = 0x1F5D0;  // uint8
inline constexpr std::size_t kFirst = 0x1F5D4;
inline constexpr std::size_t kVehicleName = 0x020;      // text[64]
inline constexpr std::size_t kOriRow2 = kOri + 2 * 24;  // third row of the orientation matrix
inline constexpr std::size_t kDrag = 0x1F4;
inline constexpr std::size_t kFrontDownforce = 0x1FC;
inline constexpr std::size_t kRearDownforce = 0x204;
inline constexpr std::size_t kAntiStallActivated = 0x291;  // uint8
inline constexpr std::size_t kRearBrakeBias = 0x298;
inline constexpr std::size_t kDeltaBest = 0x2B8;
inline constexpr std::size_t kElectricBoostMotorState = 0x2E8;  // uint8
static_assert(kElectricBoostMotorState < kWheels);
}  // namespace telemetry

// Within one wheel record: rFactor 2's, and the fields of it that its reader leaves unnamed.
namespace wheel {
using namespace dashvane::rf2_layout::wheel;
inline constexpr std::size_t kCamber = 0x50;
inline constexpr std::size_t kTireLoad = 0x68;
inline constexpr std::size_t kGripFract = 0x70;
inline constexpr std::size_t kTerrainName = 0xA0;  // text[16]
inline constexpr std::size_t kTerrainNameSize = 16;
inline constexpr std::size_t kFlat = 0xB1;  // uint8
static_assert(kFlat < telemetry::kWheelSize);
}  // namespace wheel

// The whole layout: the last telemetry record ends here. A smaller mapping is not the game's.
inline constexpr std::size_t kPageSize = telemetry::kFirst + kMaxVehicles * telemetry::kSize;
static_assert(kPageSize == 324'820);
static_assert(scoring::kFirst + kMaxVehicles * scoring::kSize <= telemetry::kActiveVehicles);

}  // namespace dashvane::lmu::layout
