#include "vjoy_controller/vjoy_library.hpp"

#include "platform/paths.hpp"
#include "platform/utf16.hpp"
#include "platform/window.hpp"
#include "shell/log.hpp"

#include <chrono>
#include <system_error>
#include <thread>

namespace vantorel {

namespace {

constexpr std::string_view kDialogClass = "#32770";
constexpr std::size_t kTitleUnits = 127;  // a 128-unit title buffer with its terminating zero

template <class F>
void resolve(const platform::vjoy::Library& library, std::string_view name, VJoyEntry<F>& entry) {
  auto address = library.symbol(std::string(name).c_str());
  if (address)
    entry.fn = reinterpret_cast<F>(*address);
  else
    entry.error = address.error();
}

template <class F>
std::size_t count(const VJoyEntry<F>& entry) {
  return entry ? 1 : 0;
}

// Every entry of the table, in the order of kVJoyEntryPoints.
template <class Api, class Visit>
void for_each_entry(Api& api, Visit&& visit) {
  visit(api.GetvJoyVersion);
  visit(api.vJoyEnabled);
  visit(api.GetvJoyProductString);
  visit(api.GetvJoyManufacturerString);
  visit(api.GetvJoySerialNumberString);
  visit(api.DriverMatch);
  visit(api.RegisterRemovalCB);
  visit(api.vJoyFfbCap);
  visit(api.GetvJoyMaxDevices);
  visit(api.GetNumberExistingVJD);
  visit(api.GetVJDButtonNumber);
  visit(api.GetVJDDiscPovNumber);
  visit(api.GetVJDContPovNumber);
  visit(api.GetVJDAxisExist);
  visit(api.GetVJDAxisMax);
  visit(api.GetVJDAxisMin);
  visit(api.GetVJDStatus);
  visit(api.isVJDExists);
  visit(api.GetOwnerPid);
  visit(api.AcquireVJD);
  visit(api.RelinquishVJD);
  visit(api.UpdateVJD);
  visit(api.ResetVJD);
  visit(api.ResetAll);
  visit(api.ResetButtons);
  visit(api.ResetPovs);
  visit(api.SetAxis);
  visit(api.SetBtn);
  visit(api.SetDiscPov);
  visit(api.SetContPov);
  visit(api.FfbGetEffect);
  visit(api.FfbRegisterGenCB);
  visit(api.FfbStart);
  visit(api.FfbStop);
  visit(api.IsDeviceFfb);
  visit(api.IsDeviceFfbEffect);
}

// The title as a 128-unit UTF-16 buffer holds it; empty when the window has none.
std::string dialog_title(const std::string& title) {
  auto units = platform::utf8_to_utf16(title);
  if (units.size() > kTitleUnits) units.resize(kTitleUnits);
  return platform::utf16_to_utf8(units);
}

// The first of the places that loads: each fixed path that exists, then the bare name.
std::optional<VJoyApi> load_first(std::span<const std::filesystem::path> fixed, const BareLoad& bare) {
  for (const auto& path : fixed) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || ec) continue;  // metadata that cannot be read: not there
    auto library = platform::vjoy::Library::open(path.string());
    if (!library) {
      kVJoyLog.warn("Failed to load vJoy from {}: {}", path.string(), library.error());
      continue;
    }
    kVJoyLog.info("Loaded vJoyInterface from: {}", path.string());
    return vjoy_resolve_api(std::move(*library));
  }
  auto library = bare();
  if (!library) return std::nullopt;
  kVJoyLog.info("Loaded vJoyInterface from system PATH");
  return vjoy_resolve_api(std::move(*library));
}

}  // namespace

std::size_t VJoyApi::resolved_count() const {
  std::size_t n = 0;
  for_each_entry(*this, [&n](const auto& entry) { n += count(entry); });
  return n;
}

VJoyApi vjoy_resolve_api(platform::vjoy::Library library) {
  VJoyApi api{std::move(library)};
  std::size_t index = 0;
  for_each_entry(api, [&](auto& entry) { resolve(api.library, kVJoyEntryPoints[index++], entry); });
  return api;
}

std::vector<std::filesystem::path> vjoy_fixed_paths() {
  static constexpr std::string_view kFolders[] = {
      "C:\\Program Files\\vJoy\\x64",
      "C:\\Program Files\\vJoy\\x86",
      "C:\\Program Files (x86)\\vJoy\\x64",
      "C:\\Program Files (x86)\\vJoy\\x86",
  };
  const auto file = platform::paths::linux_library_name("vJoyInterface.dll");
  std::vector<std::filesystem::path> out;
  for (auto folder : kFolders)
    if (auto mapped = platform::paths::from_windows(folder)) out.push_back(*mapped / file);
  return out;
}

std::atomic<bool>& vjoy_watcher_running() {
  static std::atomic<bool> running{false};
  return running;
}

void vjoy_dialog_watcher() {
  using namespace std::chrono_literals;
  while (vjoy_watcher_running().load()) {
    for (const auto& window : platform::window::top_level_windows(kDialogClass)) {
      auto title = dialog_title(window.title);
      if (title.empty()) continue;
      if (title.find("vJoy") == std::string::npos) continue;
      kVJoyLog.info("Auto-closing vJoy dialog: {}", title);
      platform::window::send_command(window.handle, platform::window::kIdOk, 0);
    }
    std::this_thread::sleep_for(50ms);
  }
}

std::optional<VJoyApi> vjoy_load_library(std::span<const std::filesystem::path> fixed, const BareLoad& bare) {
  using namespace std::chrono_literals;
  // The watcher answers a dialog that the library raises while it loads, which would otherwise
  // hold the load up until someone confirmed it. A system without windows (a Linux desktop) can
  // raise none: there the load neither starts the watcher nor waits the 210 ms for it.
  if (!platform::window::has_windows()) return load_first(fixed, bare);

  vjoy_watcher_running().exchange(true);
  try {
    std::thread(vjoy_dialog_watcher).detach();  // ends on its own once the flag is cleared
  } catch (const std::system_error& e) {
    kVJoyLog.warn("Could not start the vJoy dialog watcher: {}", e.what());
  }
  std::this_thread::sleep_for(10ms);  // the watcher's first pass comes before the first attempt
  auto api = load_first(fixed, bare);
  std::this_thread::sleep_for(200ms);  // a dialog raised as the load ends is still confirmed
  vjoy_watcher_running().exchange(false);
  return api;
}

std::optional<VJoyApi> vjoy_load_library() {
  auto fixed = vjoy_fixed_paths();
  return vjoy_load_library(fixed, [] { return platform::vjoy::open_by_bare_name(); });
}

const VJoyApi* vjoy_library() {
  // Never freed: the library stays loaded until the process ends, also while other threads
  // (a polling task) may still call into it during exit.
  static const VJoyApi* const table = [] {
    auto loaded = vjoy_load_library();
    return loaded ? new VJoyApi(std::move(*loaded)) : nullptr;
  }();
  return table;
}

}  // namespace vantorel
