#include "loopback/loopback_host.hpp"

#include "loopback/asset_response.hpp"
#include "loopback/http_session.hpp"
#include "loopback/url.hpp"
#include "loopback/ws_session.hpp"

#include <fmt/format.h>

#include <boost/asio/strand.hpp>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace shell::loopback {

namespace {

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

}  // namespace

Host::Host(App& app, Options options)
    : app_(app),
      options_(std::move(options)),
      work_(net::make_work_guard(ioc_)),
      acceptor_(ioc_),
      accept_pause_(ioc_),
      signals_(ioc_) {
  token_ = options_.token.empty() ? random_token() : options_.token;
  page_scripts_tag_ = scripts_tag(app_.context().init_scripts);
}

int Host::run(std::function<void()> ready) {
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

void Host::post(std::function<void()> task) { net::post(ioc_, std::move(task)); }

// The port is taken (by another program, perhaps another user's, whose page would then have
// this page's storage) or may not be used: said plainly, and the start ends with its own code.
int Host::cannot_listen(const beast::error_code& ec) {
  std::string text = "loopback: cannot listen on 127.0.0.1:" + std::to_string(options_.port) + ": " + ec.message();
  if (ec == net::error::address_in_use) text += "; another program holds the port";
  if (!options_.port_variable.empty()) text += "; set " + options_.port_variable + " to another port (0: a free one)";
  log::flush();
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  return kCannotListenExitCode;
}

void Host::exit(int code) {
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

bool Host::window_exists(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return label == "main" && !clients_.empty();
}

bool Host::window_visible(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return label == "main" && !clients_.empty() && visible_;
}

void Host::set_visible(std::string_view label, bool visible) {
  if (label != "main") return;
  std::lock_guard lock(mutex_);
  visible_ = visible;
}

void Host::emit(std::string_view event, const json& payload) {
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

bool Host::deliver(const std::string& webview, std::uint32_t channel, std::string_view message) {
  std::lock_guard lock(mutex_);
  auto it = clients_.find(webview);
  if (it == clients_.end()) return false;  // nobody to frame it for
  // {"channel":n,"message":...}, the message's text placed as it came.
  std::string frame;
  frame.reserve(message.size() + 32);
  frame.append("{\"channel\":").append(std::to_string(channel)).append(",\"message\":").append(message).push_back('}');
  // Posting from one thread keeps the order of one channel's messages.
  net::post(ioc_, [session = it->second.session, text = std::move(frame)]() mutable {
    if (auto s = session.lock()) s->send(std::move(text));
  });
  return true;
}

void Host::add_client(const std::shared_ptr<WsSession>& session) {
  std::lock_guard lock(mutex_);
  clients_[session->id()] = Client{session, {}};
}

void Host::remove_client(const std::string& id) {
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

void Host::client_message(const std::string& id, std::string_view text) {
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

Gate Host::gate() const {
  return {port_, token_, [this](std::string_view command) { return app_.refusal(command, "main"); }};
}

SharedResponse Host::asset(const Request& req) const { return asset_response(req, app_.context(), page_scripts_tag_); }

bool Host::room_for_client() {
  std::erase_if(websockets_, [](const auto& entry) { return entry.expired(); });
  return websockets_.size() < connection_cap() / 2;
}

void Host::upgrade(Request req, tcp::socket socket) {
  const std::string id = "client-" + std::to_string(++client_counter_);
  auto session = std::make_shared<WsSession>(std::move(socket), *this, id);
  websockets_.push_back(session);
  session->start(std::move(req));
}

void Host::handle_ipc(Request req, std::function<void(Response)> respond) {
  std::string_view target(req.target().data(), req.target().size());
  // admit() has read the name from the same path.
  const auto command = percent_decode(target_path(target).substr(5)).value_or("");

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

// Keeps the open connections, WebSocket clients among them, under the cap, closing the oldest
// idle HTTP ones first; connections with a request in hand are never closed for room.
void Host::make_room() {
  std::erase_if(connections_, [](const auto& entry) { return entry.expired(); });
  std::erase_if(websockets_, [](const auto& entry) { return entry.expired(); });
  std::size_t open = connections_.size() + websockets_.size();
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

// A quarter of the descriptors the process may hold, so that a flood of connections leaves the
// rest of the program (devices, the database, shared memory) the descriptors it needs. Read at
// each decision: the limit may be lowered while the program runs (prlimit --pid).
std::size_t Host::connection_cap() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxConnections;
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 4), kMinConnections, kMaxConnections);
}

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
