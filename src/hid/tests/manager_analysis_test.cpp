// Report analysis through the HidManager: its diagnostics and the 16-bit calibration
// (report_analysis_test.cpp tests the pure functions behind them).
#include "hid/hid_manager.hpp"
#include "hid_test_support.hpp"

#include <vector>

namespace vantorel {
namespace {

using namespace vantorel::testing;
using Bytes = std::vector<std::uint8_t>;

// Feeds reports straight to analyse(), which needs no open device, so nothing is plugged here.
class ManagerAnalysis : public FakeHidTest {
 protected:
  // The base's reset has to be called by hand, as this override hides it. Clearing the calibration
  // gives each test an empty 16-bit range.
  void SetUp() override {
    FakeHidTest::SetUp();
    manager_.hid_reset_calibration();
  }
  // Built with the fixture object, so before SetUp() runs.
  HidManager manager_ = make_manager();
};

// Low byte in 11, high byte in 12: 1000 = 0x03E8 gives E8 and 03.
Bytes report16(std::uint16_t value) {
  Bytes r(13, 0);
  r[11] = static_cast<std::uint8_t>(value & 0xFF);
  r[12] = static_cast<std::uint8_t>(value >> 8);
  return r;
}

// A range of 5 is too narrow to scale, so 1005 gives 0 although it is the maximum. With 1000 to
// 3000 known, 2000 gives (2000 - 1000) / 2000 = 50%.
TEST_F(ManagerAnalysis, SixteenBitCalibrationAndItsThinnedLine) {
  shell::log::Capture capture;
  EXPECT_EQ(manager_.analyse(report16(1000)).normalized_value, 0);  // min = max: range 0
  EXPECT_EQ(manager_.analyse(report16(1005)).normalized_value, 0);  // range 5
  EXPECT_EQ(manager_.analyse(report16(3000)).normalized_value, 100);
  EXPECT_EQ(manager_.analyse(report16(2000)).normalized_value, 50);
  // With the four above, 204 readings, numbered 0 to 203.
  for (int i = 0; i < 200; ++i) manager_.analyse(report16(2000));
  std::size_t axis_lines = 0;
  for (const auto& m : messages(capture, "vantorel_lib::hid"))
    if (m.starts_with("Axis[")) ++axis_lines;
  EXPECT_EQ(axis_lines, 6u);  // readings 0..4 and 120
  EXPECT_TRUE(capture.contains(
      "Axis[11]: val=3000, prev_min=1000, prev_max=1005, now min=1000, max=3000, range=2000, norm=100%"));

  manager_.hid_reset_calibration();
  shell::log::Capture after_reset;
  EXPECT_EQ(manager_.analyse(report16(2000)).normalized_value, 0);
  EXPECT_TRUE(
      after_reset.contains("Axis[11]: val=2000, prev_min=65535, prev_max=0, now min=2000, max=2000, range=0, norm=0%"));
}

// The level of a changed report's line depends on a process-wide throttle; messages() ignores
// levels, so the count holds either way.
TEST_F(ManagerAnalysis, ChangedReportsAreLoggedOnce) {
  shell::log::Capture capture;
  const Bytes a{1, 2, 3}, b{1, 2, 4};
  manager_.analyse(a);
  manager_.analyse(a);
  manager_.analyse(a);
  manager_.analyse(b);
  const auto lines = messages(capture, "vantorel_lib::hid");
  EXPECT_EQ(count_of(lines, "DATA CHANGED! 3 bytes: [1, 2, 4]"), 1u);
  EXPECT_LE(count_of(lines, "DATA CHANGED! 3 bytes: [1, 2, 3]"), 1u);  // an earlier test may have left it last
}

TEST_F(ManagerAnalysis, EightBitReportWithMarkerIsNotSixteenBit) {
  Bytes r(10, 0);
  r[1] = 200;
  r[6] = 0x20;
  r[7] = 0x80;
  EXPECT_EQ(manager_.analyse(r).normalized_value, 78);  // 200/255 from byte 1
}

}  // namespace
}  // namespace vantorel
