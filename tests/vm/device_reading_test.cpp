// How the program reads a device on a real kernel: a reader that the machine held back catches up
// with what the kernel queued before the queue fills, and button detection compares a box's one
// report with the box's state before it.
#include "descriptors.hpp"
#include "evdev.hpp"
#include "plugged.hpp"
#include "program.hpp"
#include "uhid_device.hpp"

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <thread>

// A namespace of its own: the suite's files are compiled as one unit.
namespace vm::reading {
namespace {

constexpr const char* kJoystick = "vJoy Device 1";

void pin_to(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set);
}

// Threads that keep a processor busy until dropped, as other programs of a loaded machine do.
class BusyLoops {
 public:
  BusyLoops(int cpu, int count) {
    for (int i = 0; i < count; ++i)
      threads_.emplace_back([cpu](std::stop_token stop) {
        pin_to(cpu);
        while (!stop.stop_requested()) {}
      });
  }

 private:
  std::vector<std::jthread> threads_;
};

// A handbrake that reports only while it moves, at 8 kHz held by absolute time: pulled to its end,
// then let go, full to zero in 50 ms and silent after. The program shares its processor with busy
// loops, which run whenever it waits, so that a report finds it asleep behind them and the kernel
// queues what comes meanwhile (a bare reader of the node keeps up there). The program must take
// the backlog faster than the handbrake adds to it: once the queue of 63 is full the newest
// reports are dropped, and the last one, the lever at rest, would never be read. The handbrake
// sends from the other processor, where the kernel's work for each report it sends does not take
// from the program's.
TEST(Reading, FastReleasesAtEightKilohertzBesideBusyLoopsLeaveNothingHeld) {
  Plugged brake(devices::handbrake(), 0);  // it sends only what the test sends
  brake.driver->set(devices::handbrake_report(0, false));
  pin_to(0);  // the program and everything it starts
  Program program(test_name());
  pin_to(1);
  Page page(program);
  page.connect_device(
      page.find_device("VM Handbrake"),
      vjoy_settings({axis_mapping("lever", 1, true, "axis1")}, {button_mapping("switch", 3, 0, "vjoy-button", 1)}));
  auto joystick = EvdevReader::open(kJoystick);
  ASSERT_TRUE(joystick);
  const auto pulled = [&] { return joystick->key_down(BTN_TRIGGER) && joystick->abs_value(ABS_X) == 32768; };
  const auto at_rest = [&] { return !joystick->key_down(BTN_TRIGGER) && joystick->abs_value(ABS_X) == 1; };

  std::vector<Bytes> pull, release;
  for (int k = 1; k <= 80; ++k) pull.push_back(devices::handbrake_report(65535 * k / 80, k == 80));
  for (int k = 399; k >= 0; --k) release.push_back(devices::handbrake_report(65535 * k / 400, k >= 40));
  // The program's first reports do their one-time work (the first frame, the first message).
  send_paced(*brake.device, pull, 250);
  ASSERT_TRUE(eventually(pulled));
  send_paced(*brake.device, release, 2000);
  ASSERT_TRUE(eventually(at_rest));

  BusyLoops busy(0, 2);
  constexpr int kReleases = 20;
  int stuck_pulled = 0, stuck_released = 0;
  double seconds = 0;
  for (int i = 0; i < kReleases; ++i) {
    seconds += static_cast<double>(pull.size()) / send_paced(*brake.device, pull, 8000);
    if (!eventually(pulled, std::chrono::seconds(3))) ++stuck_pulled;
    seconds += static_cast<double>(release.size()) / send_paced(*brake.device, release, 8000);
    if (!eventually(at_rest, std::chrono::seconds(3))) ++stuck_released;
  }
  EXPECT_EQ(stuck_pulled, 0) << "of " << kReleases << " pulls, the joystick missed the end";
  EXPECT_EQ(stuck_released, 0) << "of " << kReleases << " releases, the axis or the switch stayed held";
  std::printf("the handbrake sent %.0f reports a second\n",
              static_cast<double>(kReleases * (pull.size() + release.size())) / seconds);
}

// Auto-Detect on a box that reports only when a button changes: the one report of the press is
// compared with the box's state before detection started (its last report), not taken as the
// first baseline. Button 9 is bit 0 of byte 1.
TEST(Reading, AutoDetectFindsTheOnePressOfABoxThatReportsOnChange) {
  Plugged box(devices::button_box(), 0);
  Program program(test_name());
  Page page(program);
  page.connect_device(page.find_device("VM Button Box"), vjoy_settings(json::array(), json::array()));
  // Pressed and let go once since it was connected: its last report is the box at rest.
  box.driver->set(devices::button_box_report(1u << 9));
  box.driver->set(devices::button_box_report(0));
  ASSERT_TRUE(page.wait_data([](const json& d) { return d["rawData"] == json(devices::button_box_report(0)); }));

  page.call("start_button_detect");
  box.driver->set(devices::button_box_report(1u << 8));
  ASSERT_TRUE(page.wait_data([](const json& d) { return d["rawData"] == json(devices::button_box_report(1u << 8)); }));
  EXPECT_EQ(page.call("stop_button_detect"), json::parse(R"([{"byteIndex":1,"bitIndex":0}])"));
}

}  // namespace
}  // namespace vm::reading
