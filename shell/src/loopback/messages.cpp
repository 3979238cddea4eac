/*
 * Builds JSON answers complete with their length header, which shared carries over unchanged with
 * the rest.
 */
#include "loopback/messages.hpp"

namespace shell::loopback {

Response text_response(const Request& req, http::status status, const json& body) {
  Response res{status, req.version()};
  res.set(http::field::content_type, "application/json");
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req.keep_alive());
  res.body() = to_text(body);
  res.prepare_payload();
  return res;
}

SharedResponse shared(Response&& res) {
  auto owner = std::make_shared<const std::string>(std::move(res.body()));
  SharedResponse out(std::move(res.base()));
  // The view is taken after the move, because moving a short string can relocate its bytes.
  out.body() = {owner, *owner};
  return out;
}

}  // namespace shell::loopback
