// The published layout of iRacing's telemetry page. All numbers little-endian; every int32 is
// signed. The reader checks each of these against the page's size before it reads.
#pragma once

#include <cstdint>
#include <string_view>

namespace dashvane::iracing::layout {

inline constexpr std::string_view kMemMapName = "Local\\IRSDKMemMapFileName";
inline constexpr std::string_view kDataValidEventName = "Local\\IRSDKDataValidEvent";

inline constexpr std::int32_t kVersion = 2;
inline constexpr std::int32_t kStatusConnected = 1;  // bit 0 of status

// Header fields.
inline constexpr std::uint64_t kVer = 0;
inline constexpr std::uint64_t kStatus = 4;
inline constexpr std::uint64_t kTickRate = 8;
inline constexpr std::uint64_t kSessionInfoUpdate = 12;
inline constexpr std::uint64_t kSessionInfoLen = 16;
inline constexpr std::uint64_t kSessionInfoOffset = 20;
inline constexpr std::uint64_t kNumVars = 24;
inline constexpr std::uint64_t kVarHeaderOffset = 28;
inline constexpr std::uint64_t kNumBuf = 32;
inline constexpr std::uint64_t kBufLen = 36;
inline constexpr std::uint64_t kVarBuf = 48;
inline constexpr std::uint64_t kHeaderSize = kVarBuf + 4 * 16;

// Buffer descriptors: four of 16 bytes from kVarBuf.
inline constexpr std::int32_t kMaxBuffers = 4;
inline constexpr std::uint64_t kBufDescriptorSize = 16;
inline constexpr std::uint64_t kBufTickCount = 0;
inline constexpr std::uint64_t kBufOffset = 4;

// Variable headers: 144 bytes each from varHeaderOffset.
inline constexpr std::uint64_t kVarHeaderSize = 144;
inline constexpr std::uint64_t kVarType = 0;
inline constexpr std::uint64_t kVarOffset = 4;
inline constexpr std::uint64_t kVarCount = 8;
inline constexpr std::uint64_t kVarCountAsTime = 12;
inline constexpr std::uint64_t kVarName = 16;
inline constexpr std::uint64_t kVarNameLen = 32;
inline constexpr std::uint64_t kVarDesc = 48;
inline constexpr std::uint64_t kVarDescLen = 64;
inline constexpr std::uint64_t kVarUnit = 112;
inline constexpr std::uint64_t kVarUnitLen = 32;

}  // namespace dashvane::iracing::layout
