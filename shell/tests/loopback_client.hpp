// A small blocking client of the loopback host for tests and benchmarks.
#pragma once

#include "shell/app.hpp"
#include "shell/loopback.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace shell::testing {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

struct HttpResult {
  int status = 0;
  std::string body;
  http::fields headers;
  json value() const { return json::parse(body); }
  // A header's value; empty when it was not sent.
  std::string header(http::field name) const { return std::string(headers[name]); }
};

class HttpClient {
 public:
  explicit HttpClient(std::uint16_t port) : port_(port), stream_(ioc_) { connect(); }

  HttpResult request(http::verb verb, const std::string& target, const std::string& body,
                     std::vector<std::pair<std::string, std::string>> headers, bool default_host = true) {
    http::request<http::string_body> req{verb, target, 11};
    if (default_host) req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    for (auto& [k, v] : headers) req.set(k, v);
    if (!body.empty() && req[http::field::content_type].empty()) req.set(http::field::content_type, "application/json");
    req.body() = body;
    req.prepare_payload();
    beast::error_code ec;
    http::write(stream_, req, ec);
    if (ec) return reconnect_and_fail();
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    // The answer to a HEAD announces a body that does not follow.
    parser.skip(verb == http::verb::head);
    http::read(stream_, buffer, parser, ec);
    if (ec) return reconnect_and_fail();
    auto res = parser.release();
    if (res.need_eof()) connect();
    return {static_cast<int>(res.result_int()), res.body(), res.base()};
  }

  // Writes `raw` as it is (a request head, say) and reads one response; status 0 when none
  // comes within `limit` (a bound for tests whose fault is a host that never answers).
  HttpResult raw(const std::string& raw, std::chrono::seconds limit = std::chrono::seconds(60)) {
    beast::error_code ec;
    net::write(stream_.socket(), net::buffer(raw), ec);
    if (ec) return reconnect_and_fail();
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    stream_.expires_after(limit);
    http::async_read(stream_, buffer, res, [&ec](beast::error_code e, std::size_t) { ec = e; });
    ioc_.restart();
    ioc_.run();
    stream_.expires_never();
    if (ec) return reconnect_and_fail();
    connect();
    return {static_cast<int>(res.result_int()), res.body()};
  }

  HttpResult ipc(const std::string& command, const std::string& body, const std::string& token,
                 std::vector<std::pair<std::string, std::string>> headers = {}) {
    std::string encoded;
    for (unsigned char c : command) {
      if (std::isalnum(c) || c == '_' || c == '-')
        encoded += static_cast<char>(c);
      else
        encoded += fmt::format("%{:02X}", c);
    }
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    return request(http::verb::post, "/ipc/" + encoded, body, std::move(headers));
  }

 private:
  HttpResult reconnect_and_fail() {
    connect();
    return {0, ""};
  }
  void connect() {
    beast::error_code ec;
    stream_.socket().close(ec);
    stream_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
    stream_.socket().set_option(tcp::no_delay(true), ec);
  }

  std::uint16_t port_;
  net::io_context ioc_;
  beast::tcp_stream stream_;
};

class WsClient {
 public:
  WsClient(std::uint16_t port, const std::string& token, const std::string& origin = "") : ws_(ioc_) {
    tcp::resolver resolver(ioc_);
    net::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
    ws_.set_option(beast::websocket::stream_base::decorator([origin](beast::websocket::request_type& req) {
      if (!origin.empty()) req.set(http::field::origin, origin);
    }));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/ws?token=" + token);
    client_id = next()["client"].get<std::string>();
  }

  json next() {
    beast::flat_buffer buffer;
    ws_.read(buffer);
    return json::parse(beast::buffers_to_string(buffer.data()));
  }
  void send(const json& message) { ws_.write(net::buffer(message.dump())); }
  // Listens to `event` and returns once the host has acknowledged it: every event emitted from
  // then on reaches this client. Call it before anything else can arrive on the socket.
  void listen(const std::string& event) {
    send(json{{"listen", event}});
    while (next() != json{{"listening", event}}) {}
  }
  void close() {
    beast::error_code ec;
    ws_.close(beast::websocket::close_code::normal, ec);
  }

  std::string client_id;

 private:
  net::io_context ioc_;
  beast::websocket::stream<tcp::socket> ws_;
};

// Runs an app on the loopback host (port 0) on a thread of its own; ends it when dropped.
class RunningApp {
 public:
  explicit RunningApp(shell::Builder& builder, shell::Context context = {}) {
    std::promise<std::pair<std::uint16_t, std::string>> listening;
    auto ready = listening.get_future();
    loopback::Options options;
    options.port = 0;
    options.on_listening = [&listening](std::uint16_t port, const std::string& url) {
      listening.set_value({port, url.substr(url.find("token=") + 6)});
    };
    builder.backend(loopback::backend(options));
    auto built = builder.build(std::move(context));
    if (!built) throw std::runtime_error(built.error());
    app = std::move(*built);
    thread_ = std::thread([this] { exit_code = app->run(); });
    auto [p, t] = ready.get();
    port = p;
    token = t;
  }
  ~RunningApp() {
    app->exit(0);
    thread_.join();
  }

  std::unique_ptr<shell::App> app;
  std::uint16_t port = 0;
  std::string token;
  int exit_code = -1;

 private:
  std::thread thread_;
};

}  // namespace shell::testing
