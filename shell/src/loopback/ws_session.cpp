/*
 * Runs one client's WebSocket through callbacks that each hold a shared_ptr to the session, so it
 * lives while an operation is pending. After the handshake the session joins the host, sends its
 * id as the first message and then reads in a loop, handing each message to the host. Outgoing
 * text passes through a queue with one write in flight at a time.
 */
#include "loopback/ws_session.hpp"

#include "loopback/loopback_host.hpp"

#include <boost/beast/core/buffers_to_string.hpp>

#include <fmt/format.h>

namespace shell::loopback {

namespace websocket = beast::websocket;

void WsSession::start(Request req) {
  upgrade_ = std::move(req);
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws_.read_message_max(64 * 1024);
  ws_.async_accept(upgrade_, [self = shared_from_this()](beast::error_code ec) {
    if (ec) return;
    self->host_.add_client(self);
    self->send(to_text(json{{"client", self->id_}}));
    self->read();
  });
}

void WsSession::read() {
  ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec) {
      self->host_.remove_client(self->id_);
      return;
    }
    auto data = beast::buffers_to_string(self->buffer_.data());
    self->buffer_.consume(self->buffer_.size());
    self->host_.client_message(self->id_, data);
    self->read();
  });
}

void WsSession::send(std::string text) {
  if (cut_) return;
  // The frame being written still counts, as its bytes are subtracted once its write completes.
  if (queued_bytes_ + text.size() > kMaxQueuedBytes)
    return cut(fmt::format("falls behind: more than {} bytes wait to be sent", kMaxQueuedBytes));
  queued_bytes_ += text.size();
  queue_.push_back(std::move(text));
  // A queue of one means no write was pending. Otherwise the pending write's handler goes on to
  // this frame, since Beast allows one async_write at a time.
  if (queue_.size() == 1) write_next();
}

void WsSession::write_next() {
  ws_.text(true);
  ws_.async_write(net::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec) return;
    self->queued_bytes_ -= self->queue_.front().size();
    self->queue_.pop_front();
    if (!self->queue_.empty()) self->write_next();
  });
}

void WsSession::cut(std::string_view why) {
  if (cut_) return;
  cut_ = true;
  kLog.warn("WebSocket client {} {}; closed", id_, why);
  // The pending write and read end with an error; the read's end removes the client. The queue
  // stays until then: the pending write still refers to its first frame.
  beast::get_lowest_layer(ws_).close();
}

}  // namespace shell::loopback
