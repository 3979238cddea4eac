/*
 * Runs the real program as a child process on temporary folders and plays the page's side against
 * it. A Program starts the child, takes port and token from the line it prints on stderr, and must
 * be listening before a Page can be built from it. A Page then uses two routes: commands go out as
 * HTTP requests, while events and channel data come back over a WebSocket read by its own thread.
 * That thread and the test meet in a few fields guarded by the Page's mutex, with a condition
 * variable to wait on. After a restart the port and token are read anew, so a Page made earlier is
 * still tied to the ended run.
 */
#include "program.hpp"

#include "built_path.hpp"
#include "loopback_client.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace vm {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace net = boost::asio;

namespace {

// A file that is missing or cannot be opened reads as an empty string, so log() works before
// anything has been logged.
std::string read_file(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Where a run's logs are kept for the host to read once a program has ended: the machine's shared
// output folder.
fs::path log_folder() {
  const char* out = std::getenv("VM_OUT");
  return out && *out ? fs::path(out) : fs::temp_directory_path();
}

}  // namespace

Program::Program(std::string name, ProgramOptions options) : name_(std::move(name)), options_(std::move(options)) {
  runtime_ = root_ / "run";
  for (const char* folder : {"home", "data", "config", "cache", "platform", "shm", "udev"})
    fs::create_directories(root_ / folder);
  fs::create_directories(runtime_);
  // XDG asks for a runtime directory that its owner alone can enter; the mode is replaced, not
  // added to.
  fs::permissions(runtime_, fs::perms::owner_all);
  if (options_.hidhide_installed) fs::create_directories(root_ / "platform" / "hidhide");
  // The program writes its log where a user's program does, to a local file system. The shared
  // folder is the host's, without caching: each line a round trip that a loaded host can hold for
  // tens of milliseconds, while the line's thread (the device's reader among them) waits.
  log_file_ = root_.path() / "program.log";
  start();
}

Program::~Program() {
  // The child is ended before the log is copied, so what it writes while shutting down is in the
  // copy. A test that already stopped it has left child_ null.
  if (child_) stop(SIGTERM);
  std::ofstream(log_folder() / (name_ + ".log"), std::ios::app) << log();
}

void Program::start() {
  {
    // The port goes back to 0 because that is what the wait below tests: on a restart the old port
    // would end it before the new run listens.
    std::lock_guard lock(mutex_);
    stderr_.clear();
    port_ = 0;
  }
  std::map<std::string, std::string> env = {
      {"HOME", (root_ / "home").string()},
      {"XDG_DATA_HOME", (root_ / "data").string()},
      {"XDG_CONFIG_HOME", (root_ / "config").string()},
      {"XDG_CACHE_HOME", (root_ / "cache").string()},
      {"XDG_RUNTIME_DIR", runtime_.string()},
      {"NO_COLOR", "1"},
      {"VANTOREL_BACKEND", "loopback"},
      {"VANTOREL_LOOPBACK_PORT", "0"},
      {"VANTOREL_LOG", "info"},
      {"VANTOREL_PLATFORM_ROOT", (root_ / "platform").string()},
      {"VANTOREL_SHM_DIR", (root_ / "shm").string()},
      {"VANTOREL_UDEV_RULES_DIR", (root_ / "udev").string()},
  };
  // Applied last, so a test's own variables replace the defaults above.
  for (const auto& [key, value] : options_.env) env[key] = value;
  std::ofstream(log_file_, std::ios::app) << "==== " << name_ << " starts\n";
  child_ = std::make_unique<Child>(ChildOptions{
      .argv = {vantorel::testing::built_path(VANTOREL_PROGRAM)},
      .env = env,
      .stdout_file = log_file_.string(),
      .stderr_file = {},
      .on_line =
          [this](const std::string& line) {
            // The whole line must match. One ending in ":40123/?token=ab12" sets port_ to 40123
            // and token_ to "ab12". The child is asked for port 0, which lets the system pick a
            // free one, so this line is how the real port becomes known.
            static const std::regex listening(R"(^loopback: http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+)$)");
            std::smatch m;
            std::lock_guard lock(mutex_);
            // Each line is kept, matching or not, as the text of the exception thrown when the
            // program does not come up.
            stderr_ += line + "\n";
            if (std::regex_match(line, m, listening)) {
              port_ = static_cast<std::uint16_t>(std::stoi(m[1]));
              token_ = m[2];
              listening_.notify_all();
            }
          },
      .stdin_pipe = false,
  });
  std::unique_lock lock(mutex_);
  const bool up = listening_.wait_for(lock, kPatience, [this] { return port_ != 0; });
  if (!up) throw std::runtime_error("the program did not listen; its stderr:\n" + stderr_);
}

std::string Program::log() const { return read_file(log_file_); }

// Counts lines, not occurrences: a line holding the text twice adds one.
std::size_t Program::log_count(const std::string& text) const {
  std::istringstream in(log());
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos ? 1 : 0;
  return n;
}

// Needs a running child, since child_ is used unchecked and is null afterwards. When the first
// wait yields no status the child is killed and waited for again; -1 means that there was still
// none.
int Program::stop(int signal) {
  child_->signal(signal);
  auto status = child_->wait();
  if (!status) {
    child_->signal(SIGKILL);
    status = child_->wait();
  }
  child_.reset();
  return status.value_or(-1);
}

void Program::restart() {
  if (child_) stop(SIGTERM);
  start();
}

// ---- the page ----------------------------------------------------------------------------------

Page::Page(Program& program) : program_(program), ws_(ioc_) {
  net::ip::tcp::resolver resolver(ioc_);
  net::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(program.port())));
  ws_.handshake("127.0.0.1:" + std::to_string(program.port()), "/ws?token=" + program.token());
  // The server's first message names this client; invoke sends that name back so that a command is
  // tied to this socket. These reads block and need no lock, as the reader thread does not exist
  // yet.
  ws_.read(buffer_);
  client_ = json::parse(beast::buffers_to_string(buffer_.data()))["client"].get<std::string>();
  buffer_.clear();
  // The page listens to the device-lost event once, when it starts.
  ws_.write(net::buffer(json{{"listen", "device-disconnected"}}.dump()));
  // Waits for the acknowledgement, so a device lost right after construction is still counted.
  // Other messages arriving before it are dropped.
  for (;;) {
    ws_.read(buffer_);
    const auto message = json::parse(beast::buffers_to_string(buffer_.data()));
    buffer_.clear();
    if (message == json{{"listening", "device-disconnected"}}) break;
  }
  // The first read is queued before the thread starts: run() returns at once when the context has
  // no work.
  read_next();
  reader_ = std::thread([this] { ioc_.run(); });
}

Page::~Page() { close(); }

// Keeps one read pending at a time by queuing the next from the handler of the last. An error, the
// normal end after a close included, queues none, and run() can then return.
void Page::read_next() {
  ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
    if (ec) {
      std::lock_guard lock(mutex_);
      closed_ = true;
      changed_.notify_all();
      return;
    }
    auto message = json::parse(beast::buffers_to_string(buffer_.data()), nullptr, false);
    // Beast appends to the buffer, so without this the next message would be parsed with the old
    // one in front of it.
    buffer_.clear();
    {
      std::lock_guard lock(mutex_);
      if (message.contains("channel")) {
        // Just the newest message is kept. If three arrive before a waiter wakes, the count rises
        // by three but the waiter's test sees the third alone.
        last_data_ = std::move(message["message"]);
        ++data_count_;
      } else if (message.value("event", "") == "device-disconnected") {
        ++disconnected_;
      }
      changed_.notify_all();
    }
    read_next();
  });
}

void Page::close() {
  // Makes a second call harmless, such as the destructor's after a test has closed the page
  // itself.
  if (!reader_.joinable()) return;
  // The stream is not thread-safe, so the close is posted to run on the reader thread, where the
  // pending read lives.
  net::post(ioc_, [this] { ws_.async_close(beast::websocket::close_code::going_away, [](beast::error_code) {}); });
  reader_.join();
}

Reply Page::invoke(const std::string& command, const json& args, bool as_this_client) {
  shell::testing::HttpClient http(program_.port());
  std::vector<std::pair<std::string, std::string>> headers;
  if (as_this_client) headers.emplace_back("X-Vantorel-Client", client_);
  auto result = http.ipc(command, args.dump(), program_.token(), std::move(headers));
  Reply reply;
  reply.status = result.status;
  // Parsed without exceptions: a body that is not JSON becomes a discarded value, and the status
  // still reaches the caller.
  reply.value = json::parse(result.body, nullptr, false);
  return reply;
}

json Page::call(const std::string& command, const json& args) {
  auto reply = invoke(command, args);
  // A failed command marks the test as failed but does not end it; the caller goes on with
  // whatever value came back.
  EXPECT_TRUE(reply.ok()) << command << " " << args.dump() << " -> " << reply.status << " " << reply.value.dump();
  return reply.value;
}

void Page::connect_device(const std::string& path, const json& settings, bool hide, bool data_channel) {
  call("connect_device", {{"path", path}});
  call("update_tray_status", {{"connected", true}, {"deviceName", "Device"}});
  if (hide) call("hidhide_hide_device", {{"hidPath", path}});
  call("vjoy_connect", {{"deviceId", 1}});
  call("vjoy_update_settings", {{"settings", settings}});
  // Each start takes a fresh channel number: "__CHANNEL__:1", then "__CHANNEL__:2".
  const json polling = {{"onData", "__CHANNEL__:" + std::to_string(next_channel_++)}};
  if (data_channel) {
    call("start_polling_vjoy", polling);
    return;
  }
  // Sent without the client header, so the request does not name this page as the channel's owner.
  const auto reply = invoke("start_polling_vjoy", polling, false);
  EXPECT_TRUE(reply.ok()) << reply.value.dump();
}

void Page::switch_device(const std::string& path, const json& settings) {
  call("connect_device", {{"path", path}});
  call("update_tray_status", {{"connected", true}, {"deviceName", "Device"}});
  call("vjoy_connect", {{"deviceId", 1}});
  call("vjoy_update_settings", {{"settings", settings}});
}

void Page::disconnect_device(const std::string& path, bool unhide) {
  // Runs before the device is closed, and polling stops before the joystick and the device it uses
  // are let go.
  if (unhide) call("hidhide_unhide_device", {{"hidPath", path}});
  call("stop_polling");
  call("vjoy_disconnect");
  call("disconnect_device");
  call("update_tray_status", {{"connected", false}, {"deviceName", nullptr}});
}

std::string Page::find_device(const std::string& product) {
  const json devices = call("scan_devices");
  // The product may be absent or null, so its type is checked before the comparison. The first
  // match wins.
  for (const auto& d : devices)
    if (d.value("product", json()).is_string() && d["product"] == product) return d["path"];
  return {};
}

bool Page::wait_data(const std::function<bool(const json&)>& ready, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The test runs with mutex_ held, so `ready` must not call data_messages() or another method
  // that locks it. A message received before the call can satisfy it at once.
  return changed_.wait_for(lock, limit, [&] { return !last_data_.is_null() && ready(last_data_); });
}

std::uint64_t Page::data_messages() {
  std::lock_guard lock(mutex_);
  return data_count_;
}

bool Page::wait_disconnected(int seen, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Read disconnected_events() before causing the loss and pass it as `seen`: with 0 seen, an
  // event that arrives before this wait has made the count 1 and still ends it.
  return changed_.wait_for(lock, limit, [&] { return disconnected_ > seen; });
}

int Page::disconnected_events() {
  std::lock_guard lock(mutex_);
  return disconnected_;
}

// ---- settings as the page writes them -----------------------------------------------------------

json vjoy_settings(json axes, json buttons) {
  return {{"device_id", 1},       {"deadzone", 0},          {"max_travel", 100},       {"curve", "linear"},
          {"invert_axis", false}, {"output_axis", "axis1"}, {"axes", std::move(axes)}, {"buttons", std::move(buttons)}};
}

json axis_mapping(const std::string& id, int input_byte, bool bits16, const std::string& output_axis, int deadzone) {
  // With bits16 an axis spans two bytes, so the field after one at input_byte 0 starts at 2.
  return {{"id", id},
          {"label", id},
          {"input_byte", input_byte},
          {"input_16bit", bits16},
          {"output_axis", output_axis},
          {"deadzone", deadzone},
          {"max_travel", 100},
          {"curve", "linear"},
          {"invert", false},
          {"smoothing", 1},
          {"lock_limit", nullptr},
          {"enabled", true}};
}

json button_mapping(const std::string& id, int input_byte, int input_bit, const std::string& output_type,
                    int output_id) {
  // Bits count from 0: the third switch of a box is input_bit 2 of byte 0. A test needing another
  // fixed value, such as "inverted", overwrites that key in the result.
  return {{"id", id},
          {"label", id},
          {"input_byte", input_byte},
          {"input_bit", input_bit},
          {"output_type", output_type},
          {"output_id", output_id},
          {"inverted", false},
          {"enabled", true}};
}

}  // namespace vm
