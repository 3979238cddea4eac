// One WebSocket client of the loopback host: its first message names it, then it carries channel
// messages and events out, in order, and listen requests in.
#pragma once

#include "loopback/messages.hpp"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <deque>
#include <memory>
#include <string>
#include <string_view>

namespace shell::loopback {

class Host;

// A client's memory is bounded: what waits to be sent, and the event names it listens to. A client
// that stops reading, or listens without end, is cut off rather than grow the program.
inline constexpr std::size_t kMaxQueuedBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxListenedEvents = 1024;
inline constexpr std::size_t kMaxEventNameBytes = 256;

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket socket, Host& host, std::string id) : ws_(std::move(socket)), host_(host), id_(std::move(id)) {}
  void start(Request req);
  // Queues a text frame; must run on the loop's thread.
  void send(std::string text);
  const std::string& id() const { return id_; }
  // Ends the connection at once (its read then ends and the client is removed); loop thread only.
  void cut(std::string_view why);

 private:
  void read();
  void write_next();

  beast::websocket::stream<beast::tcp_stream> ws_;
  Host& host_;
  std::string id_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  bool cut_ = false;
  Request upgrade_;  // kept until the handshake completes
};

}  // namespace shell::loopback
