#include "loopback/http_session.hpp"

#include "loopback/admission.hpp"
#include "loopback/loopback_host.hpp"
#include "loopback/url.hpp"
#include "shell/loopback.hpp"

#include <limits>
#include <string>

namespace shell::loopback {
namespace {

std::string_view target_of(const Request& req) { return {req.target().data(), req.target().size()}; }

// The refusal of an admission, logged by its path only: a WebSocket's query holds the token.
Response refusal(const Request& head, const Admission& admission) {
  kLog.debug("refused {} {}: {} {}", std::string(head.method_string()), log::debug_text(target_path(target_of(head))),
             static_cast<unsigned>(admission.status), admission.text);
  return text_response(head, admission.status, json(admission.text));
}

}  // namespace

void HttpSession::close() {
  beast::error_code ec;
  stream_.socket().close(ec);
}

void HttpSession::read_head() {
  idle_ = true;
  parser_.emplace();
  // The body's bound is applied once the head is admitted: the parser would otherwise refuse
  // an announced length with 413 before the caller's token has been looked at. (A limit of
  // none compares as below every length in this Beast, so the largest value stands for none.)
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  parser_->header_limit(16 * 1024);
  stream_.expires_after(kHeadTime);
  http::async_read_header(stream_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_head(ec); });
}

void HttpSession::on_head(beast::error_code ec) {
  idle_ = false;
  if (ec) return shutdown();
  const Request& head = parser_->get();
  const auto admission = admit(head, host_.gate());
  switch (admission.route) {
    case Admission::Route::refused: return refuse(refusal(head, admission));
    case Admission::Route::upgrade: {
      if (!host_.room_for_client())
        return refuse(text_response(head, http::status::service_unavailable, json("too many WebSocket clients")));
      stream_.expires_never();
      auto req = parser_->release();
      host_.upgrade(std::move(req), stream_.release_socket());
      return;
    }
    case Admission::Route::asset: {
      stream_.expires_never();
      // An asset is answered from its head; a body it announces is not read, so the connection
      // cannot be kept (the body would be taken for the next request).
      const bool body_follows = !parser_->is_done();
      auto res = host_.asset(parser_->release());
      return body_follows ? refuse(std::move(res)) : write(std::move(res));
    }
    case Admission::Route::ipc: return read_body();
  }
}

void HttpSession::read_body() {
  if (auto length = parser_->content_length(); length && *length > kMaxBodyBytes) return refuse(too_large());
  parser_->body_limit(kMaxBodyBytes);  // a chunked body is counted as it arrives
  stream_.expires_after(kBodyTime);
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_body(ec); });
}

void HttpSession::on_body(beast::error_code ec) {
  if (ec == http::error::body_limit) return refuse(too_large());
  if (ec) return shutdown();
  stream_.expires_never();
  host_.handle_ipc(parser_->release(), [self = shared_from_this()](Response res) { self->write(std::move(res)); });
}

Response HttpSession::too_large() const {
  const auto& head = parser_->get();
  kLog.debug("refused {} {}: 413 body too large", std::string(head.method_string()), log::debug_text(target_of(head)));
  return text_response(head, http::status::payload_too_large,
                       json("request body larger than " + std::to_string(kMaxBodyBytes) + " bytes"));
}

// Answers and closes: the rest of the request (its body) stays unread.
template <class Body>
void HttpSession::refuse(http::response<Body> res) {
  res.keep_alive(false);
  write(std::move(res));
}

template <class Body>
void HttpSession::write(http::response<Body> res) {
  auto sp = std::make_shared<http::response<Body>>(std::move(res));
  // A peer that stops reading its answer does not keep the connection for ever.
  stream_.expires_after(kWriteTime);
  http::async_write(stream_, *sp, [self = shared_from_this(), sp](beast::error_code ec, std::size_t) {
    if (ec) return self->shutdown();
    if (sp->need_eof()) return self->linger();
    self->read_head();
  });
}

// After the last answer the peer may still be sending a body that was never read; closing with
// unread data resets the connection, and a reset can drop the answer before the peer reads it.
// So the host ends its side and drops what still arrives, for a short while.
void HttpSession::linger() {
  idle_ = true;
  shutdown();
  stream_.expires_after(kLingerTime);
  drain();
}

void HttpSession::drain() {
  stream_.async_read_some(net::buffer(drain_buffer_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (!ec) self->drain();
  });
}

void HttpSession::shutdown() {
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
}

}  // namespace shell::loopback
