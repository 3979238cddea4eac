/*
 * Sorts a request head into refusal, WebSocket upgrade, command call or asset read. `admit` runs
 * its checks in a fixed order and returns at the first that fails, with a status and text; Host
 * and Origin come before any look at the path. The helpers read header fields as views into the
 * request, and both token checks go through `same_secret`.
 */
#include "loopback/admission.hpp"

#include "loopback/url.hpp"

#include <boost/beast/websocket/rfc6455.hpp>

namespace shell::loopback {
namespace {

// An absent field gives an empty view. The view points into the request, so it must not outlive
// it.
std::string_view field(const Request& req, http::field name) {
  const auto value = req[name];
  return {value.data(), value.size()};
}

bool host_allowed(const Request& req, std::uint16_t port) {
  const auto host = field(req, http::field::host);
  const auto suffix = ":" + std::to_string(port);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

// A page of another origin must not reach the commands (a browser sends Origin on every
// cross-origin request and WebSocket); requests without one come from tools, not pages.
bool origin_allowed(const Request& req, std::uint16_t port) {
  // Presence is tested rather than emptiness, so an empty Origin or "null" is still compared below
  // and refused.
  if (req.find(http::field::origin) == req.end()) return true;
  const auto origin = field(req, http::field::origin);
  const auto suffix = ":" + std::to_string(port);
  return origin == "http://127.0.0.1" + suffix || origin == "http://localhost" + suffix;
}

bool bearer_ok(const Request& req, std::string_view token) {
  const auto auth = field(req, http::field::authorization);
  constexpr std::string_view kBearer = "Bearer ";
  return auth.starts_with(kBearer) && same_secret(auth.substr(kBearer.size()), token);
}

Admission refused(http::status status, std::string text) {
  return {Admission::Route::refused, status, std::move(text)};
}

}  // namespace

bool same_secret(std::string_view a, std::string_view b) {
  // The loop indexes both texts by one length, so the sizes must agree first. Two empty texts
  // count as equal.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

Admission admit(const Request& head, const Gate& gate) {
  if (!host_allowed(head, gate.port)) return refused(http::status::forbidden, "Host not allowed");
  if (!origin_allowed(head, gate.port)) return refused(http::status::forbidden, "Origin not allowed");
  const std::string_view target(head.target().data(), head.target().size());
  const auto path = target_path(target);
  // Tested before the path, so an upgrade elsewhere gets 404, while a plain GET of /ws is treated
  // as an asset.
  if (boost::beast::websocket::is_upgrade(head)) {
    if (path != "/ws") return refused(http::status::not_found, "not found");
    // Browser scripts cannot set an Authorization header on a WebSocket, hence the token in the
    // query.
    if (!same_secret(query_param(target, "token"), gate.token))
      return refused(http::status::unauthorized, "invalid or missing token");
    return {Admission::Route::upgrade};
  }
  if (path.starts_with("/ipc/")) {
    if (head.method() != http::verb::post) return refused(http::status::method_not_allowed, "use POST");
    // The token is checked before the command name, so a caller without it learns nothing about
    // which commands are allowed.
    if (!bearer_ok(head, gate.token)) return refused(http::status::unauthorized, "invalid or missing token");
    auto command = percent_decode(path.substr(5));
    if (!command || command->empty()) return refused(http::status::bad_request, "malformed command name in the URL");
    // The check sees the decoded name. With no `refusal` function set, no command is refused here.
    if (auto refusal = gate.refusal ? gate.refusal(*command) : std::nullopt)
      return refused(http::status::forbidden, std::move(*refusal));
    return {Admission::Route::ipc};
  }
  if (head.method() != http::verb::get && head.method() != http::verb::head)
    return refused(http::status::method_not_allowed, "method not allowed");
  return {Admission::Route::asset};
}

}  // namespace shell::loopback
