// Whether the game behind a connection has quit, asked while its pages are silent.
//
// A game that quits stops writing its pages, but a page can be silent for other reasons too
// (menus, loading, a pause): silence alone ends a connection only after a long limit, if at all.
// Two facts end it at once: the page's file was removed (or replaced by a new run's), or the
// game's process is no longer in the process list. Both are looked at once the pages have been
// silent for a moment, and then at most once per that moment, so a running game costs nothing
// while it writes and one look at the process list a second while it is quiet.
#pragma once

#include "sim_bridge/types.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

namespace sim_bridge {

class QuitWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // `quiet`: how long the pages must be silent before the first look, and the least time
  // between two looks.
  explicit QuitWatch(SimulatorKind simulator, Clock::duration quiet = std::chrono::seconds(1),
                     Clock::time_point now = Clock::now());

  // The pages moved: the game is there.
  void alive(Clock::time_point now = Clock::now()) { last_alive_ = now; }

  // Why the game counts as gone, or nothing. `published` says whether every page of the
  // connection is still published; it is called only when it is time for a look.
  std::optional<std::string_view> quit(const std::function<bool()>& published, Clock::time_point now = Clock::now());

 private:
  SimulatorKind simulator_;
  Clock::duration quiet_;
  Clock::time_point last_alive_;
  std::optional<Clock::time_point> last_look_;
};

}  // namespace sim_bridge
