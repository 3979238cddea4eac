#include "hid/polling_task.hpp"

#include "hid/hid_log.hpp"

#include "shell/log.hpp"
#include "shell/sleep.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace vantorel {
namespace {

constexpr shell::log::Target kCommandsLog{"vantorel_lib::commands"};
constexpr std::uint64_t kLogEvery = 120;
// A moving device (or a centred axis) would write the pass summary on every pass: at the default
// level it goes out at most once a second, process-wide.
constinit shell::log::Throttle pass_summary_lines{std::chrono::seconds(1)};

// Threads of the tasks the command started, kept until they have ended. At shutdown the
// remaining ones are asked to stop and joined.
class TaskThreads {
 public:
  void add(std::function<void(std::stop_token)> loop) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto thread = shell::Runtime::spawn_loop([loop = std::move(loop), done](std::stop_token stop) {
      loop(stop);
      done->store(true);
    });
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [](const Entry& e) { return e.done->load(); });  // joins the ended ones
    entries_.push_back({std::move(thread), std::move(done)});
  }

 private:
  struct Entry {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;  // guards entries_
  std::vector<Entry> entries_;
};

TaskThreads& task_threads() {
  static TaskThreads threads;
  return threads;
}

}  // namespace

PollingTask::PollingTask(PollingHost host, SharedHid hid, SharedVJoy vjoy, shell::Channel on_data)
    : host_(std::move(host)), hid_(std::move(hid)), vjoy_(std::move(vjoy)), on_data_(std::move(on_data)) {}

PollingTask::Read PollingTask::read_step() {
  auto hid = hid_->lock();
  buffer_.fill(0);
  auto n = hid->read_timeout(buffer_, kReadTimeoutMs);
  if (!n) {
    using Kind = hid_library::ReadError::Kind;
    switch (n.error().kind) {
      case Kind::timed_out: return Read::no_data;
      case Kind::not_connected:
        error_kind_ = Kind::not_connected;
        error_ = n.error().text;
        return Read::error;
      case Kind::failed: break;
    }
    kHidLog.info("HID read error: {}", n.error().text);
    error_kind_ = Kind::failed;
    error_ = "read error: Read error: " + n.error().text;
    return Read::error;
  }
  if (*n == 0) return Read::no_data;
  data_.raw = buffer_;
  data_.raw_size = *n;
  data_.analysis = hid->analyse(data_.report());
  data_.output_value = data_.analysis.normalized_value;
  data_.virtual_controller_active = false;
  return Read::report;
}

PollingTask::Next PollingTask::pass() {
  if (!host_.window_exists || !host_.window_exists()) {
    kCommandsLog.info("Window closed, stopping polling");
    end_quietly();
    return Next::end;
  }
  switch (read_step()) {
    case Read::no_data: error_count_ = 0; return Next::pass;
    case Read::error: return on_error();
    case Read::report: break;
  }
  return on_report();
}

PollingTask::Next PollingTask::on_error() {
  const auto old_count = error_count_++;
  if (error_kind_ == hid_library::ReadError::Kind::not_connected || error_count_ >= kMaxReadErrors) {
    kCommandsLog.info("Device disconnected, stopping polling");
    if (host_.emit) host_.emit("device-disconnected", nullptr);
    vjoy_->lock()->relinquish_device();
    kCommandsLog.info("vJoy polling loop stopped");
    return Next::end;
  }
  if (old_count == 0) kCommandsLog.error("HID read error: {}", error_);
  return Next::retry;
}

PollingTask::Next PollingTask::on_report() {
  error_count_ = 0;
  {
    auto vjoy = vjoy_->lock();
    if (vjoy->connected()) {
      // The output step fills the outputs in place, so the mapping ids keep their storage.
      vjoy->output_step(data_.report(), data_.analysis.normalized_value, data_.output);
      data_.output_value = data_.output.output_value;
      data_.virtual_controller_active = true;
    } else {
      data_.output.axis_outputs.clear();
      data_.output.button_states.clear();
    }
  }
  hid_->lock()->button_detect_scan(data_.report());

  ++pass_count_;
  const bool thinned_pass = pass_count_ % kLogEvery == 0;
  if (thinned_pass || data_.analysis.normalized_value != 0)
    kCommandsLog.log(pass_summary_lines.level(), "vJoy: normalized={}, output={}, active={}",
                     data_.analysis.normalized_value, data_.output_value, data_.virtual_controller_active);
  write_poll_message(data_, message_);
  if (auto sent = on_data_.send_text(message_); !sent && thinned_pass)
    kCommandsLog.error("Failed to send via channel: {}", sent.error());
  return Next::pass;
}

void PollingTask::end_quietly() {
  // The vJoy device stays acquired on this road, but no key may stay held down for the system.
  vjoy_->lock()->release_keys();
  kCommandsLog.info("vJoy polling loop stopped");
}

void PollingTask::run(std::stop_token stop) {
  for (;;) {
    if (stop.stop_requested()) {
      end_quietly();
      return;
    }
    const auto next = pass();
    if (next == Next::end) return;
    if (!shell::sleep_for(stop, next == Next::retry ? kErrorPause : kPassPause)) {
      end_quietly();
      return;
    }
  }
}

namespace {

std::function<void(std::stop_token)> polling_loop(PollingHost host, SharedHid hid, SharedVJoy vjoy,
                                                  shell::Channel on_data) {
  auto task = std::make_shared<PollingTask>(std::move(host), std::move(hid), std::move(vjoy), std::move(on_data));
  return [task = std::move(task)](std::stop_token stop) mutable {
    task->run(stop);
    task.reset();  // the task drops its references to the shared objects when it ends
  };
}

}  // namespace

std::jthread spawn_polling_task(PollingHost host, SharedHid hid, SharedVJoy vjoy, shell::Channel on_data) {
  return shell::Runtime::spawn_loop(polling_loop(std::move(host), std::move(hid), std::move(vjoy), std::move(on_data)));
}

void start_polling_task(PollingHost host, SharedHid hid, SharedVJoy vjoy, shell::Channel on_data) {
  task_threads().add(polling_loop(std::move(host), std::move(hid), std::move(vjoy), std::move(on_data)));
}

}  // namespace vantorel
