#include "platform/hidhide.hpp"
#include "platform_fixture.hpp"

#include "fifo_guard.hpp"

#include "shell/log.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

namespace platform::hidhide {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

class HidHideDeviceTest : public platform::testing::PlatformRoot {
 protected:
  // A hidraw device of the fixture with its ids, socket and serial number, and one event node.
  void plug(const std::string& node, const std::string& ids, const std::string& event) {
    write_file("sys/sys/class/hidraw/" + node + "/device/uevent",
               "HID_ID=0003:" + ids + "\nHID_PHYS=usb-" + node + "/input0\nHID_UNIQ=\n");
    write_file("sys/sys/class/hidraw/" + node + "/device/input/input1/" + event + "/dev", "13:85");
  }

  Device installed() {
    fs::create_directories(root() / "hidhide");
    auto device = Device::open();
    EXPECT_TRUE(device.has_value());
    return std::move(*device);
  }
};

TEST_F(HidHideDeviceTest, ExistsWithItsFolderOrTheAccessRule) {
  EXPECT_EQ(Device::open().error(), kErrorFileNotFound);
  write_file(fs::path("udev") / std::string(kAccessRuleName), "rule");
  // The folder it makes is private, whatever the umask.
  const mode_t old_mask = ::umask(0);
  EXPECT_TRUE(Device::open().has_value());
  ::umask(old_mask);
  EXPECT_TRUE(fs::is_directory(root() / "hidhide"));
  EXPECT_EQ(fs::status(root() / "hidhide").permissions(), fs::perms::owner_all);
  EXPECT_EQ(Device::open("\\\\.\\Other").error(), kErrorFileNotFound);
}

TEST_F(HidHideDeviceTest, AStateThatCannotBeOpenedIsAccessDenied) {
  fs::create_directories(root() / "hidhide/state");
  EXPECT_EQ(Device::open().error(), kErrorAccessDenied);
}

// The folder is the user's own, but another program of the user's may plant a link among its
// files: the device never reads, writes or creates anything through one.
TEST_F(HidHideDeviceTest, LinksPlantedInTheFolderAreNeverFollowed) {
  const fs::path victim = root() / "home/victim";
  std::ofstream(victim) << "victim";
  const fs::path missing = root() / "home/created-through-a-link";
  const std::uint8_t on[1] = {1};
  {
    // The temporary beside the state: the write replaces the link, the file it names is untouched.
    const Device device = installed();
    fs::create_symlink(victim, root() / "hidhide/state.new");
    EXPECT_TRUE(device.control(kSetActive, on, {}).ok);
    EXPECT_EQ(fs::symlink_status(root() / "hidhide/state").type(), fs::file_type::regular);
  }
  {
    // The lock file: the call is refused and nothing is made where the link points.
    const Device device = installed();
    fs::remove(root() / "hidhide/lock");
    fs::create_symlink(missing, root() / "hidhide/lock");
    EXPECT_EQ(device.control(kSetActive, on, {}).last_error, kErrorAccessDenied);
    EXPECT_FALSE(fs::exists(missing));
    fs::remove(root() / "hidhide/lock");
  }
  {
    // The state itself: the device does not open.
    fs::remove(root() / "hidhide/state");
    fs::create_symlink(victim, root() / "hidhide/state");
    const auto device = Device::open();
    ASSERT_FALSE(device.has_value());
    EXPECT_EQ(device.error(), kErrorAccessDenied);
  }
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "victim");
}

// Nor may a FIFO planted at the state or the lock stall a call: each answers at once with Access
// is denied, and the FIFO is left as it is. A state or lock of another user is refused alike.
TEST_F(HidHideDeviceTest, WhatIsPlantedAtItsFilesIsRefusedAtOnce) {
  const std::uint8_t on[1] = {1};
  std::uint8_t flag[1] = {0};
  for (const char* name : {"state", "lock"}) {
    const fs::path planted = root() / "hidhide" / name;
    {
      const Device device = installed();
      ASSERT_TRUE(device.control(kSetActive, on, {}).ok);
      fs::remove(planted);
      ASSERT_EQ(::mkfifo(planted.c_str(), 0600), 0);
      const auto call =
          vantorel::testing::without_waiting_on(planted, [&] { return device.control(kGetActive, {}, flag); });
      EXPECT_EQ(call.last_error, kErrorAccessDenied) << name;
    }
    const auto opened = vantorel::testing::without_waiting_on(planted, [] { return Device::open(); });
    if (std::string_view(name) == "state") {
      EXPECT_EQ(opened.error(), kErrorAccessDenied);
    }
    EXPECT_EQ(fs::symlink_status(planted).type(), fs::file_type::fifo) << name;
    fs::remove(planted);
  }
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  constexpr uid_t kNobody = 65534;
  for (const char* name : {"state", "lock"}) {
    const Device device = installed();
    ASSERT_TRUE(device.control(kSetActive, on, {}).ok);
    const fs::path foreign = root() / "hidhide" / name;
    ASSERT_EQ(::chown(foreign.c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(device.control(kGetActive, {}, flag).last_error, kErrorAccessDenied) << name;
    fs::remove(foreign);
  }
}

TEST_F(HidHideDeviceTest, ListsAreKeptAsTheBuffersWritten) {
  const Device device = installed();
  // A fresh device has empty lists: the size query answers 0.
  EXPECT_EQ(device.control(kGetBlacklist, {}, {}).bytes_returned, 0u);

  const Bytes list = {'A', 0, 0, 0, 'B', 0, 0, 0, 0, 0};
  EXPECT_TRUE(device.control(kSetBlacklist, list, {}).ok);
  const IoResult size = device.control(kGetBlacklist, {}, {});
  EXPECT_FALSE(size.ok);
  EXPECT_EQ(size.last_error, kErrorInsufficientBuffer);
  EXPECT_EQ(size.bytes_returned, 10u);
  Bytes read(10, 0xEE);
  const IoResult whole = device.control(kGetBlacklist, {}, read);
  EXPECT_TRUE(whole.ok);
  EXPECT_EQ(whole.bytes_returned, 10u);
  EXPECT_EQ(read, list);
  // The whitelist is a list of its own.
  EXPECT_EQ(device.control(kGetWhitelist, {}, {}).bytes_returned, 0u);
}

TEST_F(HidHideDeviceTest, MalformedWritesAreRefused) {
  const Device device = installed();
  const Bytes cases[] = {{}, {'A', 0}, {0}, {'A', 0, 0, 0}, {0, 0, 0}};
  for (const Bytes& input : cases)
    EXPECT_EQ(device.control(kSetWhitelist, input, {}).last_error, kErrorInvalidParameter);
  const Bytes empty = {0, 0};
  EXPECT_TRUE(device.control(kSetWhitelist, empty, {}).ok);
  EXPECT_EQ(device.control(kSetActive, {}, {}).last_error, kErrorInvalidParameter);
  EXPECT_EQ(device.control(0x80016018, {}, {}).last_error, kErrorInvalidFunction);
}

TEST_F(HidHideDeviceTest, ActiveFlagIsOneByteAndKeptAcrossHandles) {
  const Device device = installed();
  std::uint8_t flag[1] = {0xEE};
  EXPECT_TRUE(device.control(kGetActive, {}, flag).ok);
  EXPECT_EQ(flag[0], 0);
  const std::uint8_t on[1] = {7};
  EXPECT_TRUE(device.control(kSetActive, on, {}).ok);
  const Device other = *Device::open();
  EXPECT_TRUE(other.control(kGetActive, {}, flag).ok);
  EXPECT_EQ(flag[0], 1);
  EXPECT_EQ(device.control(kGetActive, {}, {}).last_error, kErrorInsufficientBuffer);
}

TEST_F(HidHideDeviceTest, ACorruptStateIsADeviceFault) {
  const Device device = installed();
  write_file("hidhide/state", std::string("VHH1\x01\xFF\xFF\xFF\x7F", 9));
  EXPECT_EQ(device.control(kGetBlacklist, {}, {}).last_error, kErrorGenFailure);
}

TEST_F(HidHideDeviceTest, HidrawDevicesLeadToTheirEventNodes) {
  write_file("sys/sys/class/hidraw/hidraw3/device/input/input17/event21/dev", "13:85");
  write_file("sys/sys/class/hidraw/hidraw3/device/input/input17/capabilities/ev", "1b");
  write_file("sys/sys/class/hidraw/hidraw3/device/input/input18/event4/dev", "13:68");
  const fs::path sys = root() / "sys";
  EXPECT_EQ(input_nodes_of("/dev/hidraw3"),
            (std::vector<fs::path>{sys / "dev/input/event21", sys / "dev/input/event4"}));
  EXPECT_TRUE(input_nodes_of("/dev/hidraw9").empty());
  EXPECT_TRUE(input_nodes_of("/dev/hidraw3/../../x").empty());
  EXPECT_TRUE(input_nodes_of("HID\\VID_1234&PID_5678\\1").empty());
}

// The list as the client writes it: each entry and its NUL, then one more.
Bytes multi_string(const std::vector<std::string>& entries) {
  Bytes bytes;
  for (const auto& entry : entries) {
    for (char c : entry) bytes.insert(bytes.end(), {static_cast<std::uint8_t>(c), 0});
    bytes.insert(bytes.end(), {0, 0});
  }
  bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

TEST_F(HidHideDeviceTest, HidingGrabsTheEventNodesOfBlacklistedDevicesOnlyWhileOn) {
  plug("hidraw3", "00001D50:00006002", "event21");
  // Not an evdev node, so the grab itself fails; what matters is that it is attempted only
  // while hiding is on.
  const fs::path node = write_file("sys/dev/input/event21");
  const Device device = installed();
  const auto box = instance_path_of("/dev/hidraw3");
  ASSERT_TRUE(box);
  shell::log::Capture log;
  ASSERT_TRUE(device.control(kSetBlacklist, multi_string({*box}), {}).ok);
  EXPECT_FALSE(log.contains("grab input node"));
  const std::uint8_t on[1] = {1};
  ASSERT_TRUE(device.control(kSetActive, on, {}).ok);
  EXPECT_TRUE(log.contains("Cannot grab input node " + node.string() + ": "));
}

// A hidraw node goes to whichever device is plugged in next: an entry applies to the device it
// names, wherever that is now, and to no other. A node's path, as lists of earlier versions kept
// it, names no device that can be told: nothing is grabbed for it.
TEST_F(HidHideDeviceTest, AnEntryGrabsOnlyTheDeviceItNames) {
  plug("hidraw3", "0000046D:0000C31C", "event21");  // the keyboard, at the box's old node
  plug("hidraw4", "00001D50:00006002", "event22");  // the box, plugged in again
  write_file("sys/dev/input/event21");
  const fs::path box_node = write_file("sys/dev/input/event22");
  const auto box = instance_path_of("/dev/hidraw4");
  ASSERT_TRUE(box);
  const Device device = installed();
  const std::uint8_t on[1] = {1};
  ASSERT_TRUE(device.control(kSetActive, on, {}).ok);

  shell::log::Capture log;
  ASSERT_TRUE(device.control(kSetBlacklist, multi_string({"/dev/hidraw3"}), {}).ok);
  EXPECT_FALSE(log.contains("grab input node")) << "a node's path grabbed whatever device is there now";
  ASSERT_TRUE(device.control(kSetBlacklist, multi_string({"/dev/hidraw3", *box}), {}).ok);
  EXPECT_TRUE(log.contains("Cannot grab input node " + box_node.string() + ": "));
  EXPECT_FALSE(log.contains("event21"));
}

TEST(Win32MessageTest, KnownCodesHaveTheSystemsText) {
  EXPECT_EQ(win32_message(kErrorAccessDenied), "Access is denied.");
  EXPECT_EQ(win32_message(kErrorFileNotFound), "The system cannot find the file specified.");
  EXPECT_EQ(win32_message(0xDEAD), "");
}

}  // namespace
}  // namespace platform::hidhide
