/*
 * Answers from two clocks, the last sign of life and the last look, before it spends anything on a
 * check.
 */
#include "adapters/quit_watch.hpp"

#include "provider/auto_detect.hpp"

namespace sim_bridge {

QuitWatch::QuitWatch(SimulatorKind simulator, Clock::duration quiet, Clock::time_point now)
    : simulator_(simulator), quiet_(quiet), last_alive_(now) {}

std::optional<std::string_view> QuitWatch::quit(const std::function<bool()>& published, Clock::time_point now) {
  if (now - last_alive_ < quiet_) return std::nullopt;
  if (last_look_ && now - *last_look_ < quiet_) return std::nullopt;
  last_look_ = now;
  // The page check comes first, so the process list is searched only while the pages are still
  // published.
  if (!published()) return "its shared memory is gone";
  if (!sim_process_running(simulator_)) return "its process is no longer running";
  return std::nullopt;
}

}  // namespace sim_bridge
