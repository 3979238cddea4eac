#include "shell/loopback.hpp"

#include "shell/log.hpp"

#include <fmt/format.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>

namespace shell::loopback {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr log::Target kLog{"shell::loopback"};

std::string random_token() {
  std::random_device rd;  // /dev/urandom on Linux
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 32; ++i) {
    auto byte = rd() & 0xff;
    token += kHex[byte >> 4];
    token += kHex[byte & 0xf];
  }
  return token;
}

// Compares without an early exit, so the time taken does not tell how much of a guess matched.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::optional<std::string> percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    if (i + 2 >= in.size()) return std::nullopt;
    unsigned value = 0;
    auto [p, ec] = std::from_chars(in.data() + i + 1, in.data() + i + 3, value, 16);
    if (ec != std::errc() || p != in.data() + i + 3) return std::nullopt;
    out += static_cast<char>(value);
    i += 2;
  }
  return out;
}

// The browser has no user scripts of its own: the configuration's scripts go into the page as
// inline scripts at the start of its head, so they run before any script of the page (module
// scripts wait for the document anyway). "</" is written "<\/" so no text ends the element.
std::string with_init_scripts(std::string html, const std::vector<std::string>& scripts) {
  if (scripts.empty()) return html;
  std::string tags;
  for (const auto& script : scripts) {
    std::string text;
    for (std::size_t i = 0; i < script.size(); ++i) {
      text += script[i];
      if (script[i] == '<' && i + 1 < script.size() && script[i + 1] == '/') text += '\\';
    }
    tags += "<script>" + text + "</script>";
  }
  std::string lower(html);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto head = lower.find("<head");
  auto at = head == std::string::npos ? std::string::npos : lower.find('>', head);
  html.insert(at == std::string::npos ? 0 : at + 1, tags);
  return html;
}

// Whether an Accept-Encoding header takes Brotli: "br" (else "*") listed with a weight above 0.
bool accepts_brotli(beast::string_view header) {
  std::optional<bool> br, any;
  for (const auto& [coding, params] : http::ext_list(header)) {
    bool weighted = true;
    for (const auto& [name, value] : params) {
      if (!beast::iequals(name, "q")) continue;
      // "0", "0.", "0.0" to "0.000": the coding is refused.
      auto v = std::string_view(value.data(), value.size());
      weighted = !(v.starts_with('0') && v.find_first_not_of("0.") == std::string_view::npos);
    }
    if (beast::iequals(coding, "br")) br = weighted;
    if (coding == beast::string_view("*")) any = weighted;
  }
  return br.value_or(any.value_or(false));
}

// A stable name for the configuration's scripts, so the page's validator changes with them.
std::string scripts_tag(const std::vector<std::string>& scripts) {
  std::uint64_t hash = 0xcbf29ce484222325;  // FNV-1a
  for (const auto& script : scripts)
    for (unsigned char c : script + '\0') hash = (hash ^ c) * 0x100000001b3;
  return fmt::format("{:016x}", hash);
}

std::string query_param(std::string_view target, std::string_view key) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  auto query = target.substr(q + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == key)
      return percent_decode(pair.substr(eq + 1)).value_or("");
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

Response text_response(const Request& req, http::status status, const json& body) {
  Response res{status, req.version()};
  res.set(http::field::content_type, "application/json");
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req.keep_alive());
  res.body() = to_text(body);
  res.prepare_payload();
  return res;
}

class Host;
class HttpSession;

// A client's memory is bounded: what waits to be sent, and the event names it listens to. A client
// that stops reading, or listens without end, is cut off rather than grow the program.
constexpr std::size_t kMaxQueuedBytes = 16 * 1024 * 1024;
constexpr std::size_t kMaxListenedEvents = 1024;
constexpr std::size_t kMaxEventNameBytes = 256;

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

  websocket::stream<beast::tcp_stream> ws_;
  Host& host_;
  std::string id_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  bool cut_ = false;
  Request upgrade_;  // kept until the handshake completes
};

class Host final : public Backend {
 public:
  Host(App& app, Options options)
      : app_(app),
        options_(std::move(options)),
        work_(net::make_work_guard(ioc_)),
        acceptor_(ioc_),
        accept_pause_(ioc_),
        signals_(ioc_) {
    token_ = options_.token.empty() ? random_token() : options_.token;
    page_scripts_tag_ = scripts_tag(app_.context().init_scripts);
  }

  int run(std::function<void()> ready) override {
    beast::error_code ec;
    tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), options_.port);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return cannot_listen(ec);
    port_ = acceptor_.local_endpoint().port();
    const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_;
    if (options_.on_listening) options_.on_listening(port_, url);
    accept();
    // A session or a service manager ends its programs with SIGTERM (a terminal with SIGINT):
    // leave the loop as the tray's Quit does, so that the program lets go of what it holds.
    beast::error_code ignored;
    for (int signal : {SIGTERM, SIGINT}) signals_.add(signal, ignored);
    signals_.async_wait([this](const beast::error_code& ec, int) {
      if (ec) return;
      kLog.info("quitting on a termination signal");
      exit(0);
    });
    ready();
    ioc_.run();
    return exit_code_.load();
  }

  void post(std::function<void()> task) override { net::post(ioc_, std::move(task)); }

  // The port is taken (by another program, perhaps another user's, whose page would then have
  // this page's storage) or may not be used: said plainly, and the start ends with its own code.
  int cannot_listen(const beast::error_code& ec) {
    std::string text = "loopback: cannot listen on 127.0.0.1:" + std::to_string(options_.port) + ": " + ec.message();
    if (ec == net::error::address_in_use) text += "; another program holds the port";
    if (!options_.port_variable.empty()) text += "; set " + options_.port_variable + " to another port (0: a free one)";
    log::flush();
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    return kCannotListenExitCode;
  }

  void exit(int code) override {
    exit_code_ = code;
    net::post(ioc_, [this] {
      beast::error_code ec;
      acceptor_.close(ec);
      accept_pause_.cancel();
      signals_.cancel(ec);
      work_.reset();
      ioc_.stop();
    });
  }

  bool window_exists(std::string_view label) const override {
    std::lock_guard lock(mutex_);
    return label == "main" && !clients_.empty();
  }
  bool window_visible(std::string_view label) const override {
    std::lock_guard lock(mutex_);
    return label == "main" && !clients_.empty() && visible_;
  }
  void show_window(std::string_view label) override { set_visible(label, true); }
  void hide_window(std::string_view label) override { set_visible(label, false); }
  // A browser's tab is not on screen while its window is minimised, as a hidden window is not.
  void minimize_window(std::string_view label) override { set_visible(label, false); }
  void focus_window(std::string_view label) override { set_visible(label, true); }
  // A browser tab's title is the page's own; the app keeps the window's title.
  void set_title(std::string_view, const std::string&) override {}

  void emit(std::string_view event, const json& payload) override {
    json frame = {{"event", event}, {"payload", payload}};
    auto text = std::make_shared<std::string>(to_text(frame));
    std::lock_guard lock(mutex_);
    for (auto& [id, client] : clients_) {
      if (!client.events.contains(std::string(event))) continue;
      net::post(ioc_, [session = client.session, text] {
        if (auto s = session.lock()) s->send(*text);
      });
    }
  }

  bool deliver(const std::string& webview, std::uint32_t channel, std::string_view message) override {
    // {"channel":n,"message":...}, the message's text placed as it came.
    std::string frame;
    frame.reserve(message.size() + 32);
    frame.append("{\"channel\":")
        .append(std::to_string(channel))
        .append(",\"message\":")
        .append(message)
        .push_back('}');
    std::lock_guard lock(mutex_);
    auto it = clients_.find(webview);
    if (it == clients_.end()) return false;
    // Posting from one thread keeps the order of one channel's messages.
    net::post(ioc_, [session = it->second.session, text = std::move(frame)]() mutable {
      if (auto s = session.lock()) s->send(std::move(text));
    });
    return true;
  }

  // ---- called on the loop's thread by the sessions ----

  void add_client(const std::shared_ptr<WsSession>& session) {
    std::lock_guard lock(mutex_);
    clients_[session->id()] = Client{session, {}};
  }

  void remove_client(const std::string& id) {
    bool last = false;
    {
      std::lock_guard lock(mutex_);
      last = clients_.erase(id) && clients_.empty();
    }
    if (last) {
      WindowEvent event{WindowEvent::Kind::destroyed, "main"};
      app_.window_event(event);
    }
  }

  void client_message(const std::string& id, std::string_view text) {
    auto parsed = parse_json(text, 8);
    if (!parsed || !parsed->is_object()) return;
    std::shared_ptr<WsSession> too_many;
    {
      std::lock_guard lock(mutex_);
      auto it = clients_.find(id);
      if (it == clients_.end()) return;
      auto& events = it->second.events;
      if (auto u = parsed->find("unlisten"); u != parsed->end() && u->is_string()) events.erase(u->get<std::string>());
      if (auto l = parsed->find("listen"); l != parsed->end() && l->is_string()) {
        auto name = l->get<std::string>();
        if (name.size() > kMaxEventNameBytes || (events.size() >= kMaxListenedEvents && !events.contains(name))) {
          too_many = it->second.session.lock();
        } else {
          // The acknowledgement is queued under the lock, so every event emitted after the listen
          // was taken follows it on the socket.
          auto ack = std::make_shared<std::string>(to_text(json{{"listening", name}}));
          events.insert(std::move(name));
          net::post(ioc_, [session = it->second.session, ack] {
            if (auto s = session.lock()) s->send(*ack);
          });
        }
      }
    }
    if (too_many)
      too_many->cut(fmt::format("listens to more than {} events or to a name longer than {} bytes", kMaxListenedEvents,
                                kMaxEventNameBytes));
  }

  std::string next_client_id() { return "client-" + std::to_string(++client_counter_); }

  // What the host does with a request, decided from its head alone: a refusal is answered
  // before any body is read.
  struct Admission {
    enum class Route { refused, ipc, upgrade, asset } route;
    std::optional<Response> refusal;
  };
  Admission admit(const Request& head) const;

  // The answers to admitted requests, delivered through `respond`: an asset's on the loop's
  // thread, a command's on the thread that ran it.
  void handle_ipc(Request req, std::function<void(Response)> respond);
  void handle_asset(const Request& req, const std::function<void(Response)>& respond);
  void upgrade(Request req, tcp::socket socket);

 private:
  struct Client {
    std::weak_ptr<WsSession> session;
    std::set<std::string> events;
  };

  void set_visible(std::string_view label, bool visible) {
    if (label != "main") return;
    std::lock_guard lock(mutex_);
    visible_ = visible;
  }

  void accept();
  void on_accept_error(beast::error_code ec);
  void make_room();
  bool close_oldest_idle();

  // A quarter of the descriptors the process may hold, so that a flood of connections leaves the
  // rest of the program (devices, the database, shared memory) the descriptors it needs. Read at
  // each decision: the limit may be lowered while the program runs (prlimit --pid).
  static std::size_t connection_cap() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxConnections;
    return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 4), kMinConnections, kMaxConnections);
  }

  static constexpr std::size_t kMinConnections = 16;
  static constexpr std::size_t kMaxConnections = 1024;
  static constexpr auto kFirstPause = std::chrono::milliseconds(50);
  static constexpr auto kLongestPause = std::chrono::seconds(1);

  bool host_allowed(const Request& req) const {
    auto host_field = req[http::field::host];
    std::string_view host(host_field.data(), host_field.size());
    const auto port = ":" + std::to_string(port_);
    return host == "127.0.0.1" + port || host == "localhost" + port;
  }

  // A page of another origin must not reach the commands (a browser sends Origin on every
  // cross-origin request and WebSocket); requests without one come from tools, not pages.
  bool origin_allowed(const Request& req) const {
    auto it = req.find(http::field::origin);
    if (it == req.end()) return true;
    std::string_view origin(it->value().data(), it->value().size());
    const auto port = ":" + std::to_string(port_);
    return origin == "http://127.0.0.1" + port || origin == "http://localhost" + port;
  }

  bool bearer_ok(const Request& req) const {
    auto auth_field = req[http::field::authorization];
    std::string_view auth(auth_field.data(), auth_field.size());
    constexpr std::string_view kBearer = "Bearer ";
    return auth.starts_with(kBearer) && same_secret(auth.substr(kBearer.size()), token_);
  }

  Admission refuse(const Request& head, http::status status, std::string text) const {
    std::string_view target(head.target().data(), head.target().size());
    // The path only: a WebSocket's query holds the token.
    kLog.debug("refused {} {}: {} {}", std::string(head.method_string()),
               log::debug_text(target.substr(0, target.find('?'))), static_cast<unsigned>(status), text);
    return {Admission::Route::refused, text_response(head, status, json(std::move(text)))};
  }

  App& app_;
  Options options_;
  net::io_context ioc_{1};
  net::executor_work_guard<net::io_context::executor_type> work_;
  tcp::acceptor acceptor_;
  std::string token_;
  std::string page_scripts_tag_;  // scripts_tag of the configuration's scripts
  std::uint16_t port_ = 0;
  std::atomic<int> exit_code_{0};
  std::uint64_t client_counter_ = 0;  // loop thread only
  net::steady_timer accept_pause_;    // loop thread only
  net::signal_set signals_;           // loop thread only
  std::chrono::milliseconds pause_ = kFirstPause;
  // The HTTP connections in the order they were accepted (loop thread only); a session that has
  // ended is an expired entry, dropped on the next walk.
  std::list<std::weak_ptr<HttpSession>> connections_;

  mutable std::mutex mutex_;  // guards clients_ and visible_ (deliver and emit come from any thread)
  std::map<std::string, Client> clients_;
  bool visible_ = true;

  friend class HttpSession;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, Host& host) : stream_(std::move(socket)), host_(host) {}

  void start() { read_head(); }

  // Waiting for a request head (the first, or the next on a kept connection), or closing: such a
  // connection may be closed to make room for another.
  bool idle() const { return idle_; }
  void close() {
    beast::error_code ec;
    stream_.socket().close(ec);
  }

 private:
  void read_head() {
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

  void on_head(beast::error_code ec) {
    idle_ = false;
    if (ec) return shutdown();
    const Request& head = parser_->get();
    auto admission = host_.admit(head);
    switch (admission.route) {
      case Host::Admission::Route::refused: return refuse(std::move(*admission.refusal));
      case Host::Admission::Route::upgrade: {
        stream_.expires_never();
        auto req = parser_->release();
        host_.upgrade(std::move(req), stream_.release_socket());
        return;
      }
      case Host::Admission::Route::asset: {
        stream_.expires_never();
        // An asset is answered from its head; a body it announces is not read, so the connection
        // cannot be kept (the body would be taken for the next request).
        const bool body_follows = !parser_->is_done();
        auto req = parser_->release();
        host_.handle_asset(req, [self = shared_from_this(), body_follows](Response res) {
          body_follows ? self->refuse(std::move(res)) : self->write(std::move(res));
        });
        return;
      }
      case Host::Admission::Route::ipc: return read_body();
    }
  }

  void read_body() {
    if (auto length = parser_->content_length(); length && *length > kMaxBodyBytes) return refuse(too_large());
    parser_->body_limit(kMaxBodyBytes);  // a chunked body is counted as it arrives
    stream_.expires_after(kBodyTime);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_body(ec); });
  }

  void on_body(beast::error_code ec) {
    if (ec == http::error::body_limit) return refuse(too_large());
    if (ec) return shutdown();
    stream_.expires_never();
    host_.handle_ipc(parser_->release(), [self = shared_from_this()](Response res) { self->write(std::move(res)); });
  }

  Response too_large() const {
    const auto& head = parser_->get();
    kLog.debug("refused {} {}: 413 body too large", std::string(head.method_string()),
               log::debug_text(std::string_view(head.target().data(), head.target().size())));
    return text_response(head, http::status::payload_too_large,
                         json("request body larger than " + std::to_string(kMaxBodyBytes) + " bytes"));
  }

  // Answers and closes: the rest of the request (its body) stays unread.
  void refuse(Response res) {
    res.keep_alive(false);
    write(std::move(res));
  }

  void write(Response res) {
    auto sp = std::make_shared<Response>(std::move(res));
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
  void linger() {
    idle_ = true;
    shutdown();
    stream_.expires_after(kLingerTime);
    drain();
  }

  void drain() {
    stream_.async_read_some(net::buffer(drain_buffer_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (!ec) self->drain();
    });
  }

  void shutdown() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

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

void Host::accept() {
  acceptor_.async_accept(net::make_strand(ioc_), [this](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted) return;
    if (ec) return on_accept_error(ec);
    pause_ = kFirstPause;
    // Replies are small and answer a waiting caller: send them at once.
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    make_room();
    auto session = std::make_shared<HttpSession>(std::move(socket), *this);
    connections_.push_back(session);
    session->start();
    accept();
  });
}

// Out of descriptors the connection waits in the kernel's queue, and accepting again at once
// would fail again at once, spinning a core: free a descriptor by closing the oldest idle
// connection, or, with none to close, wait a little (longer each time) before the next try.
void Host::on_accept_error(beast::error_code ec) {
  const bool no_descriptors =
      ec == net::error::no_descriptors || ec == beast::error_code(ENFILE, beast::system_category());
  if (no_descriptors && close_oldest_idle()) return accept();
  if (ec == net::error::connection_aborted) return accept();  // the peer gave up while queued
  kLog.debug("accept: {}; next try in {} ms", ec.message(), pause_.count());
  accept_pause_.expires_after(pause_);
  pause_ = std::min<std::chrono::milliseconds>(pause_ * 2, kLongestPause);
  accept_pause_.async_wait([this](beast::error_code wait_ec) {
    if (!wait_ec) accept();
  });
}

// Keeps the open connections under the cap, closing the oldest idle ones first; connections
// with a request in hand are never closed for room.
void Host::make_room() {
  std::erase_if(connections_, [](const auto& entry) { return entry.expired(); });
  std::size_t open = connections_.size();
  const std::size_t cap = connection_cap();
  while (open >= cap && close_oldest_idle()) --open;
}

bool Host::close_oldest_idle() {
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    auto session = it->lock();
    if (!session || !session->idle()) continue;
    connections_.erase(it);
    session->close();
    return true;
  }
  return false;
}

Host::Admission Host::admit(const Request& head) const {
  if (!host_allowed(head)) return refuse(head, http::status::forbidden, "Host not allowed");
  if (!origin_allowed(head)) return refuse(head, http::status::forbidden, "Origin not allowed");
  std::string_view target(head.target().data(), head.target().size());
  auto path = target.substr(0, target.find('?'));
  if (websocket::is_upgrade(head)) {
    if (path != "/ws") return refuse(head, http::status::not_found, "not found");
    if (!same_secret(query_param(target, "token"), token_))
      return refuse(head, http::status::unauthorized, "invalid or missing token");
    return {Admission::Route::upgrade, std::nullopt};
  }
  if (path.starts_with("/ipc/")) {
    if (head.method() != http::verb::post) return refuse(head, http::status::method_not_allowed, "use POST");
    if (!bearer_ok(head)) return refuse(head, http::status::unauthorized, "invalid or missing token");
    auto command = percent_decode(path.substr(5));
    if (!command || command->empty())
      return refuse(head, http::status::bad_request, "malformed command name in the URL");
    if (auto refused = app_.refusal(*command, "main")) return refuse(head, http::status::forbidden, *refused);
    return {Admission::Route::ipc, std::nullopt};
  }
  if (head.method() != http::verb::get && head.method() != http::verb::head)
    return refuse(head, http::status::method_not_allowed, "method not allowed");
  return {Admission::Route::asset, std::nullopt};
}

void Host::upgrade(Request req, tcp::socket socket) {
  std::make_shared<WsSession>(std::move(socket), *this, next_client_id())->start(std::move(req));
}

void Host::handle_ipc(Request req, std::function<void(Response)> respond) {
  std::string_view target(req.target().data(), req.target().size());
  // admit() has read the name from the same path.
  const auto command = percent_decode(target.substr(5, target.find('?') - 5)).value_or("");

  Invocation inv;
  inv.command = command;
  inv.window = "main";
  if (auto client = req.find(app_.context().names.client_header); client != req.end())
    inv.webview = std::string(client->value());
  else
    inv.webview = "";
  const auto content_field = req[http::field::content_type];
  const std::string_view content_type(content_field.data(), content_field.size());
  if (content_type.starts_with("application/octet-stream")) {
    inv.payload = Bytes(req.body().begin(), req.body().end());
  } else if (req.body().empty()) {
    inv.payload = json::object();
  } else {
    auto parsed = parse_json(req.body());
    if (!parsed)
      return respond(text_response(req, http::status::bad_request, json("invalid request body: " + parsed.error())));
    inv.payload = std::move(*parsed);
  }
  const auto version = req.version();
  const bool keep_alive = req.keep_alive();
  // The responder answers once, on the thread that ran the command: the answer starts on the
  // socket from there (no other thread touches the connection until the request is answered),
  // so a command costs one hand-over, not a second one back to the loop. The write's completion
  // runs on the loop and holds the session, so the session is never released on the task's thread.
  inv.responder = Responder([respond = std::move(respond), version, keep_alive](Reply reply) mutable {
    Request shape;
    shape.version(version);
    shape.keep_alive(keep_alive);
    respond(reply ? text_response(shape, http::status::ok, *reply)
                  : text_response(shape, http::status::bad_request, reply.error()));
  });
  app_.invoke(std::move(inv));
}

void Host::handle_asset(const Request& req, const std::function<void(Response)>& respond) {
  const auto& assets = app_.context().assets;
  std::string_view target(req.target().data(), req.target().size());
  auto path = std::string(target.substr(0, target.find('?')));
  auto decoded = percent_decode(path);
  const auto& scripts = app_.context().init_scripts;
  const auto accepted = accepts_brotli(req[http::field::accept_encoding]) ? Encoding::brotli : Encoding::identity;
  std::optional<Asset> asset;
  if (assets && decoded) asset = assets->get(*decoded, accepted);
  // The page takes the configuration's scripts, so it goes out decoded and its validator names
  // the scripts too.
  const bool page = asset && asset->mime_type.starts_with("text/html") && !scripts.empty();
  if (page && asset->encoding != Encoding::identity) asset = assets->get(*decoded);
  if (!asset) return respond(text_response(req, http::status::not_found, json("not found")));
  if (page && asset->etag.size() > 2) asset->etag.insert(asset->etag.size() - 1, "-" + page_scripts_tag_);

  Response res{http::status::ok, req.version()};
  res.keep_alive(req.keep_alive());
  // What a cached copy must match besides the path: the form depends on the request's codings.
  res.set(http::field::vary, "Accept-Encoding");
  if (!asset->etag.empty()) res.set(http::field::etag, asset->etag);
  if (!asset->cache_control.empty()) res.set(http::field::cache_control, asset->cache_control);
  for (const auto& [name, value] : asset->headers) res.set(name, value);
  const auto if_none_match = req[http::field::if_none_match];
  if (etag_matches(std::string_view(if_none_match.data(), if_none_match.size()), asset->etag)) {
    // No length: a 304 carries no body, and the one it stands for is not counted here.
    res.result(http::status::not_modified);
    return respond(std::move(res));
  }
  res.set(http::field::content_type, asset->mime_type);
  if (asset->encoding == Encoding::brotli) res.set(http::field::content_encoding, "br");
  std::string body = page ? with_init_scripts(std::string(asset->body), scripts) : std::string(asset->body);
  if (req.method() == http::verb::head) {
    res.content_length(body.size());
  } else {
    res.body() = std::move(body);
    res.prepare_payload();
  }
  respond(std::move(res));
}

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
  if (queued_bytes_ + text.size() > kMaxQueuedBytes)
    return cut(fmt::format("falls behind: more than {} bytes wait to be sent", kMaxQueuedBytes));
  queued_bytes_ += text.size();
  queue_.push_back(std::move(text));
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

}  // namespace

Options options_from_environment(std::string_view env_prefix) {
  Options options;
  const std::string variable = std::string(env_prefix) + "LOOPBACK_PORT";
  options.port_variable = variable;
  if (const char* p = std::getenv(variable.c_str()); p && *p) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(p, p + std::strlen(p), value);
    if (ec != std::errc() || *end != '\0' || value > 65535)
      fatal(variable + " must be a port number from 0 to 65535, not `" + p + "`");
    options.port = static_cast<std::uint16_t>(value);
  }
  options.on_listening = [](std::uint16_t, const std::string& url) {
    std::fprintf(stderr, "loopback: %s\n", url.c_str());
    std::fflush(stderr);
  };
  return options;
}

BackendFactory backend(Options options) {
  return [options](App& app) -> std::unique_ptr<Backend> { return std::make_unique<Host>(app, options); };
}

}  // namespace shell::loopback
