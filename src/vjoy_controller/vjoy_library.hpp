// vJoy's user-mode library, loaded at run time once per process, and its table of entry points.
//
// The library is found where vJoy installs it (its x64 and x86 folders under both Program Files
// folders, as mapped onto the drive root), else by its bare name. While it loads, a short-lived
// watcher confirms any dialog titled "vJoy" that the library might raise, where the system has
// windows at all.
#pragma once

#include "platform/vjoy.hpp"
#include "shell/log.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantorel {

// The log target of the virtual controller and its library.
inline constexpr shell::log::Target kVJoyLog{"vantorel_lib::vjoy_controller"};

// Our own declarations of the entry points, as the program calls them: booleans are 32-bit
// integers (non-zero: true), LONG is 32-bit.
namespace vjoy_fn {
using Bool = std::int32_t;
using GetvJoyVersion = std::int16_t (*)();
using vJoyEnabled = Bool (*)();
using GetString = const void* (*)();
using DriverMatch = Bool (*)(std::uint16_t*, std::uint16_t*);
using RegisterRemovalCB = void (*)(void (*)(Bool, Bool, void*), void*);
using vJoyFfbCap = Bool (*)(Bool*);
using GetCount = Bool (*)(std::int32_t*);
using DeviceInt = std::int32_t (*)(std::uint32_t);
using DeviceBool = Bool (*)(std::uint32_t);
using DeviceVoid = void (*)(std::uint32_t);
using GetVJDAxisExist = Bool (*)(std::uint32_t, std::uint32_t);
using GetVJDAxisLimit = Bool (*)(std::uint32_t, std::uint32_t, std::int32_t*);
using UpdateVJD = Bool (*)(std::uint32_t, void*);
using ResetAll = void (*)();
using SetAxis = Bool (*)(std::int32_t, std::uint32_t, std::uint32_t);
using SetBtn = Bool (*)(Bool, std::uint32_t, std::uint8_t);
using SetDiscPov = Bool (*)(std::int32_t, std::uint32_t, std::uint8_t);
using SetContPov = Bool (*)(std::uint32_t, std::uint32_t, std::uint8_t);
using FfbGetEffect = Bool (*)();
using FfbRegisterGenCB = void (*)(void (*)(void*, void*), void*);
using IsDeviceFfbEffect = Bool (*)(std::uint32_t, std::uint32_t);
}  // namespace vjoy_fn

// One resolved entry point: its address, or why it could not be resolved.
template <class F>
struct VJoyEntry {
  F fn = nullptr;
  std::string error;
  explicit operator bool() const { return fn != nullptr; }
};

// The 36 published names, in the order they are resolved.
inline constexpr auto kVJoyEntryPoints = platform::vjoy::kEntryPoints;

struct VJoyApi {
  platform::vjoy::Library library;  // freed last, after every entry is dropped
  VJoyEntry<vjoy_fn::GetvJoyVersion> GetvJoyVersion;
  VJoyEntry<vjoy_fn::vJoyEnabled> vJoyEnabled;
  VJoyEntry<vjoy_fn::GetString> GetvJoyProductString;
  VJoyEntry<vjoy_fn::GetString> GetvJoyManufacturerString;
  VJoyEntry<vjoy_fn::GetString> GetvJoySerialNumberString;
  VJoyEntry<vjoy_fn::DriverMatch> DriverMatch;
  VJoyEntry<vjoy_fn::RegisterRemovalCB> RegisterRemovalCB;
  VJoyEntry<vjoy_fn::vJoyFfbCap> vJoyFfbCap;
  VJoyEntry<vjoy_fn::GetCount> GetvJoyMaxDevices;
  VJoyEntry<vjoy_fn::GetCount> GetNumberExistingVJD;
  VJoyEntry<vjoy_fn::DeviceInt> GetVJDButtonNumber;
  VJoyEntry<vjoy_fn::DeviceInt> GetVJDDiscPovNumber;
  VJoyEntry<vjoy_fn::DeviceInt> GetVJDContPovNumber;
  VJoyEntry<vjoy_fn::GetVJDAxisExist> GetVJDAxisExist;
  VJoyEntry<vjoy_fn::GetVJDAxisLimit> GetVJDAxisMax;
  VJoyEntry<vjoy_fn::GetVJDAxisLimit> GetVJDAxisMin;
  VJoyEntry<vjoy_fn::DeviceInt> GetVJDStatus;
  VJoyEntry<vjoy_fn::DeviceBool> isVJDExists;
  VJoyEntry<vjoy_fn::DeviceInt> GetOwnerPid;
  VJoyEntry<vjoy_fn::DeviceBool> AcquireVJD;
  VJoyEntry<vjoy_fn::DeviceVoid> RelinquishVJD;
  VJoyEntry<vjoy_fn::UpdateVJD> UpdateVJD;
  VJoyEntry<vjoy_fn::DeviceBool> ResetVJD;
  VJoyEntry<vjoy_fn::ResetAll> ResetAll;
  VJoyEntry<vjoy_fn::DeviceBool> ResetButtons;
  VJoyEntry<vjoy_fn::DeviceBool> ResetPovs;
  VJoyEntry<vjoy_fn::SetAxis> SetAxis;
  VJoyEntry<vjoy_fn::SetBtn> SetBtn;
  VJoyEntry<vjoy_fn::SetDiscPov> SetDiscPov;
  VJoyEntry<vjoy_fn::SetContPov> SetContPov;
  VJoyEntry<vjoy_fn::FfbGetEffect> FfbGetEffect;
  VJoyEntry<vjoy_fn::FfbRegisterGenCB> FfbRegisterGenCB;
  VJoyEntry<vjoy_fn::DeviceBool> FfbStart;
  VJoyEntry<vjoy_fn::DeviceVoid> FfbStop;
  VJoyEntry<vjoy_fn::DeviceBool> IsDeviceFfb;
  VJoyEntry<vjoy_fn::IsDeviceFfbEffect> IsDeviceFfbEffect;

  // How many of the 36 names resolved.
  std::size_t resolved_count() const;
};

// Fills all 36 entries from a loaded library; a name it lacks is recorded as a failure.
VJoyApi vjoy_resolve_api(platform::vjoy::Library library);

// Where vJoy installs its library, in the order tried: "C:\Program Files\vJoy\x64", "...\x86",
// then the same under "C:\Program Files (x86)", each mapped onto the drive root.
std::vector<std::filesystem::path> vjoy_fixed_paths();

// The load as the run-once initialiser performs it, with the places to try given: each fixed
// path that exists, then `bare` (the bare-name load). Where the system has windows, starts the
// dialog watcher 10 ms before the first attempt and stops it 200 ms after the last; without
// windows no dialog can come, and the load neither watches nor waits.
using BareLoad = std::function<std::expected<platform::vjoy::Library, std::string>()>;
std::optional<VJoyApi> vjoy_load_library(std::span<const std::filesystem::path> fixed, const BareLoad& bare);
// With the installed places and the system's bare-name search.
std::optional<VJoyApi> vjoy_load_library();

// The process-wide table: loaded on the first call (concurrent first callers wait), then read
// without locking; null for the rest of the run when no library could be loaded.
const VJoyApi* vjoy_library();

// The watcher thread's body: while the run flag is set, every 50 ms, confirms (OK) each
// standard dialog whose title contains "vJoy".
void vjoy_dialog_watcher();
// The watcher's run flag.
std::atomic<bool>& vjoy_watcher_running();

}  // namespace vantorel
