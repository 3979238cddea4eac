// libvJoyInterface.so: vJoy's 36 published entry points over the shared state file, with the
// acquired devices mirrored to uinput joysticks when that backend is chosen.
//
// A device's joystick is made when this process first acquires it and lives until the process
// ends: relinquishing and acquiring again change who drives it, so a game that holds it keeps its
// controller. SetAxis and SetBtn gather their changes; UpdateVJD without a position ends the
// writes of one pass, which games then read as one evdev frame.
//
// Booleans are 32-bit integers (non-zero: true), LONG is 32-bit, as the program calls them.
#include "uinput_joystick.hpp"

#include "platform/vjoy.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

#define VJOY_EXPORT extern "C" __attribute__((visibility("default")))

namespace platform::vjoy {
namespace {

using Bool = std::int32_t;

enum class Backend { none, memory, uinput };

Backend choose_backend() {
  const char* chosen = std::getenv("VANTOREL_VJOY_BACKEND");
  std::string_view name = chosen ? chosen : "";
  if (name == "memory") return Backend::memory;
  if (name == "uinput") return Backend::uinput;
  return ::access("/dev/uinput", W_OK) == 0 ? Backend::uinput : Backend::none;
}

// A device's owner: its pid and when it started (0: not known).
struct Owner {
  std::int32_t pid = 0;
  std::uint64_t started = 0;
};

// When process `pid` started (clock ticks after boot), and whether it has ended: a zombie that
// its parent has not reaped yet is still there for kill(2). Nothing when /proc does not show it.
struct ProcessStart {
  std::uint64_t started = 0;
  bool ended = false;
};

std::optional<ProcessStart> process_start(std::int32_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[1024];
  const ssize_t length = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (length <= 0) return std::nullopt;
  text[length] = '\0';
  // "pid (name) state ppid ...": the name may hold spaces and parentheses, so the fields start
  // after the last ')'. The start is field 22, the 20th after the name.
  const char* at = std::strrchr(text, ')');
  if (!at || at[1] != ' ' || at[2] == '\0') return std::nullopt;
  ProcessStart process;
  process.ended = at[2] == 'Z' || at[2] == 'X';
  at += 2;
  for (int field = 3; field < 22; ++field) {
    at = std::strchr(at, ' ');
    if (!at) return std::nullopt;
    ++at;
  }
  process.started = std::strtoull(at, nullptr, 10);
  return process;
}

// Whether the owner named in a slot still runs. A process of another user answers kill(2) with
// EPERM: it runs. Its pid, once it ended, may have gone to another process, which then did not
// start when the owner did.
bool owner_alive(Owner owner) {
  if (owner.pid <= 0 || (::kill(owner.pid, 0) != 0 && errno == ESRCH)) return false;
  const auto process = process_start(owner.pid);
  if (!process) return true;  // /proc hides it (hidepid): kill(2)'s word stands
  return !process->ended && (owner.started == 0 || owner.started == process->started);
}

// Process-wide state of the library, set up on the first call of any entry point.
struct Runtime {
  Backend backend = Backend::none;
  std::optional<StateMapping> mapping;                // absent without a backend or when the file cannot be used
  Owner self;                                         // this process; cached: the output path runs often
  std::mutex joystick_mutex;                          // guards the creation of joysticks and their resets
  std::array<UinputJoystick, kMaxDevices> joysticks;  // made on first acquire, kept until exit
  std::atomic<std::uint32_t> acquired{0};             // bit (id - 1): acquired here and not relinquished
  void (*removal_callback)(Bool, Bool, void*) = nullptr;
  void* removal_data = nullptr;

  Runtime() : backend(choose_backend()) {
    self.pid = static_cast<std::int32_t>(::getpid());
    if (auto process = process_start(self.pid)) self.started = process->started;
    if (backend == Backend::none) return;
    const auto path = state_path();
    if (auto opened = path ? StateMapping::open(*path) : std::unexpected(path.error()))
      mapping.emplace(std::move(*opened));
    if (mapping) release_abandoned();
  }

  void release_abandoned();
};

Runtime& runtime() {
  static Runtime instance;
  return instance;
}

template <class T>
std::atomic_ref<T> shared(T& field) {
  return std::atomic_ref<T>(field);
}

std::uint32_t device_bit(std::uint32_t id) { return 1u << (id - 1); }

bool driver_enabled(Runtime& rt) {
  return rt.mapping && rt.mapping->whole() &&
         shared(rt.mapping->state().driver_enabled).load(std::memory_order_relaxed) != 0;
}

// The slot of a configured device, or null.
DeviceSlot* slot_of(Runtime& rt, std::uint32_t id) {
  if (!driver_enabled(rt) || id < 1 || id > kMaxDevices) return nullptr;
  DeviceSlot& slot = rt.mapping->state().devices[id - 1];
  return shared(slot.configured).load(std::memory_order_relaxed) ? &slot : nullptr;
}

// The slot's owner, its pid and start read as one: a pid that changed meanwhile is read again.
Owner owner_of(DeviceSlot& slot) {
  for (;;) {
    const std::int32_t pid = shared(slot.owner_pid).load();
    const std::uint64_t started = shared(slot.owner_started).load();
    if (shared(slot.owner_pid).load() == pid) return {pid, started};
  }
}

// Hands the device from `from` (as read) to `to`, unless another program changed its owner
// since; compare-and-swap, so two programs taking it at once cannot both win.
bool change_owner(DeviceSlot& slot, Owner from, Owner to) {
  if (!shared(slot.owner_started).compare_exchange_strong(from.started, 0)) return false;
  if (!shared(slot.owner_pid).compare_exchange_strong(from.pid, to.pid)) return false;
  if (to.started != 0) shared(slot.owner_started).store(to.started);
  return true;
}

// Frees a device that this process owns.
void release_own(Runtime& rt, DeviceSlot& slot) {
  const Owner owner = owner_of(slot);
  if (owner.pid == rt.self.pid) change_owner(slot, owner, Owner{});
}

// A state written afresh after its file was cut short knows no owners. A device this process
// acquired and never relinquished is its own again, unless another program took it since.
bool reclaim(Runtime& rt, std::uint32_t id, DeviceSlot& slot) {
  if ((rt.acquired.load(std::memory_order_relaxed) & device_bit(id)) == 0) return false;
  return change_owner(slot, Owner{}, rt.self) || shared(slot.owner_pid).load() == rt.self.pid;
}

DeviceStatus status_of(Runtime& rt, std::uint32_t id) {
  if (!driver_enabled(rt) || id < 1 || id > kMaxDevices) return DeviceStatus::unknown;
  DeviceSlot* slot = slot_of(rt, id);
  if (!slot) return DeviceStatus::missing;
  const Owner owner = owner_of(*slot);
  if (owner.pid == 0) return reclaim(rt, id, *slot) ? DeviceStatus::owned : DeviceStatus::free;
  if (owner.pid == rt.self.pid) return DeviceStatus::owned;
  // A program that ended without relinquishing leaves its pid behind: the device is free again.
  return owner_alive(owner) ? DeviceStatus::busy : DeviceStatus::free;
}

// Every button up, every axis where a reset puts it.
void put_at_rest(DeviceSlot& slot) {
  for (std::uint32_t i = 0; i < kAxisCount; ++i) shared(slot.axes[i]).store(reset_axis_value(kFirstAxisUsage + i));
  for (auto& word : slot.buttons) shared(word).store(0);
}

// A program that ended without relinquishing (killed, or crashed) leaves its device's values
// behind in the file: nobody would release them, and the next owner's joystick would start with
// them. A device whose owner is gone starts released: every button up, the axes as a reset
// leaves them, free. It is this program's while it is cleared, so that no program that acquires
// it meanwhile has its first values cleared. (Our own pid in the file can only be a dead
// program's too: this one has not acquired anything yet.)
void Runtime::release_abandoned() {
  for (auto& slot : mapping->state().devices) {
    const Owner owner = owner_of(slot);
    if (owner.pid == 0 || (owner.pid != self.pid && owner_alive(owner))) continue;
    if (!change_owner(slot, owner, self)) continue;  // another program took it meanwhile
    put_at_rest(slot);
    release_own(*this, slot);
  }
}

// The slot of a device this process owns, or null.
DeviceSlot* owned_slot(Runtime& rt, std::uint32_t id) {
  DeviceSlot* slot = slot_of(rt, id);
  if (!slot) return nullptr;
  if (shared(slot->owner_pid).load(std::memory_order_relaxed) == rt.self.pid) return slot;
  return reclaim(rt, id, *slot) ? slot : nullptr;
}

bool axis_exists(const DeviceSlot& slot, std::uint32_t usage) {
  if (usage < kFirstAxisUsage || usage >= kFirstAxisUsage + kAxisCount) return false;
  return (slot.axis_mask >> (usage - kFirstAxisUsage)) & 1u;
}

// The buttons a device has: those configured, and on a joystick only as many as evdev carries.
std::int32_t button_count(const Runtime& rt, DeviceSlot& slot) {
  const std::int32_t configured = shared(slot.button_count).load();
  if (rt.backend != Backend::uinput) return configured;
  return std::min<std::int32_t>(configured, static_cast<std::int32_t>(kUinputButtons));
}

bool button_exists(const Runtime& rt, DeviceSlot& slot, std::uint32_t button) {
  return button >= 1 && button <= kMaxButtons && static_cast<std::int32_t>(button) <= button_count(rt, slot);
}

// Puts the device's values at rest and tells its joystick, as one frame.
void reset_slot(Runtime& rt, std::uint32_t id, DeviceSlot& slot) {
  put_at_rest(slot);
  shared(slot.resets).fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(rt.joystick_mutex);
  rt.joysticks[id - 1].assign(slot);
  rt.joysticks[id - 1].flush();
}

const char16_t kProduct[] = u"vJoy - Virtual Joystick";
const char16_t kManufacturer[] = u"Vantorel";
const char16_t kSerial[] = u"2.1.9";
constexpr std::int16_t kVersion = 0x0219;

}  // namespace
}  // namespace platform::vjoy

using namespace platform::vjoy;

// ---- general driver information ----------------------------------------------------------------

VJOY_EXPORT std::int16_t GetvJoyVersion() { return driver_enabled(runtime()) ? kVersion : 0; }
VJOY_EXPORT Bool vJoyEnabled() { return driver_enabled(runtime()) ? 1 : 0; }
VJOY_EXPORT const void* GetvJoyProductString() { return driver_enabled(runtime()) ? kProduct : nullptr; }
VJOY_EXPORT const void* GetvJoyManufacturerString() { return driver_enabled(runtime()) ? kManufacturer : nullptr; }
VJOY_EXPORT const void* GetvJoySerialNumberString() { return driver_enabled(runtime()) ? kSerial : nullptr; }

VJOY_EXPORT Bool DriverMatch(std::uint16_t* dll_version, std::uint16_t* driver_version) {
  bool enabled = driver_enabled(runtime());
  if (dll_version) *dll_version = kVersion;
  if (driver_version) *driver_version = enabled ? kVersion : 0;
  return enabled ? 1 : 0;
}

// Devices never disappear under a running program here, so the callback is kept and not called.
VJOY_EXPORT void RegisterRemovalCB(void (*callback)(Bool, Bool, void*), void* data) {
  auto& rt = runtime();
  rt.removal_callback = callback;
  rt.removal_data = data;
}

VJOY_EXPORT Bool vJoyFfbCap(Bool* supported) {
  if (supported) *supported = 0;  // no force feedback
  return driver_enabled(runtime()) ? 1 : 0;
}

VJOY_EXPORT Bool GetvJoyMaxDevices(std::int32_t* count) {
  if (!count || !driver_enabled(runtime())) return 0;
  *count = kMaxDevices;
  return 1;
}

VJOY_EXPORT Bool GetNumberExistingVJD(std::int32_t* count) {
  auto& rt = runtime();
  if (!count || !driver_enabled(rt)) return 0;
  std::int32_t n = 0;
  for (std::uint32_t id = 1; id <= kMaxDevices; ++id) n += slot_of(rt, id) ? 1 : 0;
  *count = n;
  return 1;
}

// ---- device information ------------------------------------------------------------------------

VJOY_EXPORT std::int32_t GetVJDButtonNumber(std::uint32_t id) {
  auto& rt = runtime();
  DeviceSlot* slot = slot_of(rt, id);
  return slot ? button_count(rt, *slot) : 0;
}

VJOY_EXPORT std::int32_t GetVJDDiscPovNumber(std::uint32_t) { return 0; }
VJOY_EXPORT std::int32_t GetVJDContPovNumber(std::uint32_t) { return 0; }

VJOY_EXPORT Bool GetVJDAxisExist(std::uint32_t id, std::uint32_t usage) {
  DeviceSlot* slot = slot_of(runtime(), id);
  return slot && axis_exists(*slot, usage) ? 1 : 0;
}

VJOY_EXPORT Bool GetVJDAxisMax(std::uint32_t id, std::uint32_t usage, std::int32_t* max) {
  DeviceSlot* slot = slot_of(runtime(), id);
  if (!slot || !max || !axis_exists(*slot, usage)) return 0;
  *max = 32768;
  return 1;
}

VJOY_EXPORT Bool GetVJDAxisMin(std::uint32_t id, std::uint32_t usage, std::int32_t* min) {
  DeviceSlot* slot = slot_of(runtime(), id);
  if (!slot || !min || !axis_exists(*slot, usage)) return 0;
  *min = 0;
  return 1;
}

VJOY_EXPORT std::int32_t GetVJDStatus(std::uint32_t id) { return static_cast<std::int32_t>(status_of(runtime(), id)); }

VJOY_EXPORT Bool isVJDExists(std::uint32_t id) { return slot_of(runtime(), id) ? 1 : 0; }

VJOY_EXPORT std::int32_t GetOwnerPid(std::uint32_t id) {
  auto& rt = runtime();
  DeviceSlot* slot = slot_of(rt, id);
  if (!slot) return -static_cast<std::int32_t>(DeviceStatus::missing);
  const Owner owner = owner_of(*slot);
  return owner.pid == rt.self.pid || owner_alive(owner) ? owner.pid : 0;
}

// ---- ownership -----------------------------------------------------------------------------------

VJOY_EXPORT Bool AcquireVJD(std::uint32_t id) {
  auto& rt = runtime();
  DeviceSlot* slot = slot_of(rt, id);
  if (!slot) return 0;
  const Owner owner = owner_of(*slot);
  if (owner.pid == rt.self.pid) return 1;
  // Free, or its owner ended since this program started.
  if (owner.pid != 0 && owner_alive(owner)) return 0;
  if (!change_owner(*slot, owner, rt.self)) return 0;
  // A new owner starts released: what the state holds belongs to an earlier owner, perhaps one
  // that crashed with a button down.
  put_at_rest(*slot);
  if (rt.backend != Backend::uinput) {
    rt.acquired.fetch_or(device_bit(id));
    return 1;
  }
  std::lock_guard lock(rt.joystick_mutex);
  UinputJoystick& stick = rt.joysticks[id - 1];
  if (!stick.open()) {
    auto joystick = UinputJoystick::create(id, *slot);
    if (!joystick) {
      release_own(rt, *slot);
      return 0;
    }
    stick = std::move(*joystick);
  }
  stick.assign(*slot);
  stick.flush();
  rt.acquired.fetch_or(device_bit(id));
  return 1;
}

// The joystick stays, with the values it was last given, for the next owner to drive.
VJOY_EXPORT void RelinquishVJD(std::uint32_t id) {
  auto& rt = runtime();
  DeviceSlot* slot = owned_slot(rt, id);
  if (!slot) return;
  {
    std::lock_guard lock(rt.joystick_mutex);
    rt.joysticks[id - 1].flush();
  }
  rt.acquired.fetch_and(~device_bit(id));
  release_own(rt, *slot);
}

// Without a position: the writes since the last call are one pass, sent to the joystick as one
// frame. A whole position uses a record layout of vJoy's that this program never sends.
VJOY_EXPORT Bool UpdateVJD(std::uint32_t id, void* position) {
  auto& rt = runtime();
  if (position || !owned_slot(rt, id)) return 0;
  // Only the owner writes, and it never relinquishes while it writes (the program serialises
  // both under its controller lock), so the joystick needs no lock on this path.
  if (rt.backend == Backend::uinput) rt.joysticks[id - 1].flush();
  return 1;
}

// ---- reset ---------------------------------------------------------------------------------------

VJOY_EXPORT Bool ResetVJD(std::uint32_t id) {
  auto& rt = runtime();
  DeviceSlot* slot = owned_slot(rt, id);
  if (!slot) return 0;
  reset_slot(rt, id, *slot);
  return 1;
}

VJOY_EXPORT void ResetAll() {
  auto& rt = runtime();
  for (std::uint32_t id = 1; id <= kMaxDevices; ++id)
    if (DeviceSlot* slot = owned_slot(rt, id)) reset_slot(rt, id, *slot);
}

VJOY_EXPORT Bool ResetButtons(std::uint32_t id) {
  auto& rt = runtime();
  DeviceSlot* slot = owned_slot(rt, id);
  if (!slot) return 0;
  for (auto& word : slot->buttons) shared(word).store(0);
  std::lock_guard lock(rt.joystick_mutex);
  rt.joysticks[id - 1].assign(*slot);
  rt.joysticks[id - 1].flush();
  return 1;
}

VJOY_EXPORT Bool ResetPovs(std::uint32_t id) { return owned_slot(runtime(), id) ? 1 : 0; }  // no POVs

// ---- writing -------------------------------------------------------------------------------------

VJOY_EXPORT Bool SetAxis(std::int32_t value, std::uint32_t id, std::uint32_t usage) {
  auto& rt = runtime();
  DeviceSlot* slot = owned_slot(rt, id);
  if (!slot || !axis_exists(*slot, usage)) return 0;
  std::uint32_t index = usage - kFirstAxisUsage;
  shared(slot->axes[index]).store(value, std::memory_order_relaxed);
  shared(slot->axis_writes[index]).fetch_add(1, std::memory_order_relaxed);
  // Gathered for the pass's frame; see UpdateVJD.
  if (rt.backend == Backend::uinput) rt.joysticks[id - 1].axis(usage, value);
  return 1;
}

VJOY_EXPORT Bool SetBtn(Bool value, std::uint32_t id, std::uint8_t button) {
  auto& rt = runtime();
  DeviceSlot* slot = owned_slot(rt, id);
  if (!slot || !button_exists(rt, *slot, button)) return 0;
  std::uint32_t bit = 1u << ((button - 1u) % 32);
  auto word = shared(slot->buttons[(button - 1u) / 32]);
  if (value)
    word.fetch_or(bit, std::memory_order_relaxed);
  else
    word.fetch_and(~bit, std::memory_order_relaxed);
  shared(slot->button_writes).fetch_add(1, std::memory_order_relaxed);
  if (rt.backend == Backend::uinput) rt.joysticks[id - 1].button(button, value != 0);
  return 1;
}

VJOY_EXPORT Bool SetDiscPov(std::int32_t, std::uint32_t, std::uint8_t) { return 0; }   // no POVs
VJOY_EXPORT Bool SetContPov(std::uint32_t, std::uint32_t, std::uint8_t) { return 0; }  // no POVs

// ---- force feedback: not offered -----------------------------------------------------------------

VJOY_EXPORT Bool FfbGetEffect() { return 0; }
VJOY_EXPORT void FfbRegisterGenCB(void (*)(void*, void*), void*) {}
VJOY_EXPORT Bool FfbStart(std::uint32_t) { return 0; }
VJOY_EXPORT void FfbStop(std::uint32_t) {}
VJOY_EXPORT Bool IsDeviceFfb(std::uint32_t) { return 0; }
VJOY_EXPORT Bool IsDeviceFfbEffect(std::uint32_t, std::uint32_t) { return 0; }
