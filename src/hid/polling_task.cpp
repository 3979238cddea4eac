#include "hid/polling_task.hpp"

#include "hid/hid_log.hpp"

#include "platform/clock.hpp"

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
  std::shared_ptr<OpenDevice> device;
  std::uint64_t connection = 0;
  std::optional<std::uint8_t> input_id;
  {
    auto hid = hid_->lock();
    device = hid->reader();
    connection = hid->connection();
    input_id = hid->input_report_id();
    batch_.resize(hid->report_size());
    note_device(connection, hid->connected_device());
  }
  if (!device) return read_error({hid_library::ReadError::Kind::not_connected, "not connected"});
  // Waits for the device without the manager's lock. The first read waits for a report; the next
  // take, without waiting, what else the queue holds, so that a pass leaves no report behind. A
  // device read as fast as it reports has nothing queued behind its report: while the last look
  // found nothing, only every kDrainEvery-th pass looks (each look costs a call, and a queue that
  // grows is met within a few passes). The count of reads is bounded too: a device might send
  // reports of another id faster than they are read.
  const int wait = read_wait_ms(now_);
  const bool drain = queued_behind_ || passes_since_drain_ + 1 >= kDrainEvery;
  passes_since_drain_ = drain ? 0 : passes_since_drain_ + 1;
  std::size_t reads = 0;
  for (; reads < ReportBatch::kCapacity && !batch_.full() && (reads == 0 || drain); ++reads) {
    auto buffer = batch_.slot();
    auto n = device->read_timeout(buffer, reads == 0 ? wait : 0);
    if (!n) {
      // A removed device fails every later read too: the next pass meets the failure.
      if (batch_.empty()) return read_error(n.error());
      kHidLog.info("HID read error: {}", n.error().text);
      break;
    }
    if (*n == 0) break;
    if (is_input_report(input_id, std::span<const std::uint8_t>(buffer.data(), *n))) batch_.commit(*n);
  }
  if (drain) queued_behind_ = reads > 1;
  // The one clock read of a pass, at the tick's resolution: it times the messages, the thinned
  // lines and the next wait, none of which needs more.
  now_ = platform::coarse_now();
  if (batch_.empty()) return Read::no_data;
  auto hid = hid_->lock();
  // Another device was opened, or this one closed, while the read waited: what it read drives
  // nothing.
  if (hid->connection() != connection) return Read::no_data;
  // Every report teaches the calibration; the message shows the newest one's analysis.
  for (const auto report : batch_.reports()) data_.analysis = hid->analyse(report, now_);
  const auto newest = batch_.newest();
  data_.raw.assign(newest.begin(), newest.end());
  data_.output_value = data_.analysis.normalized_value;
  data_.virtual_controller_active = false;
  return Read::report;
}

int PollingTask::read_wait_ms(std::chrono::steady_clock::time_point now) const {
  if (!live_data_due_) return kReadTimeoutMs;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*live_data_due_ - now).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, kReadTimeoutMs));
}

void PollingTask::note_device(std::uint64_t connection, const std::optional<DeviceInfo>& open) {
  if (connection == seen_connection_ || !open) return;
  seen_connection_ = connection;
  // The same device opened again (the page reconnects after a silence) keeps what it holds.
  if (driven_ && *driven_ == *open) return;
  if (driven_) switched_ = true;
  driven_ = open;
}

void PollingTask::release_switched_outputs() {
  switched_ = false;
  // What the previous device held has nothing left to release it: a box that reports on change
  // may never report again.
  vjoy_->lock()->release_outputs();
  kCommandsLog.info("Another device was opened: its outputs start released");
}

PollingTask::Read PollingTask::read_error(const hid_library::ReadError& error) {
  error_kind_ = error.kind;
  // Logged after "HID read error: ", which says what failed: the text is the library's alone.
  error_ = error.text;
  if (error.kind != hid_library::ReadError::Kind::not_connected) kHidLog.info("HID read error: {}", error.text);
  return Read::error;
}

PollingTask::Next PollingTask::pass() {
  if (!host_.window_exists || !host_.window_exists()) {
    kCommandsLog.info("Window closed, stopping polling");
    end_quietly();
    return Next::end;
  }
  const auto read = read_step();
  if (switched_) release_switched_outputs();
  switch (read) {
    case Read::no_data: on_no_data(); return Next::pass;
    case Read::error: return on_error();
    case Read::report: break;
  }
  return on_report();
}

PollingTask::Next PollingTask::on_error() {
  using Kind = hid_library::ReadError::Kind;
  const auto old_count = error_count_++;
  // A removed device ends the task at once: its outputs are released within this pass, not
  // after ten failed reads, and the page hears of it.
  if (error_kind_ != Kind::failed || error_count_ >= kMaxReadErrors) {
    kCommandsLog.info("Device disconnected, stopping polling");
    if (host_.emit) host_.emit("device-disconnected", nullptr);
    vjoy_->lock()->relinquish_device();
    kCommandsLog.info("vJoy polling loop stopped");
    return Next::end;
  }
  if (old_count == 0) kCommandsLog.error("HID read error: {}", error_);
  return Next::retry;
}

void PollingTask::on_no_data() {
  error_count_ = 0;
  {
    auto vjoy = vjoy_->lock();
    // A press that began and ended in the last pass is released now, report or not.
    if (vjoy->connected() && vjoy->buttons_pending()) vjoy->flush_buttons(data_.output);
  }
  send_live_data(now_);
}

PollingTask::Next PollingTask::on_report() {
  error_count_ = 0;
  {
    auto vjoy = vjoy_->lock();
    if (vjoy->connected()) {
      // The output step fills the outputs in place, so the mapping ids keep their storage.
      vjoy->output_step(batch_.reports(), data_.analysis.normalized_value, data_.output);
      data_.output_value = data_.output.output_value;
      data_.virtual_controller_active = true;
    } else {
      data_.output.axis_outputs.clear();
      data_.output.button_states.clear();
    }
  }
  {
    auto hid = hid_->lock();
    for (const auto report : batch_.reports()) hid->button_detect_scan(report);
  }

  ++pass_count_;
  const bool thinned_pass = pass_count_ % kLogEvery == 0;
  if (thinned_pass || data_.analysis.normalized_value != 0)
    kCommandsLog.log(pass_summary_lines.allow(now_) ? shell::log::Level::info : shell::log::Level::debug,
                     "vJoy: normalized={}, output={}, active={}", data_.analysis.normalized_value, data_.output_value,
                     data_.virtual_controller_active);
  send_live_data(now_);
  return Next::pass;
}

void PollingTask::send_live_data(std::chrono::steady_clock::time_point now) {
  if (pass_count_ == 0) return;  // no report yet: nothing to show
  // data_ holds the latest state: the last report's message, whose button states a pass that
  // read nothing may have changed.
  const bool news = !sent_ || !same_figures(data_, *sent_);
  const bool analysis_due =
      !sent_ || (sent_->analysis.analysis != data_.analysis.analysis && now - analysis_sent_at_ >= kAnalysisInterval);
  if (!news && !analysis_due && now - sent_at_ < kKeepAliveInterval) {
    live_data_due_.reset();
    return;
  }
  if (sent_ && now - sent_at_ < kLiveDataPace) {
    live_data_due_ = sent_at_ + kLiveDataPace;  // the next read waits no longer than that
    return;
  }
  live_data_due_.reset();
  write_poll_message(data_, message_, analysis_due ? WithAnalysis::yes : WithAnalysis::no);
  if (auto delivered = on_data_.send_text(message_); !delivered && pass_count_ % kLogEvery == 0)
    kCommandsLog.error("Failed to send via channel: {}", delivered.error());
  sent_at_ = now;
  if (analysis_due) analysis_sent_at_ = now;
  // What the page now holds: this message, with the analysis it last received.
  if (!sent_) {
    sent_ = data_;
  } else {
    const AnalysisList held = sent_->analysis.analysis;
    *sent_ = data_;
    if (!analysis_due) sent_->analysis.analysis = held;
  }
}

void PollingTask::end_quietly() {
  // The page that watched is gone: nothing may stay pressed or deflected in the game, no key
  // held down for the system. The vJoy device stays acquired on this road.
  vjoy_->lock()->release_outputs();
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
    // A pass that read or waited for a report goes on at once; only a failing device is retried
    // after a pause.
    if (next == Next::retry && !shell::sleep_for(stop, kErrorPause)) {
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

void start_polling_task(PollingHost host, SharedHid hid, SharedVJoy vjoy, shell::Channel on_data) {
  task_threads().add(polling_loop(std::move(host), std::move(hid), std::move(vjoy), std::move(on_data)));
}

}  // namespace vantorel
