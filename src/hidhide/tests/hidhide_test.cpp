/*
 * Checks the HidHide client and the commands built on it against a device kept as files under the
 * test root. The buffer tests need no device: they pin how lists, instance paths, entry comparison
 * and system errors are converted. The fixture tests create the `hidhide` directory to make the
 * driver appear, then write through the client or a command and read back through the status
 * command or straight from the device. Leaving that directory out, or putting a directory where
 * its `state` file belongs, gives the absent and the refused driver.
 */
#include "commands/bodies.hpp"
#include "hidhide/hidhide_client.hpp"
#include "platform_fixture.hpp"

#include "platform/hidhide.hpp"
#include "platform/paths.hpp"
#include "shell/log.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vantorel::hidhide {
namespace {

namespace fs = std::filesystem;
namespace device = platform::hidhide;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kHidPath = "\\\\?\\HID#VID_046D&PID_C24F#7&2a1b3c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
constexpr const char* kInstance = "HID\\VID_046D&PID_C24F\\7&2a1b3c&0&0000";

// A test that does not call install() runs without a driver. After install() both lists start
// empty.
class HidHideTest : public platform::testing::PlatformRoot {
 protected:
  void install() { fs::create_directories(root() / "hidhide"); }
  // Needs install() first: without the driver there is no client to move out of the result.
  HidHideClient client() {
    auto opened = hidhide_open();
    EXPECT_TRUE(opened.has_value());
    return std::move(*opened);
  }
  // The buffer the device holds for a list, as the driver would hand it out.
  Bytes raw(std::uint32_t read_code) {
    // Goes round the client on a handle of its own, so that an encoding mistake cannot be hidden
    // by a matching decoding mistake.
    auto handle = device::Device::open();
    // The first call has no output buffer and only asks for the size; the second fills a buffer of
    // exactly that size.
    const std::uint32_t size = handle->control(read_code, {}, {}).bytes_returned;
    Bytes bytes(size);
    handle->control(read_code, {}, bytes);
    return bytes;
  }
  // The form in which the whitelist stores this test program: its path turned into a Windows path,
  // then the drive letter replaced by the volume's device name.
  static std::string self_entry() {
    return *dos_device_path(platform::paths::to_windows(*platform::paths::executable_path()));
  }
};

// Strings go out as UTF-16, low byte first, each with a closing NUL, and one more NUL ends the
// list. "A" and "B" make five units, so ten bytes; an empty list is still the final NUL, two
// bytes; é is two bytes in UTF-8 but the single unit 0x00E9.
TEST(HidHideBuffers, ListsAreWrittenAsMultiStrings) {
  EXPECT_EQ(encode_list({}), (Bytes{0, 0}));
  EXPECT_EQ(encode_list({"A", "B"}), (Bytes{'A', 0, 0, 0, 'B', 0, 0, 0, 0, 0}));
  EXPECT_EQ(encode_list({"\xC3\xA9"}), (Bytes{0xE9, 0, 0, 0, 0, 0}));
}

TEST(HidHideBuffers, ListsAreReadUpToTheFirstPairOfNuls) {
  struct Case {
    std::u16string units;  // the driver's bytes plus the client's extra NUL
    std::vector<std::string> list;
  };
  // The lengths are given because a string built from the bare literal would stop at its first
  // NUL. In order: a plain list; a leading NUL, which is skipped and does not end the list; a "B"
  // behind the pair of NULs, which is dropped; an entry closed only by the client's extra NUL; an
  // empty buffer; and a lone surrogate, which becomes U+FFFD.
  const Case cases[] = {
      {std::u16string(u"A\0B\0\0\0", 6), {"A", "B"}},
      {std::u16string(u"\0A\0\0\0", 5), {"A"}},
      {std::u16string(u"A\0\0B\0\0\0", 7), {"A"}},
      {std::u16string(u"AB\0", 3), {"AB"}},
      {std::u16string(u"\0", 1), {}},
      {std::u16string{u'x', char16_t(0xD800), u'\0', u'\0'}, {"x\xEF\xBF\xBD"}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_list(c.units), c.list);
}

TEST(HidHideBuffers, InstancePathsComeFromHidPaths) {
  struct Case {
    std::string hid_path, instance;
  };
  // The prefix goes, even when doubled, then the last `#{...}` is cut and each remaining `#`
  // becomes a backslash. An earlier brace group stays, as in `HID\a\{x}\b`, and a path without one
  // is kept whole. A path that is nothing but the group leaves an empty string, which the commands
  // refuse. A node path with no device behind it comes back unchanged.
  const Case cases[] = {
      {kHidPath, kInstance},
      {"HID#VID_046D&PID_C24F#7&2a1b3c&0&0000#{4d1e55b2}", kInstance},
      {"\\\\?\\\\\\?\\HID#a#{x}", "HID\\a"},
      {"HID#a#{x}#b#{y}", "HID\\a\\{x}\\b"},
      {"HID#vid_abc#1", "HID\\vid_abc\\1"},
      {"#{guid}", ""},
      {"/dev/hidraw3", "/dev/hidraw3"},
  };
  for (const Case& c : cases) EXPECT_EQ(hid_path_to_instance_id(c.hid_path), c.instance) << c.hid_path;
}

// Only ASCII letters are folded, and a common beginning is not enough: the lengths must agree too.
TEST(HidHideBuffers, EntriesMatchWithoutRegardToAsciiCase) {
  EXPECT_TRUE(same_entry("HID\\VID_046D", "hid\\vid_046d"));
  EXPECT_FALSE(same_entry("\xC3\x89", "\xC3\xA9"));  // É and é are not ASCII
  EXPECT_FALSE(same_entry("abc", "abcd"));
}

// A Win32 code is put in the low half of 0x80070000, so 5 gives 0x80070005 and 87 gives
// 0x80070057. A value that already has the top bit set passes unchanged, and 0 stays 0. 0xDEAD has
// no message text, so its display form is the bare code.
TEST(HidHideBuffers, SystemErrorsHaveBothForms) {
  EXPECT_EQ(hresult_from_win32(2), 0x80070002u);
  EXPECT_EQ(hresult_from_win32(0x80004005u), 0x80004005u);
  EXPECT_EQ(display_form(5), "Access is denied. (0x80070005)");
  EXPECT_EQ(display_form(0xDEAD), "0x8007DEAD");
  EXPECT_EQ(diagnostic_form(87), "Err(Error { code: HRESULT(0x80070057), message: \"The parameter is incorrect.\" })");
  EXPECT_EQ(diagnostic_form(0), "Err(Error { code: HRESULT(0x00000000), message: \"\" })");
}

TEST_F(HidHideTest, DosDevicePathsNeedADriveLetter) {
  // This directory stands for drive C:; Q: has none and so gives no path.
  fs::create_directories(root() / "drive_c");
  EXPECT_EQ(dos_device_path("C:\\Program Files\\Vantorel\\vantorel.exe"),
            "\\Device\\HarddiskVolume1\\Program Files\\Vantorel\\vantorel.exe");
  EXPECT_EQ(dos_device_path("\\\\?\\C:\\x.exe"), std::nullopt);
  EXPECT_EQ(dos_device_path("\\\\server\\share\\x.exe"), std::nullopt);
  EXPECT_EQ(dos_device_path("Q:\\x.exe"), std::nullopt);  // no such drive
}

TEST_F(HidHideTest, OpenTellsAbsentFromRefused) {
  EXPECT_EQ(hidhide_open().error().display(), "HidHide driver is not installed");
  // A directory where the state file belongs makes the open fail with code 5, which must not be
  // reported as a missing driver.
  fs::create_directories(root() / "hidhide/state");
  EXPECT_EQ(hidhide_open().error().display(), "Cannot open HidHide device: Access is denied. (0x80070005)");
}

TEST_F(HidHideTest, ListWritesReachTheDeviceByteForByte) {
  install();
  const HidHideClient c = client();
  ASSERT_TRUE(hidhide_set_list(c, device::kSetBlacklist, {"A", "B"}));
  // Read from the device itself, since the client's own read on the next line would also pass if
  // both directions shared a mistake.
  EXPECT_EQ(raw(device::kGetBlacklist), (Bytes{'A', 0, 0, 0, 'B', 0, 0, 0, 0, 0}));
  EXPECT_EQ(hidhide_get_list(c, device::kGetBlacklist), (std::vector<std::string>{"A", "B"}));
  ASSERT_TRUE(hidhide_set_list(c, device::kSetWhitelist, {}));
  // An emptied list is stored as its closing NUL, not as zero bytes.
  EXPECT_EQ(raw(device::kGetWhitelist), (Bytes{0, 0}));
  EXPECT_EQ(hidhide_get_list(c, device::kGetWhitelist), std::vector<std::string>{});
  ASSERT_TRUE(hidhide_set_active_ioctl(c, true));
  EXPECT_EQ(hidhide_get_active_ioctl(c), true);
  ASSERT_TRUE(hidhide_set_active_ioctl(c, false));
  EXPECT_EQ(hidhide_get_active_ioctl(c), false);
}

TEST_F(HidHideTest, DeviceFaultsAreIoErrors) {
  install();
  const HidHideClient c = client();
  // Spoilt only after the client is open, so that the failures come from the single requests and
  // not from the open.
  write_file("hidhide/state", "garbage");
  const auto read = hidhide_get_list(c, device::kGetBlacklist);
  // A read whose size query answers 0 is an empty list, whatever else went wrong.
  EXPECT_EQ(read, std::vector<std::string>{});
  // Win32 code 31 is 0x1F, hence 0x8007001F. The I/O error carries the diagnostic form, where a
  // failed open carries the display form.
  EXPECT_EQ(hidhide_set_active_ioctl(c, true).error().display(),
            "HidHide I/O error: Failed to set active status: Err(Error { code: HRESULT(0x8007001F), message: \"A "
            "device attached "
            "to the system is not functioning.\" })");
  EXPECT_EQ(hidhide_set_list(c, device::kSetBlacklist, {"A"}).error().display(),
            "HidHide I/O error: Failed to set string list: Err(Error { code: HRESULT(0x8007001F), message: \"A device "
            "attached "
            "to the system is not functioning.\" })");
}

TEST_F(HidHideTest, BlacklistEditsIgnoreAsciiCase) {
  install();
  const HidHideClient c = client();
  // Two spellings of one device around an unrelated entry: adding must recognise the first and
  // write nothing, removing must take out both.
  ASSERT_TRUE(hidhide_set_list(
      c, device::kSetBlacklist,
      {"hid\\vid_046d&pid_c24f\\7&2a1b3c&0&0000", "OTHER", "HID\\VID_046D&PID_C24F\\7&2A1B3C&0&0000"}));
  shell::log::Capture log;
  ASSERT_TRUE(hidhide_add_to_blacklist(c, kInstance));
  EXPECT_FALSE(log.contains("Added device to HidHide blacklist"));
  ASSERT_TRUE(hidhide_remove_from_blacklist(c, kInstance));
  EXPECT_EQ(hidhide_get_list(c, device::kGetBlacklist), std::vector<std::string>{"OTHER"});
  // Removing what is not listed still writes the list and logs the removal.
  ASSERT_TRUE(hidhide_remove_from_blacklist(c, "absent"));
  EXPECT_TRUE(log.contains("Removed device from HidHide blacklist: absent"));
}

TEST_F(HidHideTest, HideUnhideAndActiveRoundTrip) {
  install();
  using namespace vantorel::commands;
  EXPECT_EQ(hidhide_check(), shell::json(true));
  // Starting from empty lists, one hide must whitelist this program, store the device and switch
  // hiding on; the status below checks all three.
  ASSERT_TRUE(hidhide_hide_device(kHidPath));
  auto status = hidhide_get_status();
  ASSERT_TRUE(status);
  // Compared as text so that the order of the keys counts as well.
  EXPECT_EQ(shell::to_text(*status), shell::to_text(shell::json{{"installed", true},
                                                                {"active", true},
                                                                {"hidden_devices", {kInstance}},
                                                                {"whitelisted_apps", {self_entry()}}}));
  // A second hide writes neither list, but switches hiding on again.
  ASSERT_TRUE(hidhide_set_active(false));
  shell::log::Capture log;
  ASSERT_TRUE(hidhide_hide_device(kHidPath));
  EXPECT_TRUE(log.contains("Already in HidHide whitelist"));
  EXPECT_FALSE(log.contains("Added device to HidHide blacklist"));
  EXPECT_TRUE(log.contains(std::string("Device hidden via HidHide: ") + kHidPath + " -> " + kInstance));
  EXPECT_EQ((*hidhide_get_status())["active"], true);
  // Still one entry: the second hide found the device already listed.
  EXPECT_EQ((*hidhide_get_status())["hidden_devices"].size(), 1u);

  // Unhiding takes back the device entry alone. Hiding stays on and this program stays
  // whitelisted, since other devices may still be hidden.
  ASSERT_TRUE(hidhide_unhide_device(kHidPath));
  status = hidhide_get_status();
  EXPECT_EQ((*status)["hidden_devices"], shell::json::array());
  EXPECT_EQ((*status)["active"], true);
  EXPECT_EQ((*status)["whitelisted_apps"].size(), 1u);
}

// A device is hidden by what it is, not by the hidraw node it has today: plugged in again under
// another node it is hidden by the same one entry, unhidden it leaves none, and entries of
// devices no longer present (a node's path kept by an earlier version among them) go.
TEST_F(HidHideTest, ADeviceIsKeptByItsIdentityAndEntriesDoNotPileUp) {
  install();
  using namespace vantorel::commands;
  // Removes every node before writing the new one, so the same device is present under one name at
  // a time. The uevent text does not change, and with it the identity.
  const auto plug = [&](const std::string& node) {
    fs::remove_all(root() / "sys/sys/class/hidraw");
    write_file("sys/sys/class/hidraw/" + node + "/device/uevent",
               "HID_ID=0003:00001D50:00006002\nHID_PHYS=usb-0000:00:14.0-2/input0\nHID_UNIQ=BOX1\n");
  };
  // Built from the uevent: `00001D50` and `00006002` give VID_1D50 and PID_6002, and HID_PHYS and
  // HID_UNIQ follow as the last two parts.
  const std::string box = "HID\\VID_1D50&PID_6002&IF_-1\\usb-0000:00:14.0-2/input0\\BOX1";
  const std::string gone = "HID\\VID_1D50&PID_6003&IF_-1\\usb-0000:00:14.0-3/input0\\OLD";
  // A node path with no device, the identity of a device that is not plugged in, and an entry of
  // neither form, which must survive.
  ASSERT_TRUE(hidhide_set_list(client(), device::kSetBlacklist, {"/dev/hidraw3", gone, "OTHER"}));

  plug("hidraw0");
  EXPECT_EQ(hid_path_to_instance_id("/dev/hidraw0"), box);
  ASSERT_TRUE(hidhide_hide_device("/dev/hidraw0"));
  // The two stale entries went with this hide, and the new one was put at the end.
  EXPECT_EQ((*hidhide_get_status())["hidden_devices"], shell::json({"OTHER", box}));
  plug("hidraw4");
  // Another node but the same identity, so the existing entry matches and none is added.
  ASSERT_TRUE(hidhide_hide_device("/dev/hidraw4"));
  EXPECT_EQ((*hidhide_get_status())["hidden_devices"], shell::json({"OTHER", box}));
  // The entry is found although it was first stored through hidraw0, because unhiding also looks
  // up the identity.
  ASSERT_TRUE(hidhide_unhide_device("/dev/hidraw4"));
  EXPECT_EQ((*hidhide_get_status())["hidden_devices"], shell::json({"OTHER"}));
}

// The check and the status answer normally, the three changing commands fail, and whitelisting
// succeeds with no more than a log line.
TEST_F(HidHideTest, AbsentDriverAnswersPerCommand) {
  using namespace vantorel::commands;
  EXPECT_EQ(hidhide_check(), shell::json(false));
  EXPECT_EQ(shell::to_text(*hidhide_get_status()),
            R"({"installed":false,"active":false,"hidden_devices":[],"whitelisted_apps":[]})");
  EXPECT_EQ(hidhide_set_active(true).error(), "HidHide driver is not installed");
  // This path is not a hidraw node, so the presence check lets it through and the error is that of
  // the open.
  EXPECT_EQ(hidhide_hide_device(kHidPath).error(), "HidHide driver is not installed");
  EXPECT_EQ(hidhide_unhide_device(kHidPath).error(), "HidHide driver is not installed");
  shell::log::Capture log;
  EXPECT_EQ(hidhide_whitelist_self(), shell::json());
  EXPECT_TRUE(log.contains("HidHide not available for whitelisting: HidHide driver is not installed"));
  // Refused access is no more an error for the check than absence.
  fs::create_directories(root() / "hidhide/state");
  EXPECT_EQ(hidhide_check(), shell::json(false));
}

TEST_F(HidHideTest, WhitelistingSelfIsIdempotent) {
  install();
  using namespace vantorel::commands;
  ASSERT_EQ(hidhide_whitelist_self(), shell::json());
  ASSERT_EQ(hidhide_whitelist_self(), shell::json());
  // One entry after two calls: the second finds this program listed.
  EXPECT_EQ((*hidhide_get_status())["whitelisted_apps"], shell::json::array({self_entry()}));
  EXPECT_TRUE(self_entry().starts_with("\\Device\\HarddiskVolume"));
}

TEST_F(HidHideTest, AnExePathWithoutDriveLetterCannotBeWhitelisted) {
  install();
  // The prefix stands where the drive letter is expected, so there is no volume to look up. No
  // system call failed, hence no code in the message.
  EXPECT_EQ(hidhide_add_to_whitelist(client(), "\\\\?\\C:\\Vantorel\\vantorel.exe").error().display(),
            "HidHide I/O error: Failed to convert path to DOS device format");
}

TEST_F(HidHideTest, EmptyDevicePathsAreRefused) {
  install();
  using namespace vantorel::commands;
  EXPECT_EQ(hidhide_hide_device("").error(), "Invalid hidPath: the device path is empty");
  // Not empty as given, but nothing is left once the brace group is cut, so the message quotes the
  // path.
  EXPECT_EQ(hidhide_hide_device("#{4d1e55b2}").error(), "Invalid hidPath: #{4d1e55b2} names no device instance");
  EXPECT_EQ(hidhide_unhide_device("").error(), "Invalid hidPath: the device path is empty");
  EXPECT_EQ((*hidhide_get_status())["hidden_devices"], shell::json::array());
}

// The node's path of a device that is gone tells nothing of what to hide: the hide is refused and
// nothing is stored, also when hiding was on.
TEST_F(HidHideTest, HidingANodeWhoseDeviceIsGoneIsRefused) {
  install();
  using namespace vantorel::commands;
  // Switched on beforehand, so that the refusal is also tested while hiding is in force.
  ASSERT_TRUE(hidhide_set_active(true));
  const auto refused = hidhide_hide_device("/dev/hidraw0");
  ASSERT_FALSE(refused) << "a node with no device was hidden";
  EXPECT_EQ(refused.error(), "Device not present: /dev/hidraw0 names no device now; scan again");
  const auto status = *hidhide_get_status();
  EXPECT_EQ(status["hidden_devices"], shell::json::array());
  // Whitelisting is the first write of a hide, so an empty whitelist shows that the refusal came
  // before it.
  EXPECT_EQ(status["whitelisted_apps"], shell::json::array());
}

// Adding an entry reads the whole list and writes it back. If two threads read the same list, the
// later write would drop the other's entry, so the read and the write must stay together across
// clients. Eight different product ids must leave eight entries.
TEST_F(HidHideTest, ConcurrentHidesLoseNoEntry) {
  install();
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i] {
      EXPECT_TRUE(vantorel::commands::hidhide_hide_device("HID#VID_0001&PID_000" + std::to_string(i) + "#1#{c}"));
    });
  }
  // Joined before the status is read, so that every write has finished.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ((*vantorel::commands::hidhide_get_status())["hidden_devices"].size(), static_cast<std::size_t>(kThreads));
}

}  // namespace
}  // namespace vantorel::hidhide
