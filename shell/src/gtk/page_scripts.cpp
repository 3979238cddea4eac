/*
 * Writes the bridge calls as script text and queues them for one window. A script joins pending_
 * directly, or waits in held_ when it is a channel message for a window off screen. schedule asks
 * the caller for one batch at a time, and take hands that batch over and allows the next request.
 */
#include "gtk/page_scripts.hpp"

#include <algorithm>

namespace shell::gtk {

// Event "tick" with payload 1 on bridge "window.x" gives: window.x && window.x.event("tick",1);
std::string event_script(std::string_view bridge, std::string_view event, const json& payload) {
  std::string script(bridge);
  script.append(" && ").append(bridge).append(".event(").append(to_text(json(event))).append(",");
  return script.append(to_text(payload)).append(");");
}

std::string channel_script(std::string_view bridge, std::uint32_t channel, std::string_view message) {
  std::string script(bridge);
  script.append(" && ").append(bridge).append(".channel(").append(std::to_string(channel)).append(",");
  return script.append(message).append(");");
}

std::string reply_script(std::string_view bridge, const json& id, const json& answer) {
  std::string script(bridge);
  script.append(" && ").append(bridge).append(".reply(").append(to_text(id)).append(",");
  return script.append(to_text(answer)).append(");");
}

std::optional<std::int64_t> ScriptQueue::add(std::string_view script, std::optional<std::uint32_t> channel,
                                             bool on_screen, std::int64_t now) {
  if (channel && !on_screen) {
    auto same = std::ranges::find(held_, *channel, &std::pair<std::uint32_t, std::string>::first);
    if (same != held_.end())
      same->second = script;
    else
      held_.emplace_back(*channel, script);
    return std::nullopt;
  }
  // What is held is older than this script, so it must enter the batch first to keep the order.
  release_held();
  pending_.append(script);
  return schedule(now);
}

std::optional<std::int64_t> ScriptQueue::came_on_screen(std::int64_t now) {
  if (held_.empty()) return std::nullopt;
  release_held();
  return schedule(now);
}

std::string ScriptQueue::take(std::int64_t now) {
  // Each wait returned by add or came_on_screen must end in a take: until the flag is cleared
  // here, no further batch is asked for.
  batch_asked_ = false;
  last_batch_ = now;
  return std::exchange(pending_, {});
}

void ScriptQueue::drop() {
  // batch_asked_ stays set, since a batch already asked for is still to be taken.
  pending_.clear();
  held_.clear();
}

std::optional<std::int64_t> ScriptQueue::schedule(std::int64_t now) {
  if (batch_asked_) return std::nullopt;
  batch_asked_ = true;
  // With the last batch at 100000 µs, a script at 104000 waits 12000; one at 120000 would give
  // -4000, which becomes 0.
  return std::max<std::int64_t>(0, last_batch_ + kBatchInterval - now);
}

void ScriptQueue::release_held() {
  for (auto& [channel, script] : held_) pending_.append(script);
  held_.clear();
}

}  // namespace shell::gtk
