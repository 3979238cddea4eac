// Our stand-in of vJoy's user-mode library, libvJoyInterface.so, and how the program loads it.
//
// The library exports vJoy's 36 published entry points with C linkage. Every device's
// configuration, owner and current values live in one state file shared by all processes (the
// owner is a process id, so a second program finds the device busy). Two backends sit behind it:
//   - uinput: an acquired device is also a virtual joystick (/dev/uinput) that Linux games see;
//   - memory: the state file only, which tests read back.
// VANTOREL_VJOY_BACKEND chooses: "memory" or "uinput"; unset, uinput when /dev/uinput is
// writable, else no backend (the driver reports itself disabled). The memory choice always
// wins, so tests that set it never create a device.
#pragma once

#include "platform/user_file.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform::vjoy {

namespace fs = std::filesystem;

// vJoy's published entry points, in the order of its interface.
inline constexpr std::array<std::string_view, 36> kEntryPoints = {
    "GetvJoyVersion",
    "vJoyEnabled",
    "GetvJoyProductString",
    "GetvJoyManufacturerString",
    "GetvJoySerialNumberString",
    "DriverMatch",
    "RegisterRemovalCB",
    "vJoyFfbCap",
    "GetvJoyMaxDevices",
    "GetNumberExistingVJD",
    "GetVJDButtonNumber",
    "GetVJDDiscPovNumber",
    "GetVJDContPovNumber",
    "GetVJDAxisExist",
    "GetVJDAxisMax",
    "GetVJDAxisMin",
    "GetVJDStatus",
    "isVJDExists",
    "GetOwnerPid",
    "AcquireVJD",
    "RelinquishVJD",
    "UpdateVJD",
    "ResetVJD",
    "ResetAll",
    "ResetButtons",
    "ResetPovs",
    "SetAxis",
    "SetBtn",
    "SetDiscPov",
    "SetContPov",
    "FfbGetEffect",
    "FfbRegisterGenCB",
    "FfbStart",
    "FfbStop",
    "IsDeviceFfb",
    "IsDeviceFfbEffect",
};

inline constexpr std::uint32_t kMaxDevices = 16;
inline constexpr std::uint32_t kAxisCount = 8;  // X, Y, Z, Rx, Ry, Rz, Slider, Dial: usages 0x30..0x37
inline constexpr std::uint32_t kMaxButtons = 128;
inline constexpr std::uint32_t kFirstAxisUsage = 0x30;

// What ResetVJD (and so a fresh connection) leaves on an axis: X, Y and Z centred, the others at 0.
constexpr std::int32_t reset_axis_value(std::uint32_t usage) { return usage < kFirstAxisUsage + 3 ? 16384 : 0; }

// vJoy's device states, as GetVJDStatus answers.
enum class DeviceStatus : std::int32_t { owned = 0, free = 1, busy = 2, missing = 3, unknown = 4 };

// One device's slot in the state file. Fields are naturally aligned so that every process
// updates them with atomic operations on the shared mapping.
struct DeviceSlot {
  std::uint32_t configured;   // non-zero: the device exists
  std::uint32_t axis_mask;    // bit n: the axis of usage 0x30 + n exists
  std::int32_t button_count;  // as configured (read back unchecked, as the driver would)
  std::int32_t owner_pid;     // 0: free
  std::int32_t axes[kAxisCount];
  std::uint32_t buttons[kMaxButtons / 32];  // bit (n - 1): button n is down
  std::uint32_t axis_writes[kAxisCount];    // accepted SetAxis calls per axis, for read-back
  std::uint32_t button_writes;              // accepted SetBtn calls
  std::uint32_t resets;                     // ResetVJD calls
  // When the owner started, in clock ticks after boot as /proc/<pid>/stat gives it (0: not
  // known), so that a pid that another process took after the owner ended is not the owner. Set
  // after owner_pid and cleared before it changes, so that a pid never reads with another's start.
  std::uint64_t owner_started;
};

struct StateFile {
  std::uint32_t magic;
  std::uint32_t version;
  std::uint32_t driver_enabled;
  std::uint32_t reserved;
  DeviceSlot devices[kMaxDevices];  // device id n is devices[n - 1]
};

// Other programs read the file (the end-to-end tests' reader): its layout is fixed.
static_assert(sizeof(DeviceSlot) == 112 && sizeof(StateFile) == 16 + kMaxDevices * 112,
              "the state file's layout is read by other programs");

inline constexpr std::uint32_t kStateMagic = 0x5453'4a56;  // "VJST"
inline constexpr std::uint32_t kStateVersion = 1;

// A fresh state: the driver enabled and device 1 configured with all eight axes and 32 buttons,
// as a default vJoy installation offers.
void write_default_state(StateFile& state);

// The state file: VANTOREL_VJOY_STATE, else "vantorel-vjoy.state" in the runtime folder
// (platform/user_file.hpp), or the runtime folder's error.
std::expected<fs::path, std::string> state_path();

// The state file mapped read-write and shared. A missing, short or foreign file is (re)written
// with the default state first. One owner (RAII); movable.
//
// Any process of the user's may cut the file short while it is mapped (a `truncate`, a clean-up
// of the runtime folder). A load or store on the pages it no longer has would raise SIGBUS and
// end the process; instead the mapping's SIGBUS handler makes the file whole again (zeros), and
// the access goes on. `whole` then finds the state gone and writes the default state, as a
// process opening the file would. Every other SIGBUS goes on to the handler before ours.
class StateMapping {
 public:
  static std::expected<StateMapping, std::string> open(const fs::path& path);
  StateMapping(StateMapping&& other) noexcept;
  StateMapping& operator=(StateMapping&& other) noexcept;
  ~StateMapping();

  StateFile& state() const { return *state_; }

  // Whether the state is a valid one: true at once while it is; else the file is made full size
  // again and, under its lock, given the default state unless another process did that first.
  // False only when the file cannot be sized or locked.
  bool whole();

 private:
  StateMapping(StateFile* state, FileDescriptor file);
  void release();
  StateFile* state_ = nullptr;
  FileDescriptor file_;
};

// ---- loading the library (dlopen) ------------------------------------------------------------

inline constexpr std::string_view kLibraryFile = "libvJoyInterface.so";

// A loaded shared library; unloaded when dropped. Movable.
class Library {
 public:
  // Loads by path, following links; a name without "/" goes through the system's search order.
  // The error is the loader's diagnostic ("<name>: cannot open shared object file: ...", "<path>:
  // invalid ELF header"), "cannot open <path>: <errno text>" for a path that does not open, or
  // "<path> is not a regular file" / "<path> belongs to another user" for one refused unread.
  static std::expected<Library, std::string> open(const std::string& path_or_name);
  Library(Library&& other) noexcept;
  Library& operator=(Library&& other) noexcept;
  ~Library();

  // The address of an exported symbol, or the loader's error.
  std::expected<void*, std::string> symbol(const char* name) const;

 private:
  explicit Library(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

// Loads the library by its bare name as Windows would search for a DLL: the executable's own
// folder first, then the system's library search order.
std::expected<Library, std::string> open_by_bare_name(std::string_view file = kLibraryFile);

}  // namespace platform::vjoy
