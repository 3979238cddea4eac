// A hidraw device's identity, read from a sysfs fixture laid out as the kernel lays it out.
#include "platform/hidraw.hpp"
#include "platform_fixture.hpp"

#include <gtest/gtest.h>

namespace platform::hidraw {
namespace {

namespace fs = std::filesystem;

class HidrawIdentity : public platform::testing::PlatformRoot {
 protected:
  // A HID device in `folder` (under sys/devices) with its uevent, behind /sys/class/hidraw/<node>.
  void device(const std::string& node, const std::string& folder, const std::string& uevent) {
    write_file("sys/sys/devices/" + folder + "/uevent", uevent);
    fs::create_directories(root() / "sys/sys/class/hidraw" / node);
    fs::create_symlink(root() / "sys/sys/devices" / folder, root() / "sys/sys/class/hidraw" / node / "device");
  }
};

TEST_F(HidrawIdentity, IdsSerialInterfaceAndSocketOfTheDeviceAtANode) {
  // A wheel's game interface on USB, and a board made through uhid, which is no USB interface.
  device("hidraw3", "pci0000:00/usb1/1-2/1-2:1.1/0003:046D:C262.0007",
         "DRIVER=hid-generic\nHID_ID=0003:0000046D:0000C262\nHID_NAME=Racing Wheel\n"
         "HID_PHYS=usb-0000:00:14.0-2/input1\nHID_UNIQ=SN1\nMODALIAS=hid:b0003g0001v0000046Dp0000C262\n");
  write_file("sys/sys/devices/pci0000:00/usb1/1-2/1-2:1.1/bInterfaceNumber", "01\n");
  device("hidraw4", "virtual/misc/uhid/0003:1D50:6002.0008",
         "HID_ID=0003:00001D50:00006002\nHID_NAME=Box\nHID_PHYS=\nHID_UNIQ=\n");
  device("hidraw5", "virtual/misc/uhid/0003:1D50:6002.0009", "HID_NAME=no ids\n");

  EXPECT_EQ(identity("/dev/hidraw3"), (Identity{0x046D, 0xC262, "SN1", 1, "usb-0000:00:14.0-2/input1"}));
  EXPECT_EQ(identity("/dev/hidraw4"), (Identity{0x1D50, 0x6002, "", -1, ""}));
  for (const char* none : {"/dev/hidraw5", "/dev/hidraw6", "/dev/hidraw3/../hidraw4", "/dev/hidrawx", "hidraw3"})
    EXPECT_FALSE(identity(none)) << none;
  EXPECT_EQ(nodes(), (std::vector<std::string>{"/dev/hidraw3", "/dev/hidraw4", "/dev/hidraw5"}));
}

TEST_F(HidrawIdentity, NodesInTheirNumbersOrderAndTheIdentityAsOneText) {
  for (const char* node : {"hidraw10", "hidraw2", "hidraw1"})
    fs::create_directories(root() / "sys/sys/class/hidraw" / node);
  fs::create_directories(root() / "sys/sys/class/hidraw/other");
  EXPECT_EQ(nodes(), (std::vector<std::string>{"/dev/hidraw1", "/dev/hidraw2", "/dev/hidraw10"}));
  EXPECT_EQ(instance_path({0x1D50, 0x6002, "SAME", -1, "usb-0000:00:14.0-2/input0"}),
            "HID\\VID_1D50&PID_6002&IF_-1\\usb-0000:00:14.0-2/input0\\SAME");
}

}  // namespace
}  // namespace platform::hidraw
