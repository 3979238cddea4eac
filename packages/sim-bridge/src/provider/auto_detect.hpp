// Which simulators run on this machine, and whether each one's shared memory is there yet.
#pragma once

#include "sim_bridge/types.hpp"

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sim_bridge {

// "tasklist" normally answers within a second; one that hangs must not hold the callers'
// locks for ever, so past this it is ended and counts as having listed nothing.
inline constexpr std::chrono::milliseconds kTasklistTimeLimit{5000};

// Strips every leading and every trailing double quote; quotes inside stay.
std::string trim_double_quotes(std::string_view text);

// The distinct process names of "tasklist /FO CSV /NH" output: each line's first field,
// unquoted and in lower case.
std::set<std::string> parse_process_list(std::string_view output);

// Whether a process name (lower case) is Le Mans Ultimate's: lmu.exe, lmu64.exe,
// lemansultimate.exe, or "le mans ultimate...exe".
bool is_lmu_image_name(std::string_view lower_case_name);

// What a probe of a named file mapping ("Local\X" or a bare name) found: a page we can read,
// none (not yet), or one of another user's, which is never read.
enum class PageProbe { available, missing, another_users };
using MappingProbe = std::function<PageProbe(std::string_view name)>;
PageProbe probe_mapping(std::string_view name);

// The simulators found in `processes`, in detection order, each probed through `probe`.
std::vector<SimDetection> detect_sims(const std::set<std::string>& processes, const MappingProbe& probe);

// Lists the running processes and probes the shared memory; never fails.
std::vector<SimDetection> auto_detect_sims();

// Whether a process of the simulator is in the process list. A list that cannot be read, and a
// simulator detection knows no process of, count as running: only a list without it says no.
bool sim_process_running(SimulatorKind simulator);

}  // namespace sim_bridge
