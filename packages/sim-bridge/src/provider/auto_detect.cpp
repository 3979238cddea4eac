#include "provider/auto_detect.hpp"

#include "platform/process.hpp"
#include "platform/shm.hpp"
#include "shell/log.hpp"
#include "shell/utf8.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <optional>
#include <utility>

namespace sim_bridge {

namespace {

constexpr shell::log::Target kAutoDetectLog{"sim_bridge::provider::auto_detect"};

constexpr std::array<std::string_view, 3> kLmuImageNames{"lmu.exe", "lmu64.exe", "lemansultimate.exe"};

struct KnownSim {
  SimulatorKind simulator;
  std::vector<std::string_view> names;  // lower case
  std::string_view reported;
  std::optional<std::string_view> mapping;
};

// Detection order. Le Mans Ultimate is matched by its own rule (is_lmu_image_name) and reports
// one of the listed processes instead of a fixed name.
const std::array<KnownSim, 7>& known_sims() {
  static const std::array<KnownSim, 7> sims{{
      {SimulatorKind::IRacing,
       {"iracingsim64dx11.exe", "iracingsim64dx12.exe", "iracingsim.exe"},
       "iRacingSim64DX11.exe",
       "Local\\IRSDKMemMapFileName"},
      {SimulatorKind::AssettoCorsa, {"acs.exe", "assettocorsa.exe"}, "acs.exe", "Local\\acpmf_physics"},
      {SimulatorKind::Acc, {"ac2-win64-shipping.exe", "acc.exe"}, "AC2-Win64-Shipping.exe", "Local\\acpmf_physics"},
      {SimulatorKind::RFactor2, {"rfactor2.exe"}, "rFactor2.exe", "$rFactor2SMMP_Telemetry$"},
      {SimulatorKind::LeMansUltimate, {kLmuImageNames.begin(), kLmuImageNames.end()}, "", "LMU_Data"},
      {SimulatorKind::Automobilista2, {"ams2avx.exe", "ams2.exe"}, "AMS2AVX.exe", "$pcars2$"},
      {SimulatorKind::RaceRoom, {"rrre64.exe", "rrre.exe"}, "RRRE64.exe", std::nullopt},
  }};
  return sims;
}

// Detection runs about once a second while the page shows the simulators; the line says it once
// a minute, and at debug level in between.
void log_page_of_another_user(SimulatorKind simulator, std::string_view mapping) {
  static shell::log::Throttle throttle{std::chrono::minutes(1)};
  const auto path = platform::shm::path_for(mapping);
  kAutoDetectLog.log(throttle.level(shell::log::Level::warn),
                     "{} is running, but its shared memory {} belongs to another user of this computer and is not read",
                     display_name(simulator), path ? path->string() : std::string(mapping));
}

// Detection runs about once a second: what it found of Le Mans Ultimate is said at info once per
// change (another process, its page appearing or going), at debug in between.
void log_lmu_detection(const SimDetection& d) {
  static std::mutex mutex;
  static std::optional<std::pair<std::string, bool>> last;
  shell::log::Level level = shell::log::Level::debug;
  {
    std::lock_guard lock(mutex);
    std::pair now{d.process, d.api_available};
    if (last != now) {
      last = std::move(now);
      level = shell::log::Level::info;
    }
  }
  kAutoDetectLog.log(level, "LMU process detected as '{}' (api_available={}). {}", d.process, d.api_available,
                     d.api_available ? "Native shared memory ready"
                                     : "LMU_Data shared memory not yet available \u2014 game may still be loading");
}

std::string lmu_reported(const std::set<std::string>& processes) {
  for (const auto& p : processes)
    if (p.find("le mans") != std::string::npos || p.find("lmu") != std::string::npos) return p;
  return {};
}

// Process names compare as Windows compares image names: ASCII letters in either case.
void lower_ascii(std::string& name) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c); });
}

// Whether one of the simulator's processes is among `processes`.
bool runs_in(const KnownSim& sim, const std::set<std::string>& processes) {
  if (sim.simulator == SimulatorKind::LeMansUltimate)
    return std::any_of(processes.begin(), processes.end(), [](const std::string& p) { return is_lmu_image_name(p); });
  return std::any_of(sim.names.begin(), sim.names.end(),
                     [&](std::string_view n) { return processes.contains(std::string(n)); });
}

// The running processes' names, straight from the process list rather than through the text
// "tasklist" prints for it: the list is asked for every second. Nothing when it cannot be read.
std::optional<std::set<std::string>> process_list() {
  auto names = platform::process::process_names();
  if (!names) return std::nullopt;
  std::set<std::string> out;
  for (auto& name : *names) {
    // Names end up in replies as text, so invalid bytes become U+FFFD here.
    if (!shell::valid_utf8(name)) name = shell::utf8_lossy(name);
    lower_ascii(name);
    out.insert(std::move(name));
  }
  return out;
}

std::set<std::string> running_processes() { return process_list().value_or(std::set<std::string>{}); }

}  // namespace

bool is_lmu_image_name(std::string_view name) {
  if (std::find(kLmuImageNames.begin(), kLmuImageNames.end(), name) != kLmuImageNames.end()) return true;
  return name.starts_with("le mans ultimate") && name.ends_with(".exe");
}

std::string trim_double_quotes(std::string_view text) {
  auto first = text.find_first_not_of('"');
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of('"');
  return std::string(text.substr(first, last - first + 1));
}

std::set<std::string> parse_process_list(std::string_view output) {
  std::set<std::string> names;
  while (!output.empty()) {
    auto end = output.find('\n');
    auto line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string name = trim_double_quotes(line.substr(0, line.find(',')));
    lower_ascii(name);
    if (!name.empty()) names.insert(std::move(name));
  }
  return names;
}

std::vector<SimDetection> detect_sims(const std::set<std::string>& processes, const MappingProbe& probe) {
  std::vector<SimDetection> found;
  if (processes.empty()) {
    kAutoDetectLog.debug("No sim processes found. Scanned {} running processes.", 0);
    return found;
  }
  for (const auto& sim : known_sims()) {
    if (!runs_in(sim, processes)) continue;
    const PageProbe page = sim.mapping ? probe(*sim.mapping) : PageProbe::missing;
    SimDetection d{sim.simulator, std::string(sim.reported), page == PageProbe::available,
                   page == PageProbe::another_users};
    if (d.page_of_another_user) log_page_of_another_user(sim.simulator, *sim.mapping);
    if (sim.simulator == SimulatorKind::LeMansUltimate) {
      d.process = lmu_reported(processes);
      log_lmu_detection(d);
    }
    found.push_back(std::move(d));
  }
  if (found.empty()) kAutoDetectLog.debug("No sim processes found. Scanned {} running processes.", processes.size());
  return found;
}

std::vector<SimDetection> auto_detect_sims() { return detect_sims(running_processes(), probe_mapping); }

bool sim_process_running(SimulatorKind simulator) {
  const auto processes = process_list();
  if (!processes) return true;
  for (const auto& sim : known_sims())
    if (sim.simulator == simulator) return runs_in(sim, *processes);
  return true;
}

}  // namespace sim_bridge
