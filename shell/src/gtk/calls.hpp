// The calls a page makes through the window's message handler. A message is one call,
// {"id": <the page's key>, "cmd": name, "args": {...}}, whose answer is {"ok": value} or
// {"error": value}; or several, {"id": key, "calls": [{"cmd": name, "args": {...}}, ...]}, each
// made once the one before it has answered, whose answers go back together as one
// {"ok": [answer, ...]}. The page's timers read several things a tick, one after the other; as one
// message each way, such a tick wakes WebKit's web process once instead of once a call.
#pragma once

#include "shell/app.hpp"

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::gtk {

// The most calls one message may carry in order.
inline constexpr std::size_t kMostCallsInOrder = 16;

struct PageCalls {
  json id;                // the page's key, a string or an integer
  bool in_order = false;  // a list of calls, answered together
  // The calls from `window`, or the error the page is answered with.
  std::expected<std::vector<Invocation>, std::string> calls;
};

// None when the text is not a JSON object with an id: there is no call to answer.
std::optional<PageCalls> read_page_calls(std::string_view text, const std::string& window);

// Reads a message from `window` and makes its calls; `answer` gets the page's key and its answer,
// once, on the thread that answered. A message without an id is logged and dropped.
void answer_page_message(App& app, const std::string& window, std::string_view text,
                         std::function<void(const json& id, json answer)> answer);

}  // namespace shell::gtk
