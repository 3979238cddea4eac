// The polling task: the loop that makes the connected HID device drive the virtual controller
// and streams each report's analysis to the front end.
//
// Lock order within a pass: the HidManager lock (read and analysis), released; the
// VJoyController lock (output step), released; the HidManager lock again (button detection),
// released. No step holds both, and the channel send, the event, the logging and every sleep
// happen with no lock held.
#pragma once

#include "hid/hid_manager.hpp"
#include "hid/polling_data.hpp"
#include "vjoy_controller/vjoy_controller.hpp"

#include "shell/channel.hpp"
#include "shell/json.hpp"
#include "shell/runtime.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>
#include <thread>

namespace vantorel {

using SharedHid = std::shared_ptr<shell::Mutex<HidManager>>;
using SharedVJoy = std::shared_ptr<shell::Mutex<VJoyController>>;

// How the task reaches the window that started it.
struct PollingHost {
  std::function<bool()> window_exists;
  std::function<void(std::string_view event, const shell::json& payload)> emit;
};

inline constexpr int kReadTimeoutMs = 16;
inline constexpr std::chrono::milliseconds kPassPause{8};
inline constexpr std::chrono::milliseconds kErrorPause{100};
inline constexpr std::uint32_t kMaxReadErrors = 10;

class PollingTask {
 public:
  enum class Next { pass, retry, end };  // after a pass: pause 8 ms, pause 100 ms, or stop

  PollingTask(PollingHost host, SharedHid hid, SharedVJoy vjoy, shell::Channel on_data);

  // One pass without its pause.
  Next pass();
  // Passes and pauses until the task ends (or `stop` is requested at shutdown).
  void run(std::stop_token stop);

  std::uint64_t pass_count() const { return pass_count_; }

 private:
  enum class Read { report, no_data, error };
  Read read_step();
  Next on_error();
  Next on_report();
  void end_quietly();

  PollingHost host_;
  SharedHid hid_;
  SharedVJoy vjoy_;
  shell::Channel on_data_;
  std::uint64_t pass_count_ = 0;
  std::uint32_t error_count_ = 0;
  // Of the last read step that failed.
  hid_library::ReadError::Kind error_kind_ = hid_library::ReadError::Kind::failed;
  std::string error_;
  std::array<std::uint8_t, kReportCapacity> buffer_{};
  // Reused from pass to pass, with the message's text, so that a pass allocates nothing.
  PollData data_;
  std::string message_;
};

// Spawns a polling task on a thread of its own; dropping the thread stops and joins it.
std::jthread spawn_polling_task(PollingHost host, SharedHid hid, SharedVJoy vjoy, shell::Channel on_data);

// The command's road: spawns the task and keeps its thread for the rest of the run (each call
// starts one more task; nothing stops a running one but its own end).
void start_polling_task(PollingHost host, SharedHid hid, SharedVJoy vjoy, shell::Channel on_data);

}  // namespace vantorel
