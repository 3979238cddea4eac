// The window backends: the desktop one (no windows on a Linux desktop) and the recording one.
#include "platform/window.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace platform::window {
namespace {

// A Linux desktop has no Windows windows: nothing to list, nothing to confirm. A broadcast
// reaches the windows there are, none, which is what SendNotifyMessage reports as success.
class DesktopBackend : public Backend {
 public:
  bool has_windows() const override { return false; }
  std::vector<WindowInfo> windows(std::string_view) override { return {}; }
  bool send(const Message&) override { return false; }
  std::expected<std::uint32_t, std::string> register_message(std::string_view name) override {
    return registry_.id_of(name);
  }
  std::expected<void, std::string> broadcast(const Message&) override { return {}; }

 private:
  // Ids belong to this registry. The desktop backend is built once and kept, so a name keeps its
  // id when a recording is installed and later reset.
  MessageRegistry registry_;
};

struct Current {
  std::mutex mutex;
  std::shared_ptr<Backend> desktop = std::make_shared<DesktopBackend>();
  // Initialised from `desktop`, so it must stay declared after it. `desktop` itself is not
  // reassigned, which leaves install_backend a fallback at any time.
  std::shared_ptr<Backend> backend = desktop;  // guarded by mutex
};

// Built on first use, so a call made during another file's static initialisation still finds a
// ready backend.
Current& current() {
  static Current instance;
  return instance;
}

// Hands out a shared copy so that callers run the backend's method with the mutex released. A
// backend replaced during such a call stays alive until the call returns, and a message handler
// may itself call install_backend without deadlock.
std::shared_ptr<Backend> current_backend() {
  auto& c = current();
  std::lock_guard lock(c.mutex);
  return c.backend;
}

}  // namespace

// The temporary owner ends with this statement, so the reference is good only while the backend
// stays installed or is owned elsewhere.
Backend& backend() { return *current_backend(); }

void install_backend(std::shared_ptr<Backend> backend) {
  auto& c = current();
  std::lock_guard lock(c.mutex);
  c.backend = backend ? std::move(backend) : c.desktop;
}

void reset_backend() { install_backend(nullptr); }

bool has_windows() { return current_backend()->has_windows(); }

std::vector<WindowInfo> top_level_windows(std::string_view class_name) {
  return current_backend()->windows(class_name);
}

bool send_command(Handle window, std::uintptr_t wparam, std::intptr_t lparam) {
  return current_backend()->send(Message{window, kWmCommand, wparam, lparam});
}

std::expected<std::uint32_t, std::string> register_message(std::string_view name) {
  return current_backend()->register_message(name);
}

std::expected<void, std::string> broadcast(std::uint32_t id, std::uintptr_t wparam, std::intptr_t lparam) {
  // Marking the target with kBroadcast is what lets RecordingBackend::broadcasts pick these out of
  // the shared log.
  return current_backend()->broadcast(Message{kBroadcast, id, wparam, lparam});
}

// ---- MessageRegistry --------------------------------------------------------------------

std::expected<std::uint32_t, std::string> MessageRegistry::id_of(std::string_view name) {
  constexpr std::uint32_t kFirst = 0xC000;
  // Ids run from 0xC000 to 0xC000 + 0x3FFF = 0xFFFF, so a full registry still fits 16 bits.
  constexpr std::size_t kRoom = 0x4000;
  if (name.empty()) return std::unexpected(std::string("a window message needs a name"));
  std::lock_guard lock(mutex_);
  // Searched before the room check, so a name already known keeps resolving when the registry is
  // full.
  auto found = std::find(names_.begin(), names_.end(), name);
  // The id is the name's position: the third name registered gets 0xC002. Removing or reordering
  // entries would change ids already handed out.
  if (found != names_.end()) return kFirst + static_cast<std::uint32_t>(found - names_.begin());
  if (names_.size() >= kRoom) return std::unexpected(fmt::format("no room to register `{}`", name));
  names_.emplace_back(name);
  return kFirst + static_cast<std::uint32_t>(names_.size() - 1);
}

// ---- RecordingBackend -------------------------------------------------------------------

Handle RecordingBackend::add_window(std::string class_name, std::string title) {
  std::lock_guard lock(mutex_);
  Handle handle = next_handle_++;
  // New windows go in front, which keeps the list topmost first without any sorting.
  windows_.insert(windows_.begin(), WindowInfo{handle, std::move(class_name), std::move(title)});
  return handle;
}

void RecordingBackend::remove_window(Handle handle) {
  std::lock_guard lock(mutex_);
  std::erase_if(windows_, [&](const WindowInfo& w) { return w.handle == handle; });
}

void RecordingBackend::on_message(std::function<void(const Message&)> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void RecordingBackend::fail_registration(bool fail) {
  std::lock_guard lock(mutex_);
  fail_registration_ = fail;
}

void RecordingBackend::fail_broadcast(bool fail) {
  std::lock_guard lock(mutex_);
  fail_broadcast_ = fail;
}

std::vector<Message> RecordingBackend::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

std::vector<Message> RecordingBackend::broadcasts() const {
  std::lock_guard lock(mutex_);
  std::vector<Message> result;
  // sent_ logs direct messages and broadcasts together in sending order; the copy keeps that
  // order.
  std::copy_if(sent_.begin(), sent_.end(), std::back_inserter(result),
               [](const Message& m) { return m.target == kBroadcast; });
  return result;
}

void RecordingBackend::clear_sent() {
  std::lock_guard lock(mutex_);
  sent_.clear();
}

std::vector<WindowInfo> RecordingBackend::windows(std::string_view class_name) {
  std::lock_guard lock(mutex_);
  std::vector<WindowInfo> result;
  // An empty class name selects all windows.
  std::copy_if(windows_.begin(), windows_.end(), std::back_inserter(result),
               [&](const WindowInfo& w) { return class_name.empty() || w.class_name == class_name; });
  return result;
}

bool RecordingBackend::send(const Message& message) {
  // The handler is copied under the lock and called after it is released, because a handler may
  // call remove_window or sent, which take the same mutex.
  std::function<void(const Message&)> handler;
  {
    std::lock_guard lock(mutex_);
    bool present =
        std::any_of(windows_.begin(), windows_.end(), [&](const WindowInfo& w) { return w.handle == message.target; });
    // A message to an unknown or removed handle is neither logged nor handed to the handler.
    if (!present) return false;
    // Logged before the handler runs, so a handler that reads sent() finds the message it is
    // handling.
    sent_.push_back(message);
    handler = handler_;
  }
  if (handler) handler(message);
  return true;
}

std::expected<std::uint32_t, std::string> RecordingBackend::register_message(std::string_view name) {
  {
    std::lock_guard lock(mutex_);
    // Checked before the registry, so a name registered earlier fails too while the flag is set;
    // its id returns once the flag is cleared.
    if (fail_registration_) {
      return std::unexpected(fmt::format("RegisterWindowMessage(\"{}\") failed", name));
    }
  }
  return registry_.id_of(name);
}

std::expected<void, std::string> RecordingBackend::broadcast(const Message& message) {
  std::function<void(const Message&)> handler;
  {
    std::lock_guard lock(mutex_);
    // A failing broadcast leaves no trace in the log and does not reach the handler.
    if (fail_broadcast_) return std::unexpected(std::string("SendNotifyMessage failed"));
    sent_.push_back(message);
    handler = handler_;
  }
  if (handler) handler(message);
  return {};
}

// The guard shares ownership with the installed slot, so the recording stays readable through it
// even if another backend is installed meanwhile.
ScopedRecording::ScopedRecording() : backend_(std::make_shared<RecordingBackend>()) { install_backend(backend_); }

// Goes back to the desktop backend, not to whatever was installed before, so an inner guard's end
// also ends an outer one's recording.
ScopedRecording::~ScopedRecording() { reset_backend(); }

}  // namespace platform::window
