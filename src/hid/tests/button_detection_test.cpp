// Button detection: the bits that rise between consecutive reports while detection is on.
#include "hid/button_detection.hpp"

#include "shell/json.hpp"
#include "shell/log.hpp"

#include <gtest/gtest.h>

namespace vantorel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Found = std::vector<DetectedButton>;

// `before`: the reports the device sent before detection started.
Found detect(const std::vector<Bytes>& reports, const std::vector<Bytes>& before = {}) {
  ButtonDetection d;
  for (const auto& r : before) d.scan(r);
  d.start();
  for (const auto& r : reports) d.scan(r);
  return d.stop();
}

TEST(ButtonDetection, RisingBitsInReportOrderThenByteThenBit) {
  struct Case {
    const char* name;
    std::vector<Bytes> reports;
    Found found;
  };
  const std::vector<Case> cases = {
      {"two_bits_of_byte_1", {{1, 0, 0}, {1, 5, 0}}, {{1, 0}, {1, 2}}},
      // Nothing known of the state before: a bit set in the first report counts once it clears
      // again (a press and its release), a bit that stays set (a hat's centre) never does.
      {"first_report_pressed_then_released", {{0, 0x04, 8}, {0, 0, 8}}, {{1, 2}}},
      {"first_report_held_throughout", {{0, 0x04, 8}, {0, 0x04, 8}}, {}},
      {"byte_0_ignored", {{0, 0}, {0xFF, 0}}, {}},
      {"first_report_is_only_the_baseline", {{0, 0xFF}}, {}},
      {"held_at_start_counts_at_its_release", {{0, 1}, {0, 1}, {0, 0}, {0, 1}}, {{1, 0}}},
      {"pressed_twice_found_once", {{0, 0}, {0, 1}, {0, 0}, {0, 1}}, {{1, 0}}},
      {"length_change_resets_the_baseline", {{0, 0}, {0, 1, 0}, {0, 1, 2}}, {{2, 1}}},
      {"same_pass_bytes_2_and_1_lists_byte_1_first", {{0, 0, 0}, {0, 8, 4}}, {{1, 3}, {2, 2}}},
      {"bit_7_of_byte_63",
       {Bytes(64, 0),
        [] {
          Bytes b(64, 0);
          b[63] = 0x80;
          return b;
        }()},
       {{63, 7}}},
      {"length_change_drops_what_the_first_report_held", {{0, 1}, {0, 1, 0}, {0, 0, 0}}, {}},
      {"empty_reports", {{}, {}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(detect(c.reports), c.found) << c.name;
}

// A box that reports only when an input changes sends one report for the press the page asks
// for: it is compared with the device's last report before detection started.
TEST(ButtonDetection, TheFirstReportIsComparedWithTheReportBeforeTheStart) {
  struct Case {
    const char* name;
    std::vector<Bytes> before, reports;
    Found found;
  };
  const std::vector<Case> cases = {
      {"one_press", {{0, 0, 8}}, {{0, 0x10, 8}}, {{1, 4}}},
      {"the_last_report_before_counts", {{0, 0x10, 8}, {0, 0, 8}}, {{0, 0x10, 8}}, {{1, 4}}},
      {"held_before_the_start", {{0, 0x10, 8}}, {{0, 0x10, 8}, {0, 0, 8}}, {}},
      {"falling_bits_ignored", {{0, 0xFF}}, {{0, 0}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(detect(c.reports, c.before), c.found) << c.name;
}

// Another device starts with nothing of this one's state.
TEST(ButtonDetection, ForgettingTheDeviceDropsTheBaseline) {
  ButtonDetection d;
  d.scan(Bytes{0, 0});
  d.forget_device();
  d.start();
  d.scan(Bytes{0, 1});
  d.scan(Bytes{0, 1});
  EXPECT_TRUE(d.stop().empty());
}

TEST(ButtonDetection, LogsEachFindAndTheCountAtStop) {
  shell::log::Capture capture;
  ButtonDetection d;
  d.start();
  d.scan(Bytes{1, 0, 0});
  d.scan(Bytes{1, 5, 0});
  d.scan(Bytes{1, 0, 0});
  d.scan(Bytes{1, 5, 0});
  const auto found = d.stop();
  std::vector<std::string> lines;
  for (const auto& r : capture.records())
    if (r.target == "vantorel_lib::hid") lines.push_back(r.message);
  EXPECT_EQ(lines, (std::vector<std::string>{"Button detection mode started", "Detected button: byte=1, bit=0",
                                             "Detected button: byte=1, bit=2",
                                             "Button detection mode stopped, found 2 buttons"}));
  EXPECT_EQ(shell::to_text(to_json(found[1])), R"({"byteIndex":1,"bitIndex":2})");
}

TEST(ButtonDetection, OffFindsNothingAndARestartDropsWhatWasFound) {
  ButtonDetection d;
  d.scan(Bytes{0, 0});
  d.scan(Bytes{0, 1});
  EXPECT_TRUE(d.stop().empty());
  d.start();
  d.scan(Bytes{0, 0});
  d.scan(Bytes{0, 1});
  d.start();
  d.scan(Bytes{0, 3});
  EXPECT_EQ(d.stop(), (Found{{1, 1}}));
}

}  // namespace
}  // namespace vantorel
