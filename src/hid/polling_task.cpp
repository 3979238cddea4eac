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

}  // namespace

PollingWatchers::PollingWatchers(PollingHost host, shell::Channel on_data) {
  list_.push_back({std::move(host), std::move(on_data)});
}

bool PollingWatchers::add(PollingHost host, shell::Channel on_data) {
  std::lock_guard lock(mutex_);
  if (ended_) return false;
  std::erase_if(list_, [&](const Watcher& w) { return w.on_data.webview() == on_data.webview(); });
  list_.push_back({std::move(host), std::move(on_data)});
  version_.fetch_add(1, std::memory_order_release);
  return true;
}

PollingTask::PollingTask(PollingHost host, SharedHid hid, SharedVJoy vjoy, shell::Channel on_data)
    : hid_(std::move(hid)),
      vjoy_(std::move(vjoy)),
      watchers_(std::make_shared<PollingWatchers>(std::move(host), std::move(on_data))),
      pages_(watchers_->list_) {}

bool PollingTask::follow_watchers() {
  // Asked without the watchers' lock: the shell takes its own.
  std::vector<std::string> gone;
  for (const auto& page : pages_)
    if (!page.host.window_exists || !page.host.window_exists()) gone.push_back(page.on_data.webview());
  const auto version = watchers_->version_.load(std::memory_order_acquire);
  if (gone.empty() && version == watchers_seen_) return true;
  std::lock_guard lock(watchers_->mutex_);
  // The pages whose window is gone are let go of; one that came meanwhile is kept.
  const auto before = watchers_->list_.size();
  std::erase_if(watchers_->list_, [&](const PollingWatchers::Watcher& w) {
    return std::find(gone.begin(), gone.end(), w.on_data.webview()) != gone.end() &&
           std::any_of(pages_.begin(), pages_.end(), [&](const PollingWatchers::Watcher& p) {
             return p.on_data.webview() == w.on_data.webview() && p.on_data.id() == w.on_data.id();
           });
  });
  if (watchers_->list_.size() != before) watchers_->version_.fetch_add(1, std::memory_order_release);
  // A page that came gets the latest state at once, with its analysis.
  if (version != watchers_seen_) sent_.reset();
  pages_ = watchers_->list_;
  watchers_seen_ = watchers_->version_.load(std::memory_order_acquire);
  if (pages_.empty()) watchers_->ended_ = true;
  return !pages_.empty();
}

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
  // take, without waiting (one read each, no poll), what else the queue holds, so that a pass
  // leaves no report behind and a reader that fell behind catches up faster than a device fills
  // the queue. The count of reads is bounded too: a device might send reports of another id
  // faster than they are read.
  for (std::size_t reads = 0; reads < ReportBatch::kCapacity && !batch_.full(); ++reads) {
    auto buffer = batch_.slot();
    auto n = reads == 0 ? device->read_timeout(buffer, read_wait_ms(now_)) : device->read_queued(buffer);
    if (!n) {
      // A removed device fails every later read too: the next pass meets the failure.
      if (batch_.empty()) return read_error(n.error());
      kHidLog.info("HID read error: {}", n.error().text);
      break;
    }
    if (*n == 0) break;
    if (is_input_report(input_id, std::span<const std::uint8_t>(buffer.data(), *n))) batch_.commit(*n);
  }
  // The one clock read of a pass, at the tick's resolution: it times the messages, the thinned
  // lines and the next wait, none of which needs more.
  now_ = platform::coarse_now();
  if (batch_.empty()) return Read::no_data;
  auto hid = hid_->lock();
  // Another device was opened, or this one closed, while the read waited: what it read drives
  // nothing.
  if (hid->connection() != connection) return Read::no_data;
  // Every report teaches the calibration; the message shows the newest one's analysis.
  const auto newest = batch_.newest();
  for (const auto report : batch_.reports().first(batch_.size() - 1)) hid->learn(report, now_);
  hid->analyse(newest, data_.analysis, now_);
  hid->button_detect_scan(batch_.reports());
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

void PollingTask::start_afresh() {
  switched_ = false;
  // What the previous device held has nothing left to release it: a box that reports on change
  // may never report again.
  vjoy_->lock()->release_outputs();
  kCommandsLog.info("Another device was opened: its outputs start released");
  // Nor does the page see anything of it: its figures, and its bytes as a keep-alive under the
  // new device's name, until the new device reports.
  reported_ = false;
  sent_.reset();
  live_data_due_.reset();
  data_.output.axis_outputs.clear();
  data_.output.button_states.clear();
}

PollingTask::Read PollingTask::read_error(const hid_library::ReadError& error) {
  error_kind_ = error.kind;
  // Logged after "HID read error: ", which says what failed: the text is the library's alone.
  error_ = error.text;
  if (error.kind != hid_library::ReadError::Kind::not_connected) kHidLog.info("HID read error: {}", error.text);
  return Read::error;
}

PollingTask::Next PollingTask::pass() {
  if (!follow_watchers()) {
    kCommandsLog.info("Window closed, stopping polling");
    end(true);
    return Next::end;
  }
  const auto read = read_step();
  if (switched_) start_afresh();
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
    end(false);
    return Next::end;
  }
  if (old_count == 0) kCommandsLog.error("HID read error: {}", error_);
  return Next::retry;
}

void PollingTask::on_no_data() {
  error_count_ = 0;
  {
    auto vjoy = vjoy_->lock();
    // An edit of the mappings moved the outputs at once; the page sees them so too, although a
    // device that reports on change may send nothing more.
    if (vjoy->connected() && reported_ && vjoy->settings_version() != settings_shown_) {
      settings_shown_ = vjoy->settings_version();
      if (vjoy->settled_outputs(data_.output)) data_.output_value = data_.output.output_value;
    }
    // A press that began and ended in the last pass is released now, report or not.
    if (vjoy->connected() && vjoy->buttons_pending()) vjoy->flush_buttons(data_.output);
  }
  send_live_data(now_);
}

PollingTask::Next PollingTask::on_report() {
  error_count_ = 0;
  reported_ = true;
  {
    auto vjoy = vjoy_->lock();
    if (vjoy->connected()) {
      // The output step fills the outputs in place, so the mapping ids keep their storage.
      vjoy->output_step(batch_.reports(), data_.analysis.normalized_value, data_.output);
      data_.output_value = data_.output.output_value;
      settings_shown_ = vjoy->settings_version();
      data_.virtual_controller_active = true;
    } else {
      data_.output.axis_outputs.clear();
      data_.output.button_states.clear();
    }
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
  if (!reported_) return;  // no report of this device yet: nothing to show
  // Within the pace nothing goes out, whatever changed: what changed is looked at once it could
  // (the next read waits no longer than that), not on each of the passes before.
  if (sent_ && now - sent_at_ < kLiveDataPace) {
    live_data_due_ = sent_at_ + kLiveDataPace;
    return;
  }
  live_data_due_.reset();
  // data_ holds the latest state: the last report's message, whose button states a pass that
  // read nothing may have changed.
  const bool news = !sent_ || !same_figures(data_, *sent_);
  const bool analysis_due =
      !sent_ || (sent_->analysis.analysis != data_.analysis.analysis && now - analysis_sent_at_ >= kAnalysisInterval);
  if (!news && !analysis_due && now - sent_at_ < kKeepAliveInterval) return;
  write_poll_message(data_, message_, analysis_due ? WithAnalysis::yes : WithAnalysis::no);
  for (const auto& page : pages_)
    if (auto delivered = page.on_data.send_text(message_); !delivered && pass_count_ % kLogEvery == 0)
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

void PollingTask::end(bool quietly) {
  {
    std::lock_guard lock(watchers_->mutex_);
    watchers_->ended_ = true;
  }
  if (quietly) {
    // The pages that watched are gone: nothing may stay pressed or deflected in the game, no key
    // held down for the system. The vJoy device stays acquired on this road.
    vjoy_->lock()->release_outputs();
  } else {
    // The device is gone: every page hears of it (the event goes to every window), and the
    // joystick is let go.
    for (const auto& page : pages_)
      if (page.host.emit) {
        page.host.emit("device-disconnected", nullptr);
        break;
      }
    vjoy_->lock()->relinquish_device();
  }
  kCommandsLog.info("vJoy polling loop stopped");
}

void PollingTask::run(std::stop_token stop) {
  for (;;) {
    if (stop.stop_requested()) {
      end(true);
      return;
    }
    const auto next = pass();
    if (next == Next::end) return;
    // A pass that read or waited for a report goes on at once; only a failing device is retried
    // after a pause.
    if (next == Next::retry && !shell::sleep_for(stop, kErrorPause)) {
      end(true);
      return;
    }
  }
}

}  // namespace vantorel
