// Admission: what the loopback host does with a request, decided from its head alone, so that a
// refusal is answered before any body is read. It depends on nothing but the head and the host's
// facts (its port, its token, the ACL's word on a command), and reads no socket.
#pragma once

#include "loopback/messages.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace shell::loopback {

// What a request head is checked against.
struct Gate {
  std::uint16_t port = 0;
  std::string_view token;
  // The ACL's refusal text for a command called as window "main", if it refuses it.
  std::function<std::optional<std::string>(std::string_view command)> refusal;
};

struct Admission {
  enum class Route { refused, ipc, upgrade, asset };
  Route route = Route::refused;
  // A refusal's status and text (its answer's body, as a JSON string).
  http::status status = http::status::ok;
  std::string text;
};

// Host and Origin must name this host; /ws is the WebSocket, with the token in its query;
// /ipc/<command> takes POST with the bearer token and a command the ACL allows; everything else
// is an asset, read with GET or HEAD.
Admission admit(const Request& head, const Gate& gate);

// Compares without an early exit, so the time taken does not tell how much of a guess matched.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace shell::loopback
