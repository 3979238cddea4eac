// The polling task against a scripted device: messages, read errors, the ending roads.
#include "hid/polling_task.hpp"
#include "commands/bodies.hpp"
#include "hid/polling_tasks.hpp"
#include "hid_test_support.hpp"
#include "vjoy_controller/tests/vjoy_test_support.hpp"

#include "platform/input.hpp"
#include "shell/channel.hpp"
#include "shell/json.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vantorel {
namespace {

using namespace vantorel::testing;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
constexpr const char* kPath = "/dev/hidraw0";

class RecordingSink : public shell::MessageSink {
 public:
  bool deliver(const std::string&, std::uint32_t, std::string_view message) override {
    auto parsed = shell::parse_json(message);
    std::lock_guard lock(mutex_);
    messages_.push_back(parsed ? *parsed : shell::json("unreadable message: " + std::string(message)));
    arrived_.notify_all();
    return open_;
  }
  std::vector<shell::json> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  // Waits until at least `n` messages came; false on time-out.
  bool wait_for(std::size_t n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return messages_.size() >= n; });
  }
  // Waits until a message carries these report bytes; false on time-out.
  bool wait_for_raw(const Bytes& raw, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] {
      return std::ranges::any_of(messages_, [&](const shell::json& m) { return m.value("rawData", Bytes{}) == raw; });
    });
  }
  // The report bytes of the messages, a keep-alive's repeat of the one before left out.
  std::vector<Bytes> raw_data_sent() const {
    std::lock_guard lock(mutex_);
    std::vector<Bytes> raws;
    for (const auto& m : messages_) {
      auto raw = m.value("rawData", Bytes{});
      if (raws.empty() || raws.back() != raw) raws.push_back(std::move(raw));
    }
    return raws;
  }

 private:
  mutable std::mutex mutex_;  // guards messages_
  std::condition_variable arrived_;
  std::vector<shell::json> messages_;
  bool open_ = true;
};

class PollingTest : public FakeHidTest {
 protected:
  void SetUp() override {
    FakeHidTest::SetUp();
    hidapi_fake::plug(wheel(kPath));
    hid_ = std::make_shared<shell::Mutex<HidManager>>(make_manager());
    ASSERT_TRUE(hid_->lock()->open(kPath));
    // No vJoy library unless a test connects one: every pass skips the output step.
    vjoy_ = std::make_shared<shell::Mutex<VJoyController>>(&vantorel::testing::no_library, keyboard_);
  }

  void start() {
    PollingHost host{
        .window_exists = [this] { return window_.load(); },
        .emit =
            [this](std::string_view event, const shell::json& payload) {
              std::lock_guard lock(mutex_);
              events_.emplace_back(std::string(event), payload);
            },
    };
    PollingTask task(std::move(host), hid_, vjoy_, shell::Channel(sink_, "main", 7));
    thread_ = std::jthread([this, task = std::move(task)](std::stop_token stop) mutable {
      task.run(stop);
      std::lock_guard lock(mutex_);
      ended_ = true;
      ended_cv_.notify_all();
    });
  }

  bool wait_end(std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    return ended_cv_.wait_for(lock, limit, [this] { return ended_; });
  }

  std::function<void(std::string_view, const shell::json&)> host_emit() {
    return [this](std::string_view event, const shell::json& payload) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(event), payload);
    };
  }

  std::vector<std::pair<std::string, shell::json>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<platform::input::MemoryKeyboard> keyboard_ = std::make_shared<platform::input::MemoryKeyboard>();
  SharedHid hid_;
  SharedVJoy vjoy_;
  std::atomic<bool> window_{true};
  std::mutex mutex_;  // guards events_ and ended_
  std::condition_variable ended_cv_;
  std::vector<std::pair<std::string, shell::json>> events_;
  bool ended_ = false;
  std::jthread thread_;
};

// Passes until the page has `n` messages: live data goes out at most once a pace, so a change that
// comes right after a message goes out at a later pass, which waits no longer than that.
void passes_until(PollingTask& task, const RecordingSink& sink, std::size_t n) {
  for (int i = 0; i < 10 && sink.messages().size() < n; ++i) task.pass();
}

std::vector<std::string> lines_at(const shell::log::Capture& capture, std::string_view target,
                                  shell::log::Level level) {
  std::vector<std::string> out;
  for (const auto& r : capture.records())
    if (r.target == target && r.level == level) out.push_back(r.message);
  return out;
}

TEST_F(PollingTest, ScriptedRunSendsHandComputedMessagesAndEndsOnStopPolling) {
  shell::log::Capture capture;
  hidapi_fake::script(kPath,
                      {hidapi_fake::report({0, 10, 50}), hidapi_fake::timeout(), hidapi_fake::report({0, 40, 50}),
                       hidapi_fake::timeout(), hidapi_fake::report({0, 20, 50}, 20ms)});
  start();
  ASSERT_TRUE(sink_->wait_for(3));
  commands::stop_polling(hid_);
  ASSERT_TRUE(wait_end());

  const auto messages = sink_->messages();
  ASSERT_EQ(messages.size(), 3u);
  // Byte 1 alone: 10/255. Then byte 1 moves by 30 and locks as the primary axis: (40-10)/30
  // and (20-10)/30.
  EXPECT_EQ(messages[0]["normalizedValue"], 3);
  EXPECT_EQ(messages[0]["primaryAxis"], nullptr);
  EXPECT_EQ(shell::to_text(messages[0]["analysis"]),
            R"([{"byteIndex":1,"minValue":10,"maxValue":10,"currentValue":10,"range":0},)"
            R"({"byteIndex":2,"minValue":50,"maxValue":50,"currentValue":50,"range":0}])");
  EXPECT_EQ(messages[1]["normalizedValue"], 100);
  // The analysis went with the first message; the page keeps it until the next one, due a
  // quarter of a second later.
  EXPECT_EQ(shell::to_text(messages[2]),
            R"({"rawData":[0,20,50],"normalizedValue":33,"outputValue":33,"virtualControllerActive":false,)"
            R"("primaryAxis":{"byteIndex":1,"minValue":10,"maxValue":40,"currentValue":20,"range":30},)"
            R"("axisOutputs":[],"buttonStates":[]})");

  EXPECT_EQ(events(), (std::vector<std::pair<std::string, shell::json>>{{"device-disconnected", nullptr}}));
  EXPECT_TRUE(lines_at(capture, "vantorel_lib::commands", shell::log::Level::error).empty());
  const auto info = lines_at(capture, "vantorel_lib::commands", shell::log::Level::info);
  ASSERT_GE(info.size(), 2u);
  EXPECT_EQ(info[info.size() - 2], "Device disconnected, stopping polling");
  EXPECT_EQ(info.back(), "vJoy polling loop stopped");
  // Written at info level at most once a second, the others at debug level: every level counts.
  EXPECT_EQ(
      count_of(testing::messages(capture, "vantorel_lib::commands"), "vJoy: normalized=33, output=33, active=false"),
      1u);
  EXPECT_FALSE(vjoy_->lock()->connected());
  // A pass waits 16 ms at most for a report (less while live data waits for its pace), then takes
  // without waiting what the queue holds.
  const auto timeouts = hidapi_fake::counters().read_timeouts;
  ASSERT_FALSE(timeouts.empty());
  EXPECT_EQ(timeouts[0], 16);
  for (int t : timeouts) EXPECT_TRUE(t >= 0 && t <= 16) << t;
}

TEST_F(PollingTest, TenFailedReadsInARowEndTheTask) {
  shell::log::Capture capture;
  std::vector<hidapi_fake::Step> steps(10, hidapi_fake::error("Input/output error"));
  hidapi_fake::script(kPath, steps);
  start();
  ASSERT_TRUE(wait_end());

  EXPECT_EQ(lines_at(capture, "vantorel_lib::commands", shell::log::Level::error),
            std::vector<std::string>{"HID read error: hidapi error: Input/output error"});
  EXPECT_EQ(count_of(lines_at(capture, "vantorel_lib::hid", shell::log::Level::info),
                     "HID read error: hidapi error: Input/output error"),
            10u);
  EXPECT_EQ(events().size(), 1u);
  EXPECT_TRUE(sink_->messages().empty());
  EXPECT_TRUE(hidapi_fake::counters().reads == 10);
}

TEST_F(PollingTest, NineFailuresThenAGoodReadOrATimeOutStartTheCountAgain) {
  shell::log::Capture capture;
  std::vector<hidapi_fake::Step> steps(9, hidapi_fake::error("Broken pipe"));
  steps.push_back(hidapi_fake::report({0, 1}));
  steps.insert(steps.end(), 9, hidapi_fake::error("Broken pipe"));
  steps.push_back(hidapi_fake::timeout());
  steps.insert(steps.end(), 3, hidapi_fake::error("Broken pipe"));
  steps.push_back(hidapi_fake::report({0, 2}));
  hidapi_fake::script(kPath, steps);
  start();
  ASSERT_TRUE(sink_->wait_for_raw(Bytes{0, 2}));
  EXPECT_TRUE(events().empty());
  // The failures' pauses add up to more than the keep-alive's interval, so the first report's
  // message may come again before the second: only the reports' own messages are counted.
  EXPECT_EQ(sink_->raw_data_sent(), (std::vector<Bytes>{{0, 1}, {0, 2}}));
  // The first failure of each of the three runs.
  EXPECT_EQ(lines_at(capture, "vantorel_lib::commands", shell::log::Level::error).size(), 3u);
  window_ = false;
  ASSERT_TRUE(wait_end());
}

TEST_F(PollingTest, UnplugMidReadEndsWithTheEventAndLeavesNothingHeld) {
  hidapi_fake::send(kPath, {0, 1, 2});
  start();
  // Unplugged once the report's pass is done, while the task waits in its next read: a timed
  // unplug could come first on a slow machine, and a removed device's queue is never read.
  ASSERT_TRUE(sink_->wait_for(1));
  hidapi_fake::unplug(kPath);
  ASSERT_TRUE(wait_end());
  EXPECT_EQ(sink_->messages().size(), 1u);
  EXPECT_EQ(events(), (std::vector<std::pair<std::string, shell::json>>{{"device-disconnected", nullptr}}));
  // Both locks are free and the controller is released.
  EXPECT_FALSE(vjoy_->lock()->connected());
  auto hid = hid_->lock();
  EXPECT_TRUE(hid->has_device());  // closed by the front end's disconnect sequence
  hid->hid_disconnect();
  EXPECT_EQ(hidapi_fake::counters().open_handles, 0);
}

TEST_F(PollingTest, ClosedWindowEndsQuietly) {
  shell::log::Capture capture;
  start();
  std::this_thread::sleep_for(40ms);
  window_ = false;
  ASSERT_TRUE(wait_end());
  EXPECT_TRUE(events().empty());
  const auto info = lines_at(capture, "vantorel_lib::commands", shell::log::Level::info);
  EXPECT_EQ(info, (std::vector<std::string>{"Window closed, stopping polling", "vJoy polling loop stopped"}));
}

TEST_F(PollingTest, ButtonDetectionSeesTheBitsTheScriptToggles) {
  hid_->lock()->start_button_detect();
  hidapi_fake::script(kPath, {hidapi_fake::report({0, 0, 0}), hidapi_fake::report({0, 4, 0}),
                              hidapi_fake::report({0, 0, 0}), hidapi_fake::report({0, 4, 0x80})});
  hidapi_fake::wait_consumed(kPath, 0ms);
  start();
  ASSERT_TRUE(sink_->wait_for(1));  // each pass scans every report it took before it sends
  const auto found = commands::stop_button_detect(hid_);
  ASSERT_TRUE(found);
  EXPECT_EQ(shell::to_text(*found), R"([{"byteIndex":1,"bitIndex":2},{"byteIndex":2,"bitIndex":7}])");
  window_ = false;
  ASSERT_TRUE(wait_end());
}

TEST_F(PollingTest, SummaryLineOnEvery120thPassAndOnMovingPasses) {
  shell::log::Capture capture;
  PollingTask task({.window_exists = [] { return true; }, .emit = {}}, hid_, vjoy_, shell::Channel(sink_, "main", 7));
  // 120 passes at rest (byte 1 is 0): only the 120th logs. Then one that moves byte 1.
  for (int i = 0; i < 121; ++i) {
    hidapi_fake::send(kPath, {0, static_cast<std::uint8_t>(i < 120 ? 0 : 128)});
    ASSERT_EQ(task.pass(), PollingTask::Next::pass);
  }
  std::vector<std::string> summaries;  // at info or, within a second of the last one, at debug level
  for (const auto& m : messages(capture, "vantorel_lib::commands"))
    if (m.starts_with("vJoy: ")) summaries.push_back(m);
  EXPECT_EQ(summaries, (std::vector<std::string>{"vJoy: normalized=0, output=0, active=false",
                                                 "vJoy: normalized=100, output=100, active=false"}));
}

// A device that moves sends something new on every pass. Each of the three lines such a pass
// writes (the pass summary, the legacy axis write, the changed report) reaches the log at the
// default level at most once a second, however fast the device moves; every one of them is still
// there at debug level.
TEST_F(PollingTest, AMovingDeviceWritesEachPerPassLineAtMostOnceASecond) {
  vantorel::testing::MemoryVJoy memory;
  vjoy_ = std::make_shared<shell::Mutex<VJoyController>>(&vantorel::testing::built_library, keyboard_);
  ASSERT_TRUE(vjoy_->lock()->connect());  // the start-up settings: the legacy axis
  constexpr std::size_t kPasses = 60;
  PollingTask task({.window_exists = [] { return true; }, .emit = {}}, hid_, vjoy_, shell::Channel(sink_, "main", 7));

  shell::log::Capture capture;
  const auto begun = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < kPasses; ++i) {
    hidapi_fake::send(kPath, {0, static_cast<std::uint8_t>(20 + 3 * i)});
    ASSERT_EQ(task.pass(), PollingTask::Next::pass);
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begun);

  for (std::string_view line : {"vJoy: normalized=", "vJoy SetAxis: ", "DATA CHANGED! "}) {
    std::size_t info = 0, all = 0;
    for (const auto& r : capture.records()) {
      if (!r.message.starts_with(line)) continue;
      ++all;
      if (r.level == shell::log::Level::info) ++info;
    }
    EXPECT_GE(all, kPasses - 1) << line;  // the first report may equal the last one an earlier test read
    EXPECT_LE(info, static_cast<std::size_t>(seconds.count()) + 1) << line;
  }
}

// The built vJoy library with one axis mapping ("steer", byte 1) and one button (byte 2, bit 0),
// with `key` also a keyboard mapping of byte 2, bit 1, to the A key.
void connect_mapped_vjoy(SharedVJoy& vjoy_slot, std::shared_ptr<platform::input::Keyboard> keyboard, bool key = false) {
  vjoy_slot = std::make_shared<shell::Mutex<VJoyController>>(&vantorel::testing::built_library, std::move(keyboard));
  auto vjoy = vjoy_slot->lock();
  VJoySettings settings;
  AxisMapping steer;
  steer.id = "steer";
  steer.input_byte = 1;
  settings.axes.push_back(steer);
  ButtonMapping shift;
  shift.id = "shift";
  shift.input_byte = 2;
  shift.input_bit = 0;
  shift.output_id = 1;
  settings.buttons.push_back(shift);
  if (key) {
    ButtonMapping a;
    a.id = "a";
    a.input_byte = 2;
    a.input_bit = 1;
    a.output_type = ButtonOutputType::Keyboard;
    a.output_id = 0x41;
    settings.buttons.push_back(a);
  }
  vjoy->update_settings(settings);
  ASSERT_TRUE(vjoy->connect());
}

constexpr std::int32_t kAxisAtRest = 1;  // the legacy axis (X) at rest, as a connection leaves it

TEST_F(PollingTest, ConnectedControllerDrivesVJoyAndFillsTheOutputKeys) {
  vantorel::testing::MemoryVJoy memory;
  ASSERT_NO_FATAL_FAILURE(connect_mapped_vjoy(vjoy_, keyboard_));
  hidapi_fake::script(kPath, {hidapi_fake::report({0, 128, 1})});
  start();
  ASSERT_TRUE(sink_->wait_for(1));
  // The written axis and button are in the shared vJoy state before the task is stopped.
  EXPECT_EQ(memory.device(1).axes[0], 16448);  // trunc(128/255 * 32767) + 1
  EXPECT_EQ(memory.device(1).buttons[0] & 1u, 1u);
  commands::stop_polling(hid_);
  ASSERT_TRUE(wait_end());

  const auto messages = sink_->messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["normalizedValue"], 50);
  EXPECT_EQ(messages[0]["outputValue"], 50);
  EXPECT_EQ(messages[0]["virtualControllerActive"], true);
  EXPECT_EQ(shell::to_text(messages[0]["axisOutputs"]), R"([["steer",50]])");
  EXPECT_EQ(shell::to_text(messages[0]["buttonStates"]), R"([{"byteIndex":2,"bitIndex":0,"pressed":true}])");
  // The device is gone: the vJoy device was released.
  EXPECT_FALSE(vjoy_->lock()->connected());
  EXPECT_EQ(memory.device(1).owner_pid, 0);
}

// A box that reports only on change, its button held and its axis deflected, and the user edits
// the mappings: the outputs follow at once, and so must the figures the page shows of them, with
// no report to carry them.
TEST_F(PollingTest, TheLiveFiguresFollowAnEditOnADeviceThatSendsNothingMore) {
  vantorel::testing::MemoryVJoy memory;
  ASSERT_NO_FATAL_FAILURE(connect_mapped_vjoy(vjoy_, keyboard_));
  PollingTask task({.window_exists = [] { return true; }, .emit = {}}, hid_, vjoy_, shell::Channel(sink_, "main", 7));
  hidapi_fake::send(kPath, {0, 128, 1});
  ASSERT_EQ(task.pass(), PollingTask::Next::pass);
  ASSERT_EQ(sink_->messages().size(), 1u);
  {
    auto vjoy = vjoy_->lock();
    VJoySettings edited = vjoy->settings();
    edited.axes[0].input_byte = 2;    // the axis now reads 1 of 255
    edited.buttons[0].input_bit = 1;  // the button now reads a bit that is clear
    vjoy->update_settings(edited);
  }
  EXPECT_EQ(memory.device(1).buttons[0] & 1u, 0u);
  passes_until(task, *sink_, 2);

  const auto messages = sink_->messages();
  ASSERT_EQ(messages.size(), 2u) << "the page kept the figures of the mappings before the edit";
  EXPECT_EQ(messages[1]["rawData"], shell::json::parse("[0,128,1]"));
  EXPECT_EQ(shell::to_text(messages[1]["axisOutputs"]), R"([["steer",0]])");
  EXPECT_EQ(messages[1]["outputValue"], 0);
  EXPECT_EQ(shell::to_text(messages[1]["buttonStates"]), R"([{"byteIndex":2,"bitIndex":1,"pressed":false}])");
}

// A pass keeps the output step's lists from pass to pass; once vJoy is gone they must not
// linger in the messages.
TEST_F(PollingTest, OutputsOfAnEarlierPassDoNotOutliveTheController) {
  vantorel::testing::MemoryVJoy memory;
  ASSERT_NO_FATAL_FAILURE(connect_mapped_vjoy(vjoy_, keyboard_));
  PollingTask task({.window_exists = [] { return true; }, .emit = {}}, hid_, vjoy_, shell::Channel(sink_, "main", 7));
  hidapi_fake::send(kPath, {0, 128, 1});
  ASSERT_EQ(task.pass(), PollingTask::Next::pass);
  vjoy_->lock()->relinquish_device();
  hidapi_fake::send(kPath, {0, 128, 1});
  ASSERT_EQ(task.pass(), PollingTask::Next::pass);
  passes_until(task, *sink_, 2);

  const auto messages = sink_->messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(shell::to_text(messages[0]["axisOutputs"]), R"([["steer",50]])");
  EXPECT_EQ(messages[1]["virtualControllerActive"], false);
  EXPECT_EQ(messages[1]["outputValue"], messages[1]["normalizedValue"]);
  EXPECT_EQ(shell::to_text(messages[1]["axisOutputs"]), "[]");
  EXPECT_EQ(shell::to_text(messages[1]["buttonStates"]), "[]");
}

// ---- what a real device and kernel do ------------------------------------------------------------

// hidapi 0.13.1 answers a read of a removed device with "hid_read_timeout: unexpected poll error
// (device disconnected)": a failure, although the text contains "timeout". The pass that meets it
// releases what the device held and tells the page.
TEST_F(PollingTest, AnUnpluggedDeviceReleasesItsButtonsAndKeysWithinOnePassAndSaysSo) {
  vantorel::testing::MemoryVJoy memory;
  ASSERT_NO_FATAL_FAILURE(connect_mapped_vjoy(vjoy_, keyboard_, true));
  PollingTask task({.window_exists = [] { return true; }, .emit = host_emit()}, hid_, vjoy_,
                   shell::Channel(sink_, "main", 7));
  hidapi_fake::send(kPath, {0, 255, 0b11});
  ASSERT_EQ(task.pass(), PollingTask::Next::pass);
  ASSERT_EQ(memory.device(1).buttons[0] & 1u, 1u);
  ASSERT_EQ(keyboard_->events().back(), (platform::input::KeyEvent{0x41, 30, true}));

  hidapi_fake::unplug(kPath);
  EXPECT_EQ(task.pass(), PollingTask::Next::end);
  EXPECT_EQ(memory.device(1).buttons[0] & 1u, 0u);
  EXPECT_EQ(memory.device(1).owner_pid, 0);
  EXPECT_EQ(keyboard_->events().back(), (platform::input::KeyEvent{0x41, 30, false}));
  EXPECT_EQ(events(), (std::vector<std::pair<std::string, shell::json>>{{"device-disconnected", nullptr}}));
}

// The kernel queues a device's reports; a pass that read one would leave the rest waiting, and a
// device faster than the passes would never be caught up with. A pass takes them all: the axes
// follow the newest report, and a press that began and ended among them is not lost.
TEST_F(PollingTest, APassTakesEveryQueuedReportAxesFromTheNewestAndNoPressIsLost) {
  vantorel::testing::MemoryVJoy memory;
  ASSERT_NO_FATAL_FAILURE(connect_mapped_vjoy(vjoy_, keyboard_, true));
  PollingTask task({.window_exists = [] { return true; }, .emit = {}}, hid_, vjoy_, shell::Channel(sink_, "main", 7));
  for (int i = 0; i < 20; ++i) hidapi_fake::send(kPath, {0, 0, 0});
  hidapi_fake::send(kPath, {0, 0, 0b11});                            // pressed ...
  for (int i = 0; i < 20; ++i) hidapi_fake::send(kPath, {0, 0, 0});  // ... and released again
  hidapi_fake::send(kPath, {0, 255, 0});
  ASSERT_EQ(hidapi_fake::queued(kPath), 42u);

  ASSERT_EQ(task.pass(), PollingTask::Next::pass);
  EXPECT_EQ(hidapi_fake::queued(kPath), 0u);
  EXPECT_EQ(memory.device(1).axes[0], 32768);
  EXPECT_EQ(sink_->messages().back()["rawData"], shell::json::parse("[0,255,0]"));
  // The press shows for this pass; the key went down.
  EXPECT_EQ(memory.device(1).buttons[0] & 1u, 1u);
  EXPECT_EQ(shell::to_text(sink_->messages().back()["buttonStates"]),
            R"([{"byteIndex":2,"bitIndex":0,"pressed":true},{"byteIndex":2,"bitIndex":1,"pressed":true}])");
  const auto down = keyboard_->events();
  EXPECT_EQ(std::count(down.begin(), down.end(), platform::input::KeyEvent{0x41, 30, true}), 1);

  // The next pass reads nothing (a button box reports only on change) and shows the release.
  ASSERT_EQ(task.pass(), PollingTask::Next::pass);
  EXPECT_EQ(memory.device(1).buttons[0] & 1u, 0u);
  EXPECT_EQ(keyboard_->events().back(), (platform::input::KeyEvent{0x41, 30, false}));
  EXPECT_EQ(shell::to_text(sink_->messages().back()["buttonStates"]),
            R"([{"byteIndex":2,"bitIndex":0,"pressed":false},{"byteIndex":2,"bitIndex":1,"pressed":false}])");
}

// Only the pass's first read waits for the device; the ones that take what queued behind it must
// not wait, or every pass of a device would cost a whole time-out more than its reports do.
TEST_F(PollingTest, OnlyThePassesFirstReadWaits) {
  PollingTask task({.window_exists = [] { return true; }, .emit = {}}, hid_, vjoy_, shell::Channel(sink_, "main", 7));
  for (std::uint8_t i = 0; i < 5; ++i) hidapi_fake::send(kPath, {0, i});
  ASSERT_EQ(task.pass(), PollingTask::Next::pass);
  EXPECT_EQ(hidapi_fake::queued(kPath), 0u);
  // The five reports and the look that found the queue empty.
  EXPECT_EQ(hidapi_fake::counters().read_timeouts, (std::vector<int>{kReadTimeoutMs, 0, 0, 0, 0, 0}));
}

// The figures shown for a pass come from its newest report, but the calibration learns from every
// report the pass took: a peak between two reports still widens the byte's range.
TEST_F(PollingTest, EveryReportOfAPassTeachesTheAnalysis) {
  PollingTask task({.window_exists = [] { return true; }, .emit = {}}, hid_, vjoy_, shell::Channel(sink_, "main", 7));
  hidapi_fake::send(kPath, {0, 10});
  hidapi_fake::send(kPath, {0, 200});
  hidapi_fake::send(kPath, {0, 100});
  ASSERT_EQ(task.pass(), PollingTask::Next::pass);
  const auto messages = sink_->messages();
  ASSERT_EQ(messages.size(), 1u);
  const auto byte1 = R"({"byteIndex":1,"minValue":10,"maxValue":200,"currentValue":100,"range":190})";
  EXPECT_EQ(shell::to_text(messages[0]["primaryAxis"]), byte1);
  EXPECT_EQ(shell::to_text(messages[0]["analysis"]), std::string("[") + byte1 + "]");
  EXPECT_EQ(messages[0]["normalizedValue"], 47);  // (100 - 10) / 190
}

// The messages that carried the analysis, in order.
std::vector<shell::json> analyses_sent(const RecordingSink& sink) {
  std::vector<shell::json> out;
  for (const auto& m : sink.messages())
    if (m.contains("analysis")) out.push_back(m["analysis"]);
  return out;
}

// The analysis goes out at most once a kAnalysisInterval, with whichever message is due then: one
// that went without it must not count as having sent it, neither its entries nor its time.
TEST_F(PollingTest, TheAnalysisFollowsAtItsOwnPaceAndIsNeverTakenAsSent) {
  PollingTask task({.window_exists = [] { return true; }, .emit = {}}, hid_, vjoy_, shell::Channel(sink_, "main", 7));
  hidapi_fake::send(kPath, {0, 10});
  ASSERT_EQ(task.pass(), PollingTask::Next::pass);
  // A change right after the first message goes out without the analysis (unless a busy machine
  // took as long as the interval); the analysis follows once it is due, though nothing else changed.
  hidapi_fake::send(kPath, {0, 40});
  passes_until(task, *sink_, 2);
  std::this_thread::sleep_for(kAnalysisInterval + 50ms);
  passes_until(task, *sink_, 3);
  auto analyses = analyses_sent(*sink_);
  ASSERT_FALSE(analyses.empty());
  EXPECT_EQ(shell::to_text(analyses.back()),
            R"([{"byteIndex":1,"minValue":10,"maxValue":40,"currentValue":40,"range":30}])");

  // A device that never rests sends a message a pace: the analysis still goes out with one of
  // them each interval.
  const auto before = analyses_sent(*sink_).size();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  for (std::uint8_t i = 0; analyses_sent(*sink_).size() < before + 2 && std::chrono::steady_clock::now() < deadline;
       ++i) {
    hidapi_fake::send(kPath, {0, static_cast<std::uint8_t>(10 + i % 31)});
    ASSERT_EQ(task.pass(), PollingTask::Next::pass);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_GE(analyses_sent(*sink_).size(), before + 2);
}

// Live data goes out when the report or its figures change: a device at rest that repeats its
// report sends one message, not one a pass.
TEST_F(PollingTest, AnUnchangedReportSendsNothingNewAndAChangeGoesOutWithinThePace) {
  PollingTask task({.window_exists = [] { return true; }, .emit = {}}, hid_, vjoy_, shell::Channel(sink_, "main", 7));
  for (int i = 0; i < 30; ++i) {
    hidapi_fake::send(kPath, {0, 7});
    ASSERT_EQ(task.pass(), PollingTask::Next::pass);
  }
  const auto before = sink_->messages().size();
  hidapi_fake::send(kPath, {0, 9});
  ASSERT_EQ(task.pass(), PollingTask::Next::pass);
  passes_until(task, *sink_, before + 1);
  const auto messages = sink_->messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages.back()["rawData"], shell::json::parse("[0,9]"));
  // Anything before the change is the first message or its keep-alive, should the passes have
  // taken a second on a busy machine.
  for (std::size_t i = 0; i + 1 < messages.size(); ++i)
    EXPECT_EQ(messages[i]["rawData"], shell::json::parse("[0,7]")) << i;
  EXPECT_LE(messages.size(), 3u);
}

// The page opens another device while the task runs: what the previous one held is released at
// the next pass, though the new one reports nothing; the same device opened again keeps it.
TEST_F(PollingTest, AnotherDeviceOpenedReleasesWhatThePreviousOneHeld) {
  vantorel::testing::MemoryVJoy memory;
  ASSERT_NO_FATAL_FAILURE(connect_mapped_vjoy(vjoy_, keyboard_, true));
  hidapi_fake::plug(wheel("/dev/hidraw1"));
  PollingTask task({.window_exists = [] { return true; }, .emit = {}}, hid_, vjoy_, shell::Channel(sink_, "main", 7));
  hidapi_fake::send(kPath, {0, 0, 0b11});
  ASSERT_EQ(task.pass(), PollingTask::Next::pass);
  ASSERT_EQ(memory.device(1).buttons[0] & 1u, 1u);

  ASSERT_TRUE(hid_->lock()->open(kPath));
  ASSERT_EQ(task.pass(), PollingTask::Next::pass);
  EXPECT_EQ(memory.device(1).buttons[0] & 1u, 1u) << "the same device opened again lost its button";

  hid_->lock()->list_devices();
  ASSERT_TRUE(hid_->lock()->open("/dev/hidraw1"));
  ASSERT_EQ(task.pass(), PollingTask::Next::pass);
  EXPECT_EQ(memory.device(1).buttons[0] & 1u, 0u) << "the previous device's button stayed down";
  EXPECT_EQ(keyboard_->events().back(), (platform::input::KeyEvent{0x41, 30, false}));
}

// A device that reports as fast as it is read: every report drives the outputs, the page gets the
// latest state at most once a pace, and the last one in the end.
TEST_F(PollingTest, AFastDeviceSendsThePageOneMessageAPaceAndItsLastState) {
  PollingTask task({.window_exists = [] { return true; }, .emit = {}}, hid_, vjoy_, shell::Channel(sink_, "main", 7));
  const auto start = std::chrono::steady_clock::now();
  for (std::uint8_t i = 0; i < 100; ++i) {
    hidapi_fake::send(kPath, {0, i});
    ASSERT_EQ(task.pass(), PollingTask::Next::pass);
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // One message a pace, timed at the resolution of the clock's tick: one more at most.
  EXPECT_LE(sink_->messages().size(), static_cast<std::size_t>(elapsed / kLiveDataPace) + 2);
  for (int i = 0; i < 10 && sink_->messages().back()["rawData"] != shell::json::parse("[0,99]"); ++i) task.pass();
  EXPECT_EQ(sink_->messages().back()["rawData"], shell::json::parse("[0,99]"));
}

// A wheel base sends its force-feedback state (report 2) beside its input (report 1) many times
// a second: read as input, each one released the held button and dropped the axis for a pass.
TEST_F(PollingTest, ReportsOfAnotherIdThanTheDevicesInputReachNoMapping) {
  SysfsRoot sys;
  sys.descriptor(kPath, kWheelBaseDescriptor);
  ASSERT_TRUE(hid_->lock()->open(kPath));  // opened again: the descriptor is read at the open
  vantorel::testing::MemoryVJoy memory;
  ASSERT_NO_FATAL_FAILURE(connect_mapped_vjoy(vjoy_, keyboard_));
  PollingTask task({.window_exists = [] { return true; }, .emit = {}}, hid_, vjoy_, shell::Channel(sink_, "main", 7));
  hidapi_fake::send(kPath, {1, 255, 1, 0});
  hidapi_fake::send(kPath, {2, 0});
  ASSERT_EQ(task.pass(), PollingTask::Next::pass);
  hidapi_fake::send(kPath, {2, 1});
  ASSERT_EQ(task.pass(), PollingTask::Next::pass);

  EXPECT_EQ(memory.device(1).axes[0], 32768);
  EXPECT_EQ(memory.device(1).buttons[0] & 1u, 1u);
  const auto messages = sink_->messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["rawData"], shell::json::parse("[1,255,1,0]"));
}

// A board of 512 buttons sends its report id and 64 bytes: the last button arrives, and the page
// sees every byte.
TEST_F(PollingTest, AReportLongerThanSixtyFourBytesArrivesWhole) {
  const std::vector<std::uint8_t> descriptor = {
      0x05, 0x01, 0x09, 0x04, 0xA1, 0x01,                                // Generic Desktop, Joystick, Application
      0x85, 0x01,                                                        //   Report ID 1
      0x05, 0x09, 0x19, 0x01, 0x2A, 0x00, 0x02, 0x15, 0x00, 0x25, 0x01,  // buttons 1..512
      0x75, 0x01, 0x96, 0x00, 0x02, 0x81, 0x02, 0xC0};                   //   512 x 1 bit
  SysfsRoot sys;
  sys.descriptor(kPath, descriptor);
  ASSERT_TRUE(hid_->lock()->open(kPath));
  vantorel::testing::MemoryVJoy memory;
  ASSERT_NO_FATAL_FAILURE(connect_mapped_vjoy(vjoy_, keyboard_));
  {
    auto vjoy = vjoy_->lock();
    VJoySettings settings = vjoy->settings();
    settings.buttons[0].input_byte = 64;
    settings.buttons[0].input_bit = 7;
    vjoy->update_settings(settings);
  }
  PollingTask task({.window_exists = [] { return true; }, .emit = {}}, hid_, vjoy_, shell::Channel(sink_, "main", 7));
  Bytes report(65, 0);
  report[0] = 1;
  report[64] = 0x80;
  hidapi_fake::send(kPath, report);
  ASSERT_EQ(task.pass(), PollingTask::Next::pass);
  EXPECT_EQ(memory.device(1).buttons[0] & 1u, 1u) << "the 512th button never arrived";
  ASSERT_FALSE(sink_->messages().empty());
  EXPECT_EQ(sink_->messages().back()["rawData"], shell::json(report));
}

// A button box reports only when an input changes: its silence is no loss. The last message goes
// out again while it is silent, so the page, which takes 2 s without one for a lost device, keeps it.
TEST_F(PollingTest, ASilentDeviceIsKeptAliveWithItsLastMessage) {
  hidapi_fake::send(kPath, {0, 0, 1});
  start();
  ASSERT_TRUE(sink_->wait_for(3));
  window_ = false;
  ASSERT_TRUE(wait_end());
  const auto messages = sink_->messages();
  for (const auto& m : messages) EXPECT_EQ(m["rawData"], shell::json::parse("[0,0,1]"));
  EXPECT_TRUE(events().empty());
}

// Nobody watches any more (the last page client closed): nothing may stay pressed in a game with
// nothing left to release it. The device itself stays acquired on this road.
TEST_F(PollingTest, AClosedWindowReleasesEveryOutput) {
  vantorel::testing::MemoryVJoy memory;
  ASSERT_NO_FATAL_FAILURE(connect_mapped_vjoy(vjoy_, keyboard_, true));
  PollingTask task({.window_exists = [this] { return window_.load(); }, .emit = host_emit()}, hid_, vjoy_,
                   shell::Channel(sink_, "main", 7));
  hidapi_fake::send(kPath, {0, 200, 0b11});
  ASSERT_EQ(task.pass(), PollingTask::Next::pass);
  ASSERT_EQ(memory.device(1).buttons[0] & 1u, 1u);
  ASSERT_GT(memory.device(1).axes[0], 20000);

  window_ = false;
  EXPECT_EQ(task.pass(), PollingTask::Next::end);
  EXPECT_EQ(memory.device(1).buttons[0] & 1u, 0u);
  EXPECT_EQ(memory.device(1).axes[0], kAxisAtRest);
  EXPECT_EQ(keyboard_->events().back(), (platform::input::KeyEvent{0x41, 30, false}));
  EXPECT_TRUE(vjoy_->lock()->connected());
  EXPECT_TRUE(events().empty());
}

TEST_F(PollingTest, CommandRepliesAtOnceAndItsTaskEndsWhenTheWindowIsGone) {
  shell::log::Capture capture;
  const shell::Invocation no_window;  // no app: the calling window does not exist
  PollingTasks tasks;
  EXPECT_EQ(*commands::start_polling_vjoy(no_window, shell::Channel(sink_, "main", 1), hid_, vjoy_, tasks), nullptr);
  EXPECT_TRUE(capture.contains("Starting HID polling loop with vJoy"));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!capture.contains("vJoy polling loop stopped") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(capture.contains("Window closed, stopping polling"));
  EXPECT_TRUE(events().empty());
}

// ---- a reader that fell behind ---------------------------------------------------------------

// While the reader keeps up, each pass finds one report and nothing behind it. When it falls
// behind (a busy machine), the queue fills and, once full, drops the newest reports: the pass that
// meets the backlog takes all of it at once, whatever the passes before it found, or a device
// that then falls silent never has its last state read. Here the last report of a full queue is
// the release of the button and the lever's end.
TEST_F(PollingTest, APassTakesAFullQueueToItsNewestReportWhateverThePassesBeforeFound) {
  vantorel::testing::MemoryVJoy memory;
  ASSERT_NO_FATAL_FAILURE(connect_mapped_vjoy(vjoy_, keyboard_));
  PollingTask task({.window_exists = [] { return true; }, .emit = {}}, hid_, vjoy_, shell::Channel(sink_, "main", 7));
  for (std::uint8_t i = 0; i < 4; ++i) {
    hidapi_fake::send(kPath, {0, i, 0});
    ASSERT_EQ(task.pass(), PollingTask::Next::pass);
  }
  hidapi_fake::send(kPath, {0, 100, 1});
  for (std::size_t i = 1; i + 1 < hidapi_fake::kQueuedReports; ++i) hidapi_fake::send(kPath, {0, 100, 0});
  hidapi_fake::send(kPath, {0, 255, 0});
  ASSERT_EQ(hidapi_fake::queued(kPath), hidapi_fake::kQueuedReports);
  ASSERT_EQ(task.pass(), PollingTask::Next::pass);
  EXPECT_EQ(hidapi_fake::queued(kPath), 0u);
  EXPECT_EQ(memory.device(1).axes[0], 32768) << "the pass left the newest reports queued";
  ASSERT_EQ(task.pass(), PollingTask::Next::pass);
  EXPECT_EQ(memory.device(1).buttons[0] & 1u, 0u);
}

// The system stops the reading thread between the kernel's wake-up and the read's return, and
// the page opens another device (or closes this one) meanwhile. The report then read is the old
// device's: it drives none of the outputs, which now follow the other device (or none), and
// teaches nothing to the calibration that the open began afresh.
TEST_F(PollingTest, AReportReadWhileTheConnectionChangedDrivesAndTeachesNothing) {
  const std::vector<std::pair<std::string, std::function<void(HidManager&)>>> changes = {
      {"another device opened",
       [](HidManager& hid) {
         hid.list_devices();
         ASSERT_TRUE(hid.open("/dev/hidraw1"));
       }},
      {"the device closed", [](HidManager& hid) { hid.hid_disconnect(); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    hidapi_fake::reset();
    hidapi_fake::plug(wheel(kPath));
    hidapi_fake::plug(wheel("/dev/hidraw1"));
    hid_ = std::make_shared<shell::Mutex<HidManager>>(make_manager());
    ASSERT_TRUE(hid_->lock()->open(kPath));
    vantorel::testing::MemoryVJoy memory;
    ASSERT_NO_FATAL_FAILURE(connect_mapped_vjoy(vjoy_, keyboard_));
    PollingTask task({.window_exists = [] { return true; }, .emit = {}}, hid_, vjoy_, shell::Channel(sink_, "main", 7));
    hidapi_fake::send(kPath, {0, 0, 0});
    ASSERT_EQ(task.pass(), PollingTask::Next::pass);

    hidapi_fake::hold_reads(kPath);
    hidapi_fake::send(kPath, {0, 200, 1});
    std::jthread pass([&] { task.pass(); });
    ASSERT_TRUE(hidapi_fake::wait_held_read(kPath, 5s));
    change(*hid_->lock());
    hidapi_fake::release_reads(kPath);
    pass.join();

    EXPECT_LT(memory.device(1).axes[0], 16000) << "the old device's report moved the axis";
    EXPECT_EQ(memory.device(1).buttons[0] & 1u, 0u) << "the old device's report pressed the button";
    EXPECT_TRUE(hid_->lock()->calibration().byte_ranges.empty()) << "the old device's report was learned";
  }
}

// The page switches from the pedals to a button box that has not reported yet: until the box
// reports, the page hears nothing, neither the pedals' figures nor their bytes under the box's
// name (their keep-alive); then the box's own report.
TEST_F(PollingTest, AnotherDeviceStartsWithNoLiveFiguresOfThePreviousOne) {
  hidapi_fake::plug(wheel("/dev/hidraw1"));
  PollingTask task({.window_exists = [] { return true; }, .emit = {}}, hid_, vjoy_, shell::Channel(sink_, "main", 7));
  hidapi_fake::send(kPath, {0, 64, 0});
  ASSERT_EQ(task.pass(), PollingTask::Next::pass);
  ASSERT_EQ(sink_->messages().size(), 1u);

  hid_->lock()->list_devices();
  ASSERT_TRUE(hid_->lock()->open("/dev/hidraw1"));
  const auto switched = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - switched < kKeepAliveInterval + 300ms) task.pass();
  EXPECT_EQ(sink_->messages().size(), 1u) << "the previous device's live data went out after the switch";

  hidapi_fake::send("/dev/hidraw1", {0, 5, 0});
  passes_until(task, *sink_, 2);
  const auto messages = sink_->messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1]["rawData"], shell::json::parse("[0,5,0]"));
  EXPECT_EQ(messages[1]["normalizedValue"], 1);  // 5 of 255: nothing of the pedals' range
}

// Two pages poll at once (the window and a tab of the loopback host): one task reads the device and
// streams every report to both, rather than two that take the reports from each other and write
// the joystick in racing order. The task ends once neither page is there.
TEST_F(PollingTest, TwoPagesThatStartPollingShareOneTask) {
  auto second = std::make_shared<RecordingSink>();
  std::atomic<bool> first_open{true}, second_open{true};
  shell::log::Capture capture;
  {
    PollingTasks tasks;
    tasks.start({.window_exists = [&] { return first_open.load(); }, .emit = {}}, hid_, vjoy_,
                shell::Channel(sink_, "page-1", 1));
    tasks.start({.window_exists = [&] { return second_open.load(); }, .emit = {}}, hid_, vjoy_,
                shell::Channel(second, "page-2", 1));
    for (std::uint8_t i = 1; i <= 3; ++i) {
      hidapi_fake::send(kPath, {0, i});
      EXPECT_TRUE(sink_->wait_for_raw({0, i})) << "the first page missed report " << int(i);
      EXPECT_TRUE(second->wait_for_raw({0, i})) << "the second page missed report " << int(i);
    }
    first_open = false;
    // The pass that streams report 9 may have looked at the windows before the first one went;
    // the one that reads report 10 began after it, and so saw the first window gone.
    hidapi_fake::send(kPath, {0, 9});
    EXPECT_TRUE(second->wait_for_raw({0, 9}));
    hidapi_fake::send(kPath, {0, 10});
    EXPECT_TRUE(second->wait_for_raw({0, 10})) << "the task ended with the first page";
    EXPECT_FALSE(capture.contains("Window closed, stopping polling"));
    second_open = false;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!capture.contains("Window closed, stopping polling") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(capture.contains("Window closed, stopping polling"));
  }
  EXPECT_EQ(count_of(messages(capture, "vantorel_lib::commands"), "vJoy polling loop stopped"), 1u);
}

// ---- the device command bodies ------------------------------------------------------------------

TEST_F(FakeHidTest, CommandBodiesReplyWithJsonAndRejectWithText) {
  hidapi_fake::plug(wheel(kPath));
  auto hid = std::make_shared<shell::Mutex<HidManager>>(make_manager());
  EXPECT_EQ(commands::scan_devices(hid)->size(), 1u);
  EXPECT_EQ(commands::connect_device("/dev/HIDRAW0", hid).error(), shell::json("Device not found"));
  EXPECT_EQ((*commands::connect_device(kPath, hid))["product"], "Racing Wheel");
  EXPECT_EQ(*commands::reset_calibration(hid), nullptr);
  EXPECT_EQ(*commands::start_button_detect(hid), nullptr);
  EXPECT_EQ(*commands::stop_button_detect(hid), shell::json::array());
  EXPECT_EQ(*commands::disconnect_device(hid), nullptr);
  EXPECT_EQ(*commands::stop_polling(hid), nullptr);
  EXPECT_EQ(hidapi_fake::counters().open_handles, 0);
}

}  // namespace
}  // namespace vantorel
