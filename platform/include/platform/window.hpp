// Top-level windows and window messages, as the program expects them of Windows.
//
// On a Linux desktop there are no such windows (no dialog to confirm, no simulator window to
// notify): the desktop backend lists none, registers message names itself and broadcasts to
// nobody. Tests install the recording backend, which they fill with windows and read back
// every message sent. The backend is process-wide and chosen at one place.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::window {

using Handle = std::uint64_t;

// The broadcast target of SendNotifyMessage (HWND_BROADCAST).
inline constexpr Handle kBroadcast = 0xFFFF;
inline constexpr std::uint32_t kWmCommand = 0x0111;
inline constexpr std::uintptr_t kIdOk = 1;

struct WindowInfo {
  Handle handle = 0;
  std::string class_name;  // "#32770" for a standard dialog
  std::string title;       // UTF-8
};

// One message as a backend received it.
struct Message {
  Handle target = 0;  // kBroadcast for a broadcast
  std::uint32_t id = 0;
  std::uintptr_t wparam = 0;
  std::intptr_t lparam = 0;

  bool operator==(const Message&) const = default;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Whether this system has top-level windows at all: a Linux desktop has none to list.
  virtual bool has_windows() const = 0;
  // Top-level windows of `class_name` (every class when empty), in Z order.
  virtual std::vector<WindowInfo> windows(std::string_view class_name) = 0;
  // Sends `message` to one window and waits for it to be handled; false when the window is gone.
  virtual bool send(const Message& message) = 0;
  // The message id of `name` (0xC000 to 0xFFFF; the same name gives the same id), or an error.
  virtual std::expected<std::uint32_t, std::string> register_message(std::string_view name) = 0;
  // Posts `message` to every top-level window without waiting, or an error.
  virtual std::expected<void, std::string> broadcast(const Message& message) = 0;
};

// The process-wide backend: the desktop backend unless a test installed another.
Backend& backend();
void install_backend(std::shared_ptr<Backend> backend);
// Back to the desktop backend.
void reset_backend();

// Calls of the program's code, through the current backend. `has_windows` is false on a Linux
// desktop: what would wait for a dialog to appear need not wait there.
bool has_windows();
std::vector<WindowInfo> top_level_windows(std::string_view class_name = {});
// WM_COMMAND with `wparam` and `lparam` to one window (the dialog's OK: wparam kIdOk).
bool send_command(Handle window, std::uintptr_t wparam, std::intptr_t lparam = 0);
std::expected<std::uint32_t, std::string> register_message(std::string_view name);
std::expected<void, std::string> broadcast(std::uint32_t id, std::uintptr_t wparam, std::intptr_t lparam);

// The desktop backend's message registry, shared by the recording backend: ids from 0xC000 up,
// one per name, for the whole run.
class MessageRegistry {
 public:
  std::expected<std::uint32_t, std::string> id_of(std::string_view name);

 private:
  std::mutex mutex_;
  std::vector<std::string> names_;  // guarded by mutex_; index i has id 0xC000 + i
};

// For tests: windows that the test adds and removes, and every message that was sent.
class RecordingBackend : public Backend {
 public:
  // Adds a top-level window (on top of the others) and returns its handle.
  Handle add_window(std::string class_name, std::string title);
  void remove_window(Handle handle);

  // Called for every message sent to a window or broadcast, outside the backend's lock (a
  // dialog that closes itself on its OK command removes its window here).
  void on_message(std::function<void(const Message&)> handler);

  // Makes the next registrations or broadcasts fail (as the system call would) until cleared.
  void fail_registration(bool fail);
  void fail_broadcast(bool fail);

  std::vector<Message> sent() const;
  std::vector<Message> broadcasts() const;
  void clear_sent();

  bool has_windows() const override { return true; }
  std::vector<WindowInfo> windows(std::string_view class_name) override;
  bool send(const Message& message) override;
  std::expected<std::uint32_t, std::string> register_message(std::string_view name) override;
  std::expected<void, std::string> broadcast(const Message& message) override;

 private:
  mutable std::mutex mutex_;
  // Guarded by mutex_:
  std::vector<WindowInfo> windows_;  // front is the top of the Z order
  std::vector<Message> sent_;
  std::function<void(const Message&)> handler_;
  Handle next_handle_ = 0x10000;
  bool fail_registration_ = false;
  bool fail_broadcast_ = false;
  MessageRegistry registry_;
};

// Installs a fresh recording backend for the lifetime of the returned guard.
class ScopedRecording {
 public:
  ScopedRecording();
  ~ScopedRecording();
  ScopedRecording(const ScopedRecording&) = delete;
  ScopedRecording& operator=(const ScopedRecording&) = delete;
  RecordingBackend& operator*() const { return *backend_; }
  RecordingBackend* operator->() const { return backend_.get(); }

 private:
  std::shared_ptr<RecordingBackend> backend_;
};

}  // namespace platform::window
