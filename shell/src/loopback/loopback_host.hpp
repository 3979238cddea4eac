// The loopback host: the backend that serves the app on 127.0.0.1. It listens and accepts
// connections within a cap of descriptors, knows its WebSocket clients (window "main" exists
// while one is connected) and hands each admitted request to its answer.
#pragma once

#include "loopback/admission.hpp"
#include "loopback/messages.hpp"
#include "shell/app.hpp"
#include "shell/loopback.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace shell::loopback {

class HttpSession;
class WsSession;

class Host final : public Backend {
 public:
  Host(App& app, Options options);

  int run(std::function<void()> ready) override;
  void post(std::function<void()> task) override;
  void exit(int code) override;

  bool window_exists(std::string_view label) const override;
  bool desktop_windows() const override { return false; }
  bool window_visible(std::string_view label) const override;
  void show_window(std::string_view label) override { set_visible(label, true); }
  void hide_window(std::string_view label) override { set_visible(label, false); }
  // A browser's tab is not on screen while its window is minimised, as a hidden window is not.
  void minimize_window(std::string_view label) override { set_visible(label, false); }
  void focus_window(std::string_view label) override { set_visible(label, true); }
  // A browser tab's title is the page's own; the app keeps the window's title.
  void set_title(std::string_view, const std::string&) override {}

  void emit(std::string_view event, const json& payload) override;
  bool deliver(const std::string& webview, std::uint32_t channel, std::string_view message) override;

  // ---- called on the loop's thread by the sessions ----

  void add_client(const std::shared_ptr<WsSession>& session);
  void remove_client(const std::string& id);
  void client_message(const std::string& id, std::string_view text);

  // What a request head is admitted by.
  Gate gate() const;

  // The answers to admitted requests: an asset's at once, a command's through `respond` on the
  // thread that ran it.
  SharedResponse asset(const Request& req) const;
  void handle_ipc(Request req, std::function<void(Response)> respond);
  // Whether another WebSocket client may join: clients take at most half of the host's share of
  // descriptors, so that the rest stays for commands whatever a token holder opens.
  bool room_for_client();
  void upgrade(Request req, tcp::socket socket);

 private:
  struct Client {
    std::weak_ptr<WsSession> session;
    std::set<std::string> events;
  };

  void set_visible(std::string_view label, bool visible);
  int cannot_listen(const beast::error_code& ec);

  void accept();
  void on_accept_error(beast::error_code ec);
  void make_room();
  bool close_oldest_idle();
  static std::size_t connection_cap();

  static constexpr std::size_t kMinConnections = 16;
  static constexpr std::size_t kMaxConnections = 1024;
  static constexpr auto kFirstPause = std::chrono::milliseconds(50);
  static constexpr auto kLongestPause = std::chrono::seconds(1);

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
  // The WebSocket sessions, from their upgrade on (loop thread only), likewise: each holds its
  // descriptor for as long as the client stays, and counts in the cap.
  std::list<std::weak_ptr<WsSession>> websockets_;

  mutable std::mutex mutex_;  // guards clients_ and visible_ (deliver and emit come from any thread)
  std::map<std::string, Client> clients_;
  bool visible_ = true;
};

}  // namespace shell::loopback
