// The scripts the window hands its page, and when. Every answer, event and channel message is a
// script that calls the page's bridge object (`bridge`, "window.<js_global>"); each does nothing
// while the page has no bridge.
#pragma once

#include "shell/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell::gtk {

std::string event_script(std::string_view bridge, std::string_view event, const json& payload);
// `message` is JSON text already written.
std::string channel_script(std::string_view bridge, std::uint32_t channel, std::string_view message);
// `answer` is {"ok": value} or {"error": value}, for the call the page keys by `id`.
std::string reply_script(std::string_view bridge, const json& id, const json& answer);

// One window's scripts on their way to its page, which gets them in batches, at most one a frame
// (kBatchInterval): a device streams a channel message every millisecond, and WebKit keeps what it
// compiled of every script it ran until the page's next full collection, so a script per message
// grew the web process by tens of MiB a minute. A script that comes after a quiet frame goes at
// once. Statements run in the order they were queued; the page's bridge keeps one failing handler
// from stopping the rest.
//
// A window off screen (hidden in the tray, minimised, covered) draws nothing, so a device's
// stream is not handed to it message by message: each channel keeps only its latest message,
// which the page gets when the window shows again, or before the next reply or event (so a page
// still sees every channel's messages in their order relative to everything else). Replies and
// events go as ever: the page's own timers go on while it is off screen.
//
// Times are in µs of a monotonic clock. A call that returns a wait asks for a batch to be taken
// after that many µs; none is asked for again until it has been taken.
class ScriptQueue {
 public:
  static constexpr std::int64_t kBatchInterval = 16'000;  // µs

  // A channel's message when `channel` is set.
  std::optional<std::int64_t> add(std::string_view script, std::optional<std::uint32_t> channel, bool on_screen,
                                  std::int64_t now);
  // The window came on screen: its channels' latest messages go in the next batch.
  std::optional<std::int64_t> came_on_screen(std::int64_t now);
  // The batch that is due, in order; empty when nothing was queued since the last.
  std::string take(std::int64_t now);
  // The page is gone (the window shows a notice in its place): nothing queued is run.
  void drop();

 private:
  std::optional<std::int64_t> schedule(std::int64_t now);
  void release_held();

  std::string pending_;  // not yet handed to WebKit
  // While the window is off screen, the latest message of each channel, queued after pending_.
  std::vector<std::pair<std::uint32_t, std::string>> held_;
  bool batch_asked_ = false;
  std::int64_t last_batch_ = 0;
};

}  // namespace shell::gtk
