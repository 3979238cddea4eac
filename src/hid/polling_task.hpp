// The polling task: the loop that makes the connected HID device drive the virtual controller
// and streams each report's analysis to the pages that watch it.
//
// Lock order within a pass: the HidManager lock (to take the open device), released; the device's
// own read lock while a read waits for reports, released; the HidManager lock (analysis and button
// detection), released; the VJoyController lock (output step), released. No step holds two, and
// the channel sends, the event, the logging of the task's own lines and every sleep happen with no
// lock held. The watchers' lock guards only their list.
#pragma once

#include "hid/hid_manager.hpp"
#include "hid/polling_data.hpp"
#include "hid/report_batch.hpp"
#include "vjoy_controller/vjoy_controller.hpp"

#include "shell/channel.hpp"
#include "shell/json.hpp"
#include "shell/runtime.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

namespace vantorel {

using SharedHid = std::shared_ptr<shell::Mutex<HidManager>>;
using SharedVJoy = std::shared_ptr<shell::Mutex<VJoyController>>;

// How the task reaches the window of a page that watches the device.
struct PollingHost {
  std::function<bool()> window_exists;
  std::function<void(std::string_view event, const shell::json& payload)> emit;
};

// A pass waits this long at most for the device's next report: reports are read as the kernel
// delivers them, with no pause while they flow, so that its queue (63 reports) never fills.
inline constexpr int kReadTimeoutMs = static_cast<int>(hid_library::kNodeReadTick.count());
inline constexpr std::chrono::milliseconds kErrorPause{100};
// The page gets the latest state at most this often (a display's frame), however fast the device
// reports: what goes to the game is never held back, what goes to the page is paced.
inline constexpr std::chrono::milliseconds kLiveDataPace{16};
inline constexpr std::uint32_t kMaxReadErrors = 10;
// Live data goes out when the report or its figures change. While they stay the same (a device at
// rest, or one that reports only when an input changes) the last message goes out again this
// often, well within the 2 s after which the page takes the device for lost.
inline constexpr std::chrono::milliseconds kKeepAliveInterval{1000};
// The analysis (an entry per report byte, most of the message) goes out when it changed, at most
// this often: the page shows only how many bytes move.
inline constexpr std::chrono::milliseconds kAnalysisInterval{250};

// The pages that one polling task streams to: each one's window (the task ends once none is left)
// and data channel. Shared by the task and whoever adds pages to it while it runs.
class PollingWatchers {
 public:
  PollingWatchers(PollingHost host, shell::Channel on_data);

  // Adds a page, in place of one of the same web view (a page loaded again there); false once the
  // task has ended, so that the caller starts another.
  bool add(PollingHost host, shell::Channel on_data);

 private:
  friend class PollingTask;
  struct Watcher {
    PollingHost host;
    shell::Channel on_data;
  };

  std::mutex mutex_;  // guards list_ and ended_
  std::vector<Watcher> list_;
  bool ended_ = false;
  // Raised by every change of the list, so that the task copies it only then.
  std::atomic<std::uint64_t> version_{0};
};

class PollingTask {
 public:
  enum class Next { pass, retry, end };  // after a pass: the next at once, after 100 ms, or stop

  PollingTask(PollingHost host, SharedHid hid, SharedVJoy vjoy, shell::Channel on_data);

  // One pass without its pause.
  Next pass();
  // Passes and pauses until the task ends (or `stop` is requested at shutdown).
  void run(std::stop_token stop);

  std::uint64_t pass_count() const { return pass_count_; }
  // The pages it streams to; more can be added while it runs.
  const std::shared_ptr<PollingWatchers>& watchers() const { return watchers_; }

 private:
  enum class Read { report, no_data, error };
  Read read_step();
  Read read_error(const hid_library::ReadError& error);
  // How long the next read may wait: until the live data held back by the pace is due.
  int read_wait_ms(std::chrono::steady_clock::time_point now) const;
  // Notes the device the manager has open; another one than the outputs followed so far means
  // that they are released before the new one drives them, and that the page is shown nothing of
  // the old one.
  void note_device(std::uint64_t connection, const std::optional<DeviceInfo>& open);
  void start_afresh();
  // Copies the watchers' list when it changed; false when no page watches any more (the task then
  // ends).
  bool follow_watchers();
  Next on_error();
  Next on_report();
  void on_no_data();
  // Sends the latest state when it shows something new, or again when the page has heard
  // nothing for kKeepAliveInterval.
  void send_live_data(std::chrono::steady_clock::time_point now);
  void end(bool quietly);

  SharedHid hid_;
  SharedVJoy vjoy_;
  std::shared_ptr<PollingWatchers> watchers_;
  // The watchers as of version `watchers_seen_`; the task's own copy, read without their lock.
  std::vector<PollingWatchers::Watcher> pages_;
  std::uint64_t watchers_seen_ = 0;
  std::uint64_t pass_count_ = 0;
  std::uint32_t error_count_ = 0;
  // Of the last read step that failed.
  hid_library::ReadError::Kind error_kind_ = hid_library::ReadError::Kind::failed;
  std::string error_;
  ReportBatch batch_;
  // Reused from pass to pass, with the message's text, so that a pass allocates nothing.
  PollData data_;
  std::string message_;
  // Whether data_ holds a report of the device driven now: none yet, nothing to show.
  bool reported_ = false;
  // The controller's settings version that data_'s outputs were computed under.
  std::uint64_t settings_shown_ = 0;
  // What went out last: the message (its analysis is the last one sent), and when.
  std::optional<PollData> sent_;
  std::chrono::steady_clock::time_point sent_at_{};
  std::chrono::steady_clock::time_point analysis_sent_at_{};
  // When the latest state, held back by the pace, is to go out; none while nothing waits.
  std::optional<std::chrono::steady_clock::time_point> live_data_due_;
  // The device whose inputs the outputs follow, as of the manager's connection count seen last.
  std::optional<DeviceInfo> driven_;
  // The time of the last read's return (the one clock read of a pass).
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
  std::uint64_t seen_connection_ = 0;
  bool switched_ = false;
};

}  // namespace vantorel
