// One HTTP connection to the loopback host: it reads a request head, has it admitted, reads a
// command's body within its bound, writes the answer and reads the next request on a kept
// connection. A connection that is slow at any step is cut.
#pragma once

#include "loopback/messages.hpp"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <array>
#include <chrono>
#include <memory>
#include <optional>

namespace shell::loopback {

class Host;

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, Host& host) : stream_(std::move(socket)), host_(host) {}

  void start() { read_head(); }

  // Waiting for a request head (the first, or the next on a kept connection), or closing: such a
  // connection may be closed to make room for another.
  bool idle() const { return idle_; }
  void close();

 private:
  void read_head();
  void on_head(beast::error_code ec);
  void read_body();
  void on_body(beast::error_code ec);
  Response too_large() const;
  template <class Body>
  void refuse(http::response<Body> res);
  template <class Body>
  void write(http::response<Body> res);
  void linger();
  void drain();
  void shutdown();

  // A connection that sends no whole request head in this time is cut: a silent connection
  // must not hold a descriptor for long.
  static constexpr auto kHeadTime = std::chrono::seconds(10);
  static constexpr auto kBodyTime = std::chrono::seconds(60);
  static constexpr auto kWriteTime = std::chrono::seconds(60);
  static constexpr auto kLingerTime = std::chrono::seconds(2);

  beast::tcp_stream stream_;
  Host& host_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::array<char, 4096> drain_buffer_;
  bool idle_ = false;
};

}  // namespace shell::loopback
