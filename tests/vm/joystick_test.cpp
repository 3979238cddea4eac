// The uinput joystick of libvJoyInterface.so on a real kernel, driven by processes that use the
// library as the program does (vjoy_user.cpp), read back as a game reads it.
#include "evdev.hpp"
#include "game.hpp"

#include "platform/vjoy.hpp"

#include "built_path.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <filesystem>

namespace vm {
namespace {

constexpr const char* kName = "vJoy Device 1";

// One process using the library, answering each call as it is made.
class VJoyUser {
 public:
  explicit VJoyUser(const std::string& state)
      : child_(ChildOptions{
            .argv = {vantorel::testing::built_path(VM_VJOY_USER), vantorel::testing::built_path(VJOY_LIBRARY)},
            .env = {{"VANTOREL_VJOY_STATE", state}},
            .stdout_file = {},
            .stderr_file = {},
            .on_line =
                [this](const std::string& line) {
                  std::lock_guard lock(mutex_);
                  answers_.push_back(line);
                  answered_.notify_all();
                },
            .stdin_pipe = true,
        }) {}

  long long call(const std::string& line) {
    child_.write_line(line);
    std::unique_lock lock(mutex_);
    if (!answered_.wait_for(lock, kPatience, [this] { return !answers_.empty(); })) return -1000;
    const std::string answer = answers_.front();
    answers_.pop_front();
    return answer.starts_with("= ") ? std::stoll(answer.substr(2)) : -1000;
  }
  Child& process() { return child_; }

 private:
  std::mutex mutex_;  // guards answers_
  std::condition_variable answered_;
  std::deque<std::string> answers_;
  Child child_;
};

class VJoyJoystick : public ::testing::Test {
 protected:
  void SetUp() override {
    auto mapping = platform::vjoy::StateMapping::open(state_);
    ASSERT_TRUE(mapping) << mapping.error();
    platform::vjoy::write_default_state(mapping->state());
  }
  void TearDown() override { std::filesystem::remove(state_); }

  const std::string state_ = "/tmp/vm-joystick-" + std::to_string(::getpid()) + ".state";
};

input_absinfo abs_of(const EvdevReader& reader, std::uint16_t code) {
  input_absinfo info{};
  const int fd = ::open(reader.node().c_str(), O_RDONLY | O_CLOEXEC);
  ::ioctl(fd, EVIOCGABS(code), &info);
  ::close(fd);
  return info;
}

// Relinquishing and acquiring change who drives the joystick, not the joystick: a game holding
// it keeps the same controller, with the same name and event node.
TEST_F(VJoyJoystick, KeepsItsIdentityAcrossRelinquishAndAcquire) {
  Game game;
  VJoyUser user(state_);
  ASSERT_EQ(user.call("acquire 1"), 1);
  auto first = game.wait_present(kName);
  ASSERT_TRUE(first);
  const auto node = EvdevReader::nodes_named(kName);

  for (int round = 0; round < 2; ++round) {
    user.call("reset 1");
    user.call("relinquish 1");
    EXPECT_EQ(user.call("status 1"), static_cast<int>(platform::vjoy::DeviceStatus::free));
    ASSERT_EQ(user.call("acquire 1"), 1);
  }
  user.call("button 1 1 1");
  user.call("commit 1");
  EXPECT_TRUE(game.wait([&](const auto& all) { return all.at(first->instance).button[0] == 1; }));
  EXPECT_FALSE(game.joysticks().at(first->instance).removed) << "the game lost its controller";
  EXPECT_EQ(game.instances_named(kName).size(), 1u);
  EXPECT_EQ(EvdevReader::nodes_named(kName), node);
}

// A program that dies holding a button leaves the button in the shared state: the next owner's
// joystick starts released all the same, its axes where a reset puts them.
TEST_F(VJoyJoystick, ANewOwnerStartsReleasedAfterACrash) {
  {
    VJoyUser crashed(state_);
    ASSERT_EQ(crashed.call("acquire 1"), 1);
    crashed.call("button 1 1 1");
    crashed.call("axis 1 30 32768");
    crashed.call("axis 1 36 32768");
    crashed.call("commit 1");
    crashed.process().signal(SIGKILL);
    crashed.process().wait();
  }
  VJoyUser next(state_);
  EXPECT_EQ(next.call("status 1"), static_cast<int>(platform::vjoy::DeviceStatus::free));
  ASSERT_EQ(next.call("acquire 1"), 1);
  auto joystick = EvdevReader::open(kName);
  ASSERT_TRUE(joystick);
  EXPECT_FALSE(joystick->key_down(BTN_TRIGGER)) << "the crashed run's button is still down";
  EXPECT_EQ(abs_of(*joystick, ABS_X).value, platform::vjoy::reset_axis_value(0x30));
  EXPECT_EQ(abs_of(*joystick, ABS_THROTTLE).value, platform::vjoy::reset_axis_value(0x36));
  auto mapping = platform::vjoy::StateMapping::open(state_);
  ASSERT_TRUE(mapping);
  EXPECT_EQ(mapping->state().devices[0].buttons[0], 0u) << "the state file keeps the crashed run's button";
}

// The writes of one pass reach readers as one evdev frame; a pass that changes nothing writes
// nothing at all.
TEST_F(VJoyJoystick, OnePassIsOneFrameAndAnUnchangedPassWritesNothing) {
  VJoyUser user(state_);
  ASSERT_EQ(user.call("acquire 1"), 1);
  auto joystick = EvdevReader::open(kName);
  ASSERT_TRUE(joystick);
  joystick->drain();

  for (const char* call : {"axis 1 30 100", "axis 1 31 200", "button 1 1 1", "button 1 2 0", "commit 1"})
    EXPECT_EQ(user.call(call), 1) << call;
  const auto frames = joystick->read_until([](const auto& f) { return has_event(f, EV_KEY, BTN_TRIGGER, 1); });
  ASSERT_EQ(frames.size(), 1u) << "one pass came as several frames";
  EXPECT_TRUE(has_event(frames, EV_ABS, ABS_X, 100));
  EXPECT_TRUE(has_event(frames, EV_ABS, ABS_Y, 200));

  const long long before = user.call("writes");
  for (int pass = 0; pass < 10; ++pass)
    for (const char* call : {"axis 1 30 100", "axis 1 31 200", "button 1 1 1", "button 1 2 0", "commit 1"})
      user.call(call);
  // The "writes" answers themselves are written to the pipe: one per call.
  EXPECT_EQ(user.call("writes") - before, 10 * 5 + 1) << "unchanged values were written to the joystick";
}

// A Linux joystick carries 56 buttons (evdev's joystick and "trigger happy" codes): vJoy
// configured with 64 has its buttons beyond 56 refused, and says it has 56.
TEST_F(VJoyJoystick, ButtonsBeyondWhatEvdevCarriesAreRefused) {
  {
    auto mapping = platform::vjoy::StateMapping::open(state_);
    ASSERT_TRUE(mapping);
    mapping->state().devices[0].button_count = 64;
  }
  Game game;
  VJoyUser user(state_);
  ASSERT_EQ(user.call("acquire 1"), 1);
  auto stick = game.wait_present(kName);
  ASSERT_TRUE(stick);
  EXPECT_EQ(stick->buttons, 56);
  EXPECT_EQ(user.call("buttons 1"), 56);
  EXPECT_EQ(user.call("button 1 56 1"), 1);
  EXPECT_EQ(user.call("button 1 57 1"), 0);
  EXPECT_EQ(user.call("button 1 64 1"), 0);
}

}  // namespace
}  // namespace vm
