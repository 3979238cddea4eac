// The input report id of a device, from its report descriptor, and what the manager makes of it.
#include "hid/report_descriptor.hpp"
#include "hid_test_support.hpp"

namespace vantorel {
namespace {

using namespace vantorel::testing;
using Bytes = std::vector<std::uint8_t>;

TEST(InputReportId, TheFirstReportWithAGameInputElseTheFirstInput) {
  // A report of a vendor's page first (a configuration reply), then the buttons in report 4.
  const Bytes vendor_then_buttons = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x03, 0x09, 0x02, 0x75, 0x08,
                                     0x95, 0x04, 0x81, 0x02, 0xC0, 0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0x85, 0x04,
                                     0x05, 0x09, 0x19, 0x01, 0x29, 0x20, 0x75, 0x01, 0x95, 0x20, 0x81, 0x02, 0xC0};
  // Only a vendor's input report: it is all there is.
  const Bytes vendor_only = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x07,
                             0x09, 0x02, 0x75, 0x08, 0x95, 0x04, 0x81, 0x02, 0xC0};
  // A handbrake: report 1, its 16-bit axis given as a 4-byte usage (Generic Desktop Rz), after
  // a padding input field.
  const Bytes handbrake = {0x05, 0x01, 0x09, 0x04, 0xA1, 0x01, 0x85, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81,
                           0x03, 0x0B, 0x35, 0x00, 0x01, 0x00, 0x75, 0x10, 0x95, 0x01, 0x81, 0x02, 0xC0};
  const struct {
    const char* name;
    Bytes descriptor;
    std::optional<std::uint8_t> id;
  } cases[] = {
      {"no report id", kPedalsDescriptor, std::nullopt},
      {"input beside a force-feedback state", kWheelBaseDescriptor, 1},
      {"vendor report, then buttons", vendor_then_buttons, 4},
      {"a vendor's input only", vendor_only, 7},
      {"an extended usage after padding", handbrake, 1},
      {"empty", {}, std::nullopt},
      {"cut inside an item", Bytes(kWheelBaseDescriptor.begin(), kWheelBaseDescriptor.begin() + 7), std::nullopt},
      {"a pop without a push", {0x85, 0x01, 0xB4, 0x09, 0x30, 0x81, 0x02}, std::nullopt},
      {"a long item is skipped", {0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x05, 0x09, 0x85, 0x05, 0x09, 0x01, 0x81, 0x02}, 5},
  };
  for (const auto& c : cases) EXPECT_EQ(input_report_id(c.descriptor), c.id) << c.name;
}

// How much a read must take for a whole input report: its id and every field, padding included.
TEST(LargestInputReport, TheLongestReportsBytesWithItsId) {
  // 512 one-bit buttons in report 1: the id and 64 bytes.
  const Bytes board = {0x85, 0x01, 0x05, 0x09, 0x19, 0x01, 0x2A, 0x00, 0x02, 0x75, 0x01, 0x96, 0x00, 0x02, 0x81, 0x02};
  // A report size kept across a push and restored by the pop: 3 x 16 bits, then 3 x 8.
  const Bytes pushed = {0x75, 0x10, 0x95, 0x03, 0xA4, 0x75, 0x08, 0xB4, 0x81, 0x02, 0x75, 0x08, 0x81, 0x02};
  const struct {
    const char* name;
    Bytes descriptor;
    std::optional<std::size_t> bytes;
  } cases[] = {
      {"no report id: three 16-bit axes", kPedalsDescriptor, 6},
      {"report 1 is longer than the force-feedback report 2", kWheelBaseDescriptor, 4},
      {"64 bytes behind an id", board, 65},
      {"a bit over a byte rounds up", {0x75, 0x01, 0x95, 0x09, 0x81, 0x02}, 2},
      {"outputs and features count not", {0x75, 0x08, 0x95, 0x40, 0x91, 0x02, 0xB1, 0x02, 0x95, 0x02, 0x81, 0x02}, 2},
      {"push and pop", pushed, 9},
      {"no input at all", {0x75, 0x08, 0x95, 0x04, 0x91, 0x02}, 0},
      {"cut inside an item", Bytes(kWheelBaseDescriptor.begin(), kWheelBaseDescriptor.begin() + 7), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(largest_input_report(c.descriptor), c.bytes) << c.name;
}

TEST_F(FakeHidTest, TheOpenDeviceKnowsItsInputReportIdFromItsDescriptor) {
  SysfsRoot sys;
  sys.descriptor("/dev/hidraw0", kWheelBaseDescriptor);
  hidapi_fake::plug(wheel("/dev/hidraw0"));
  hidapi_fake::plug(wheel("/dev/hidraw1"));  // no descriptor to read: every report is input
  auto manager = make_manager();
  ASSERT_TRUE(manager.open("/dev/hidraw0"));
  EXPECT_EQ(manager.input_report_id(), 1);
  EXPECT_TRUE(manager.is_input_report(Bytes{1, 0, 0, 0}));
  EXPECT_FALSE(manager.is_input_report(Bytes{2, 0}));
  ASSERT_TRUE(manager.open("/dev/hidraw1"));
  EXPECT_EQ(manager.input_report_id(), std::nullopt);
  EXPECT_TRUE(manager.is_input_report(Bytes{2, 0}));
  manager.hid_disconnect();
  EXPECT_EQ(manager.input_report_id(), std::nullopt);
}

}  // namespace
}  // namespace vantorel
