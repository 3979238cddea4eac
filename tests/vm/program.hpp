// The real program on its loopback host inside the machine, and the page's side of it: a
// WebSocket client that holds the data channel and calls the commands as the page does.
#pragma once

#include "child.hpp"

#include "shell/json.hpp"

#include "temp_folder.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vm {

using json = shell::json;

struct ProgramOptions {
  bool hidhide_installed = true;  // the HidHide control device exists
  std::map<std::string, std::string> env;
};

class Program {
 public:
  // Starts the program on folders of its own (kept for restarts) and waits until it listens.
  explicit Program(std::string name, ProgramOptions options = {});
  ~Program();

  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  pid_t pid() const { return child_->pid(); }
  // What the program logged so far (its standard output).
  std::string log() const;
  // Lines of the log that contain `text`.
  std::size_t log_count(const std::string& text) const;
  // Ends the program with `signal` and waits for it; its wait status.
  int stop(int signal);
  // Starts it again on the same folders, as a user does after it ended.
  void restart();
  const std::filesystem::path& runtime_dir() const { return runtime_; }

 private:
  void start();

  std::string name_;
  ProgramOptions options_;
  vantorel::testing::TempFolder root_{"vantorel-vm"};
  std::filesystem::path runtime_, log_file_;
  std::unique_ptr<Child> child_;
  std::mutex mutex_;  // guards stderr_
  std::condition_variable listening_;
  std::string stderr_;
  std::uint16_t port_ = 0;
  std::string token_;
};

// A command's outcome: the reply, or the rejection's text.
struct Reply {
  int status = 0;
  json value;
  bool ok() const { return status == 200; }
};

class Page {
 public:
  explicit Page(Program& program);
  ~Page();  // closes the socket, as a page that goes away does

  Reply invoke(const std::string& command, const json& args = json::object(), bool as_this_client = true);
  // Calls a command that must succeed; the test fails otherwise.
  json call(const std::string& command, const json& args = json::object());
  // The page's connection sequence for a device: open it, the tray, hide it (when `hide`),
  // acquire the joystick, send the mapping, start polling into this page's channel (or, without
  // `data_channel`, into a channel no client holds).
  void connect_device(const std::string& path, const json& settings, bool hide = false, bool data_channel = true);
  // The page's connection sequence while its polling task runs: the task goes on with the device
  // opened (the page starts no other).
  void switch_device(const std::string& path, const json& settings);
  // The page's disconnection sequence.
  void disconnect_device(const std::string& path, bool unhide = false);
  // "scan_devices", the path of the device whose product is `product` (empty when absent).
  std::string find_device(const std::string& product);

  // Waits until `ready` holds for the last data message received (null before the first).
  bool wait_data(const std::function<bool(const json&)>& ready, std::chrono::milliseconds limit = kPatience);
  std::uint64_t data_messages();
  // "device-disconnected" events received so far; waits for more than `seen`.
  bool wait_disconnected(int seen, std::chrono::milliseconds limit = kPatience);
  int disconnected_events();
  void close();

 private:
  void read_next();

  Program& program_;
  boost::asio::io_context ioc_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
  boost::beast::flat_buffer buffer_;
  std::string client_;
  int next_channel_ = 1;
  std::thread reader_;
  std::mutex mutex_;  // guards the fields below
  std::condition_variable changed_;
  json last_data_;
  std::uint64_t data_count_ = 0;
  int disconnected_ = 0;
  bool closed_ = false;
};

// Settings as the page sends them ("vjoy_update_settings"), with the mappings given.
json vjoy_settings(json axes, json buttons);
json axis_mapping(const std::string& id, int input_byte, bool bits16, const std::string& output_axis, int deadzone = 0);
// A button mapping to a vJoy button ("vjoy-button") or a key ("keyboard", a virtual-key code).
json button_mapping(const std::string& id, int input_byte, int input_bit, const std::string& output_type,
                    int output_id);

}  // namespace vm
