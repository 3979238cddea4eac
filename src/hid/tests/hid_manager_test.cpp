// The HID device manager over the scripted hidapi: listing and classification, connecting by
// path, disconnecting and the calibration reset.
#include "hid/hid_manager.hpp"
#include "hid/device_text.hpp"
#include "hid_test_support.hpp"

#include "shell/json.hpp"

#include <functional>

namespace vantorel {
namespace {

using namespace vantorel::testing;
// The log target that messages() filters by. Records of other targets are dropped, so the exact
// lists of lines compared below hold only what the HID code logs.
constexpr std::string_view kHid = "vantorel_lib::hid";

// One device to plug and whether the listing should keep it. A `product` of nullopt stands for a
// device that gives no product string at all.
struct ClassifyCase {
  const char* name;
  std::optional<std::wstring> product;
  std::uint16_t vendor_id, usage_page, usage;
  bool listed;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ClassifyCase. Without it a failing row would be printed as raw bytes instead of by its name.
void PrintTo(const ClassifyCase& c, std::ostream* os) { *os << c.name; }

// The base's SetUp() resets the scripted hidapi before each row, so a row's device is the only one
// plugged and the listing holds one entry or none.
class Classification : public FakeHidTest, public ::testing::WithParamInterface<ClassifyCase> {};

TEST_P(Classification, ListsOnlyGameDevices) {
  const auto& c = GetParam();
  hidapi_fake::plug({.path = "/dev/hidraw7",
                     .vendor_id = c.vendor_id,
                     .product = c.product,
                     .usage_page = c.usage_page,
                     .usage = c.usage});
  auto manager = make_manager();
  EXPECT_EQ(manager.list_devices().size(), c.listed ? 1u : 0u);
}

// The rows pin which rule wins. A game usage counts only on page 0x0001: 0x0004 on page 0x000C is
// not listed. An excluded name beats both a game usage and vendor 0x1EAF, while that vendor is
// otherwise listed even with usage FF00:0001. Name keywords match in either case. The last row has
// a usage that lists nothing by itself, so only its name could list it, and a name with a
// character beyond the basic plane counts as absent. The row names become test names, so they must
// be unique and keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Devices, Classification,
    ::testing::Values(ClassifyCase{"joystick_usage", L"Thing", 0x1234, 0x0001, 0x0004, true},
                      ClassifyCase{"gamepad_usage", L"Thing", 0x1234, 0x0001, 0x0005, true},
                      ClassifyCase{"multi_axis_usage", L"Thing", 0x1234, 0x0001, 0x0008, true},
                      ClassifyCase{"joystick_usage_other_page", L"Thing", 0x1234, 0x000C, 0x0004, false},
                      ClassifyCase{"receiver_excluded_despite_usage", L"USB Receiver", 0x1234, 0x0001, 0x0004, false},
                      ClassifyCase{"led_controller_excluded", L"LED Controller", 0x1234, 0x0001, 0x0004, false},
                      ClassifyCase{"hid_vhf_excluded", L"HID VHF thing", 0x1EAF, 0x0001, 0x0004, false},
                      ClassifyCase{"wheel_keyword", L"Racing Wheel", 0x1234, 0x0001, 0x0006, true},
                      ClassifyCase{"vendor_1eaf_any_usage", L"Box", 0x1EAF, 0xFF00, 0x0001, true},
                      ClassifyCase{"capitals_keyword", L"USB JOYSTICK", 0x1234, 0xFF00, 0x0001, true},
                      ClassifyCase{"keyboard", L"Gaming Keyboard", 0x1234, 0x0001, 0x0006, false},
                      ClassifyCase{"no_product_by_usage", std::nullopt, 0x1234, 0x0001, 0x0004, true},
                      ClassifyCase{"no_product_no_usage", std::nullopt, 0x1234, 0x0001, 0x0002, false},
                      ClassifyCase{"non_bmp_name_is_no_name", L"Pedal \U0001F3CE", 0x1234, 0xFF00, 0x0001, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The log and the reply differ on purpose: the log shows the mouse-like 0001:0002 device too, the
// reply leaves it out. Ids are four hex digits in the log and decimal numbers in the JSON, so
// 046D:C262 becomes 1133 and 49762. A device without a product string is logged as "Unknown".
TEST_F(FakeHidTest, ListingLogsEveryDeviceAndRepliesWithGameDevicesInOrder) {
  hidapi_fake::plug(wheel("/dev/hidraw0"));
  hidapi_fake::plug({.path = "/dev/hidraw1",
                     .vendor_id = 0x0ABC,
                     .product_id = 0x0001,
                     .usage_page = 0x0001,
                     .usage = 0x0002,
                     .interface_number = -1});
  hidapi_fake::plug({.path = "/dev/hidraw2",
                     .vendor_id = 0x1EAF,
                     .product_id = 0x0024,
                     .product = L"Button Box",
                     .usage_page = 0xFF00,
                     .usage = 0x0001,
                     .interface_number = 2});
  auto manager = make_manager();
  // Started after make_manager(), so that nothing logged while the manager is created gets into
  // the exact comparison.
  shell::log::Capture capture;
  const auto devices = manager.list_devices();

  EXPECT_EQ(messages(capture, kHid), (std::vector<std::string>{
                                         "=== All HID devices ===",
                                         "  VID:046D PID:C262 Usage:0001:0004 IF:0 - Racing Wheel",
                                         "  VID:0ABC PID:0001 Usage:0001:0002 IF:-1 - Unknown",
                                         "  VID:1EAF PID:0024 Usage:FF00:0001 IF:2 - Button Box",
                                         "=== End device list ===",
                                     }));
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(shell::to_text(to_json(devices[0])),
            R"({"path":"/dev/hidraw0","vendorId":1133,"productId":49762,"serialNumber":"SN1","manufacturer":"Logi",)"
            R"("product":"Racing Wheel","usagePage":1,"usage":4,"interfaceNumber":0})");
  EXPECT_EQ(devices[1].path, "/dev/hidraw2");
  EXPECT_EQ(to_json(devices[1])["serialNumber"], nullptr);
}

// The heading and the end line are logged even when there is nothing between them. A failed
// enumeration gives the same empty list as no device, although a wheel is plugged by then.
TEST_F(FakeHidTest, NoDeviceOrFailedEnumerationGivesEmptyList) {
  auto manager = make_manager();
  shell::log::Capture capture;
  EXPECT_TRUE(manager.list_devices().empty());
  EXPECT_EQ(messages(capture, kHid), (std::vector<std::string>{"=== All HID devices ===", "=== End device list ==="}));

  hidapi_fake::plug(wheel());
  hidapi_fake::fail_enumeration(true);
  EXPECT_TRUE(manager.list_devices().empty());
  // hidapi hands out a list that its caller has to free, so none may be left alive after the
  // scans, the failed one included.
  EXPECT_EQ(hidapi_fake::counters().live_enumerations, 0);
}

// Paths are compared byte for byte: another case or a trailing blank finds nothing, and neither
// attempt leaves a device connected.
TEST_F(FakeHidTest, ConnectsByExactPathOnly) {
  hidapi_fake::plug(wheel("/dev/hidraw0"));
  hidapi_fake::plug({.path = "/dev/Hidraw9", .product = L"Keyboard"});
  auto manager = make_manager();

  EXPECT_EQ(manager.open("/dev/HIDRAW0").error(), "Device not found");
  EXPECT_EQ(manager.open("/dev/hidraw0 ").error(), "Device not found");
  EXPECT_FALSE(manager.has_device());

  shell::log::Capture capture;
  auto opened = manager.open("/dev/hidraw0");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->product, "Racing Wheel");
  EXPECT_TRUE(manager.has_device());
  EXPECT_EQ(manager.connected_device()->path, "/dev/hidraw0");
  // hidapi's call sets non-blocking mode, so the 0 recorded here means blocking. One entry shows
  // that the mode was set once, for the one successful open.
  EXPECT_EQ(hidapi_fake::counters().blocking_modes, std::vector<int>{0});
  // Only the first line is compared, as connecting may log more after it.
  EXPECT_EQ(messages(capture, kHid).front(), R"(Connected to HID device: Some("Racing Wheel"))");

  // A non-game device can still be opened by its path.
  EXPECT_TRUE(manager.open("/dev/Hidraw9"));
  // The second connection replaced the first, whose handle must be closed: two opens, one handle
  // left.
  EXPECT_EQ(hidapi_fake::counters().open_handles, 1);
}

// open() looks the path up in the last scan and does not scan by itself. Creating the manager
// already scans, which is why the other tests plug their devices before make_manager() and can
// open them without calling list_devices().
TEST_F(FakeHidTest, DeviceAttachedAfterTheListingIsNotFoundUntilTheNextScan) {
  auto manager = make_manager();
  hidapi_fake::plug(wheel());
  EXPECT_EQ(manager.open("/dev/hidraw0").error(), "Device not found");
  manager.list_devices();
  EXPECT_TRUE(manager.open("/dev/hidraw0"));
}

// The node a scan listed is taken by another device before the page connects (one box unplugged,
// another plugged in under its number): the connection is refused rather than answer for the one
// and read the other, and nothing changes; after the next scan the other connects as itself. Two
// boards that share their ids and serial number differ where they are plugged.
TEST_F(FakeHidTest, ANodeTakenByAnotherDeviceSinceTheScanIsRefused) {
  // Must exist before make_manager(), whose scan reads the uevent that the later comparison relies
  // on.
  SysfsRoot sys;
  sys.uevent("/dev/hidraw2", "HID_ID=0003:0000046D:0000C262\nHID_PHYS=usb-1/input0\nHID_UNIQ=SN1\n");
  hidapi_fake::plug(wheel("/dev/hidraw0"));
  hidapi_fake::plug(wheel("/dev/hidraw1"));
  hidapi_fake::plug(wheel("/dev/hidraw2"));
  auto manager = make_manager();
  // This connection is the witness: each refused open below must leave it in place, with its
  // single handle.
  ASSERT_TRUE(manager.open("/dev/hidraw1"));
  // Same node, vendor and product id, but another serial number and name: the first way a node can
  // change hands.
  hidapi_fake::unplug("/dev/hidraw0");
  auto other = wheel("/dev/hidraw0");
  other.serial_number = L"SN2";
  other.product = L"Handbrake";
  hidapi_fake::plug(other);
  // The second way: ids and serial number stay the same and only HID_PHYS moves from usb-1 to
  // usb-2, so the port alone gives the change away.
  sys.uevent("/dev/hidraw2", "HID_ID=0003:0000046D:0000C262\nHID_PHYS=usb-2/input0\nHID_UNIQ=SN1\n");

  for (const char* path : {"/dev/hidraw0", "/dev/hidraw2"}) {
    EXPECT_EQ(manager.open(path).error(),
              std::string("Device changed: ") + path + " is no longer the device listed; scan again")
        << path;
    EXPECT_EQ(manager.connected_device()->path, "/dev/hidraw1") << path;
    EXPECT_EQ(hidapi_fake::counters().open_handles, 1) << path;
  }
  // The new scan records the present owners of both nodes, so the opens that were refused now
  // succeed.
  manager.list_devices();
  auto opened = manager.open("/dev/hidraw0");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->serial_number, "SN2");
  EXPECT_EQ(opened->product, "Handbrake");
  EXPECT_TRUE(manager.open("/dev/hidraw2"));
}

// Two boards alike in ids and serial number: the scan gives each the socket the kernel names, which
// the opened device's record keeps; a device the kernel says nothing of has none, and its record no
// key for it.
TEST_F(FakeHidTest, TheScanGivesEachDeviceItsPort) {
  SysfsRoot sys;
  sys.uevent("/dev/hidraw0", "HID_ID=0003:0000046D:0000C262\nHID_PHYS=usb-0000:00:14.0-2/input0\nHID_UNIQ=SN1\n");
  sys.uevent("/dev/hidraw1", "HID_ID=0003:0000046D:0000C262\nHID_PHYS=usb-0000:00:14.0-1/input0\nHID_UNIQ=SN1\n");
  // hidraw2 gets no uevent, which makes it the device without a port.
  for (const char* path : {"/dev/hidraw0", "/dev/hidraw1", "/dev/hidraw2"}) hidapi_fake::plug(wheel(path));
  auto manager = make_manager();
  const auto devices = manager.list_devices();
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].port, "usb-0000:00:14.0-2/input0");
  EXPECT_EQ(devices[1].port, "usb-0000:00:14.0-1/input0");
  EXPECT_FALSE(to_json(devices[2]).contains("port"));
  EXPECT_EQ(manager.open("/dev/hidraw1")->port, "usb-0000:00:14.0-1/input0");
}

// The new device has to be opened before the old one is let go and its calibration cleared.
// Otherwise a refused open would cost the user the working device.
TEST_F(FakeHidTest, FailedOpenLeavesTheOpenDeviceAndItsCalibration) {
  hidapi_fake::plug(wheel("/dev/hidraw0"));
  hidapi_fake::plug(wheel("/dev/hidraw1"));
  hidapi_fake::fail_open("/dev/hidraw1", "Permission denied");
  auto manager = make_manager();
  ASSERT_TRUE(manager.open("/dev/hidraw0"));
  const std::vector<std::uint8_t> report{0, 10, 40};
  manager.analyse(report);

  EXPECT_EQ(manager.open("/dev/hidraw1").error(),
            "Failed to open device: hidapi error: Failed to open a device with path '/dev/hidraw1': Permission denied");
  EXPECT_EQ(manager.connected_device()->path, "/dev/hidraw0");
  // A reset empties byte_ranges, and at(2) would then throw, so this also fails if the ranges were
  // dropped.
  EXPECT_TRUE(manager.calibration().byte_ranges.at(2).has_value());
  EXPECT_EQ(hidapi_fake::counters().open_handles, 1);

  // The open still fails, but hidapi now gives no text for it, and a fixed phrase takes its place.
  hidapi_fake::silent_errors("/dev/hidraw1", true);
  EXPECT_EQ(manager.open("/dev/hidraw1").error(), "Failed to open device: hidapi error: (could not get error message)");
}

// Here the open itself succeeds and the step after it fails. Two opens with one handle left show
// that the new handle was closed and the old one kept. The message is a fixed text: the "Bad file
// descriptor" scripted above does not appear in it.
TEST_F(FakeHidTest, BlockingModeFailureClosesTheNewHandle) {
  hidapi_fake::plug(wheel("/dev/hidraw0"));
  hidapi_fake::plug(wheel("/dev/hidraw1"));
  hidapi_fake::fail_set_blocking("/dev/hidraw1", "Bad file descriptor");
  auto manager = make_manager();
  ASSERT_TRUE(manager.open("/dev/hidraw0"));
  EXPECT_EQ(manager.open("/dev/hidraw1").error(),
            "Failed to set blocking mode: Can not set blocking mode to 'blocking'");
  EXPECT_EQ(manager.connected_device()->path, "/dev/hidraw0");
  const auto c = hidapi_fake::counters();
  EXPECT_EQ(c.opens, 2);
  EXPECT_EQ(c.open_handles, 1);
}

// Opening the connected path again is no shortcut: it makes a second handle, closes the first and
// starts calibration afresh, unlike a failed open, which keeps the ranges.
TEST_F(FakeHidTest, ReopeningTheSamePathOpensAgainClosesTheOldAndResetsCalibration) {
  hidapi_fake::plug(wheel());
  auto manager = make_manager();
  ASSERT_TRUE(manager.open("/dev/hidraw0"));
  const std::vector<std::uint8_t> report{0, 10, 40};
  manager.analyse(report);
  ASSERT_TRUE(manager.open("/dev/hidraw0"));
  const auto c = hidapi_fake::counters();
  EXPECT_EQ(c.opens, 2);
  EXPECT_EQ(c.closes, 1);
  EXPECT_TRUE(manager.calibration().byte_ranges.empty());
}

// Button detection compares with the open device's last report: the same device opened again
// keeps it, another device (or none) starts without one.
TEST_F(FakeHidTest, DetectionKeepsTheLastReportOfTheSameDeviceOnly) {
  hidapi_fake::plug(wheel("/dev/hidraw0"));
  hidapi_fake::plug(wheel("/dev/hidraw1"));
  struct Case {
    const char* name;
    std::function<void(HidManager&)> between;
    std::size_t found;
  };
  // ASSERT_TRUE returns from the function it stands in, so inside these lambdas a failure ends
  // only the lambda and the row goes on.
  const std::vector<Case> cases = {
      {"the same device opened again", [](HidManager& m) { ASSERT_TRUE(m.open("/dev/hidraw0")); }, 1},
      {"another device opened", [](HidManager& m) { ASSERT_TRUE(m.open("/dev/hidraw1")); }, 0},
      {"the device closed and opened",
       [](HidManager& m) {
         m.hid_disconnect();
         ASSERT_TRUE(m.open("/dev/hidraw0"));
       },
       0},
  };
  for (const auto& c : cases) {
    // A manager for each row, so that no row inherits the last report or the finds of the one
    // before.
    auto manager = make_manager();
    ASSERT_TRUE(manager.open("/dev/hidraw0"));
    // Scanned while detection is off: it finds nothing but becomes the baseline that `between`
    // keeps or drops.
    manager.button_detect_scan(std::vector<std::uint8_t>{0, 0});
    c.between(manager);
    manager.start_button_detect();
    // With the baseline {0, 0} kept, bit 0 of byte 1 rises here and is found. Without it this
    // report is itself the first, and its set bit would count only once it clears. The same report
    // sent again keeps the bit set, so the count stays 0.
    manager.button_detect_scan(std::vector<std::uint8_t>{0, 1});
    manager.button_detect_scan(std::vector<std::uint8_t>{0, 1});
    EXPECT_EQ(manager.stop_button_detect().size(), c.found) << c.name;
  }
}

// The second disconnect has no device to close and still logs the same three lines, hence the
// doubled expectation.
TEST_F(FakeHidTest, DisconnectAndResetLogTheirLinesWithOrWithoutADevice) {
  hidapi_fake::plug(wheel());
  auto manager = make_manager();
  ASSERT_TRUE(manager.open("/dev/hidraw0"));
  {
    shell::log::Capture capture;
    manager.hid_disconnect();
    manager.hid_disconnect();
    // min=65535 with max=0 is the empty range: min lies above max, so the first reading replaces
    // both.
    const std::vector<std::string> one{"16-bit calibration RESET: was min=65535, max=0 -> now min=65535, max=0",
                                       "Calibration reset (8-bit and 16-bit)", "Disconnected from HID device"};
    auto expected = one;
    expected.insert(expected.end(), one.begin(), one.end());
    EXPECT_EQ(messages(capture, kHid), expected);
  }
  EXPECT_FALSE(manager.has_device());
  EXPECT_FALSE(manager.connected_device());
  EXPECT_EQ(hidapi_fake::counters().open_handles, 0);
}

TEST_F(FakeHidTest, ResetReportsThe16BitValuesItReplaced) {
  auto manager = make_manager();
  // Starts from the empty range, so that the first value below becomes both bounds.
  manager.hid_reset_calibration();
  // A 13-byte report carries its 16-bit axis in bytes 11-12: 0x1234 = 4660.
  std::vector<std::uint8_t> report(13, 0);
  report[11] = 0x34;
  report[12] = 0x12;
  manager.analyse(report);
  // Low byte first again: 0x2000 = 8192, which raises the maximum and leaves 4660 as the minimum.
  report[11] = 0x00;
  report[12] = 0x20;
  manager.analyse(report);
  shell::log::Capture capture;
  manager.hid_reset_calibration();
  manager.hid_reset_calibration();
  const auto lines = messages(capture, kHid);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "16-bit calibration RESET: was min=4660, max=8192 -> now min=65535, max=0");
  EXPECT_EQ(lines[2], "16-bit calibration RESET: was min=65535, max=0 -> now min=65535, max=0");
}

// Only a read that stored nothing is a time-out: a failed read is a failure whatever its text
// says, and hidapi's text for a removed device ("hid_read_timeout: ...") contains "timeout".
TEST_F(FakeHidTest, ReadGivesBytesTimeoutsAndErrorKinds) {
  hidapi_fake::plug(wheel());
  auto manager = make_manager();
  std::array<std::uint8_t, 64> buffer{};
  using Kind = hid_library::ReadError::Kind;
  EXPECT_EQ(manager.reader(), nullptr);
  ASSERT_TRUE(manager.open("/dev/hidraw0"));
  const auto device = manager.reader();
  // Folds a read into a kind and a text. A read that succeeds where an error is due yields "(read
  // n bytes)", so the comparison fails with a readable text.
  auto error = [&] {
    auto read = device->read_timeout(buffer, 16);
    return read ? std::pair{Kind::failed, std::string("(read ") + std::to_string(*read) + " bytes)"}
                : std::pair{read.error().kind, read.error().text};
  };
  // Each read takes the next step, so the checks below have to stay in this order.
  hidapi_fake::script("/dev/hidraw0",
                      {hidapi_fake::report({1, 2, 3}), hidapi_fake::timeout(), hidapi_fake::error("Input/output error"),
                       hidapi_fake::error("read timeout"), hidapi_fake::unplug()});
  EXPECT_EQ(device->read_timeout(buffer, 16).value(), 3u);
  EXPECT_EQ(buffer[2], 3);
  EXPECT_EQ(device->read_timeout(buffer, 16).value(), 0u);
  EXPECT_EQ(error(), std::pair(Kind::failed, std::string("hidapi error: Input/output error")));
  EXPECT_EQ(error(), std::pair(Kind::failed, std::string("hidapi error: read timeout")));
  EXPECT_EQ(error(),
            std::pair(Kind::disconnected,
                      std::string("hidapi error: hid_read_timeout: unexpected poll error (device disconnected)")));
}

// The step delivers 64 bytes but claims 500. The length has to be cut to the buffer's 64, or a
// caller that builds a span from it would run past the end.
TEST_F(FakeHidTest, ALibraryClaimingMoreBytesThanTheBufferIsCut) {
  hidapi_fake::plug(wheel());
  auto step = hidapi_fake::report(std::vector<std::uint8_t>(64, 7));
  step.claimed_length = 500;
  auto manager = make_manager();
  ASSERT_TRUE(manager.open("/dev/hidraw0"));
  hidapi_fake::script("/dev/hidraw0", {step});
  std::array<std::uint8_t, 64> buffer{};
  EXPECT_EQ(manager.reader()->read_timeout(buffer, 16).value(), 64u);
}

// ---- device texts -------------------------------------------------------------------------------

// A path is listed as text with its bad bytes replaced, and the listed text still connects: the
// device is opened by the path's own bytes.
TEST_F(FakeHidTest, PathWithBadBytesIsListedLossyAndStillConnects) {
  // 0xFF never occurs in UTF-8, and E2 82 is the start of a three-byte character cut short.
  hidapi_fake::plug(
      wheel("/dev/hid\xFF"
            "raw\xE2\x82"));
  auto manager = make_manager();
  const auto devices = manager.list_devices();
  ASSERT_EQ(devices.size(), 1u);
  // Each bad run becomes one U+FFFD (EF BF BD): one for the FF, and one for E2 82 together.
  EXPECT_EQ(devices[0].path,
            "/dev/hid\xEF\xBF\xBD"
            "raw\xEF\xBF\xBD");
  EXPECT_TRUE(manager.open(devices[0].path));
}

// An absent string and an empty one stay apart: null gives nullopt, L"" gives an empty text.
TEST(DeviceText, WideStringsOutsideTheBasicPlaneCountAsAbsent) {
  EXPECT_EQ(device_text(nullptr), std::nullopt);
  EXPECT_EQ(device_text(L""), "");
  // The literal is split because a hex escape takes every hex digit that follows: the "da" of
  // "dale" would be read as part of \xA9.
  EXPECT_EQ(device_text(L"Pédale"),
            "P\xC3\xA9"
            "dale");
  EXPECT_EQ(device_text(L"Wheel \U0001F3CE"), std::nullopt);
  const wchar_t lone_surrogate[] = {L'a', static_cast<wchar_t>(0xD800), 0};
  EXPECT_EQ(device_text(lone_surrogate), std::nullopt);
}

}  // namespace
}  // namespace vantorel
