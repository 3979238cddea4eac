#include "uinput_joystick.hpp"

#include "uinput_codes.hpp"

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform::vjoy {

std::optional<std::uint16_t> uinput_axis_code(std::uint32_t usage) {
  switch (usage) {
    case 0x30: return ABS_X;
    case 0x31: return ABS_Y;
    case 0x32: return ABS_Z;
    case 0x33: return ABS_RX;
    case 0x34: return ABS_RY;
    case 0x35: return ABS_RZ;
    case 0x36: return ABS_THROTTLE;  // slider
    case 0x37: return ABS_RUDDER;    // dial
    default: return std::nullopt;
  }
}

std::optional<std::uint16_t> uinput_button_code(std::uint32_t button) {
  if (button >= 1 && button <= 16) return static_cast<std::uint16_t>(BTN_TRIGGER + (button - 1));
  if (button >= 17 && button <= kUinputButtons) return static_cast<std::uint16_t>(BTN_TRIGGER_HAPPY1 + (button - 17));
  return std::nullopt;
}

namespace {
std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }
}  // namespace

std::expected<UinputJoystick, std::string> UinputJoystick::create(std::uint32_t device_id, const DeviceSlot& slot) {
  int fd = ::open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text("cannot open /dev/uinput"));
  UinputJoystick stick(fd);  // closes the descriptor on every early return

  if (::ioctl(fd, UI_SET_EVBIT, EV_ABS) < 0 || ::ioctl(fd, UI_SET_EVBIT, EV_KEY) < 0 ||
      ::ioctl(fd, UI_SET_EVBIT, EV_SYN) < 0)
    return std::unexpected(errno_text("uinput event bits"));

  for (std::uint32_t i = 0; i < kAxisCount; ++i) {
    if (!(slot.axis_mask & (1u << i))) continue;
    auto code = uinput_axis_code(kFirstAxisUsage + i);
    uinput_abs_setup abs{};
    abs.code = *code;
    abs.absinfo.minimum = 0;
    abs.absinfo.maximum = 32768;  // the program writes 1..32768
    if (::ioctl(fd, UI_SET_ABSBIT, *code) < 0 || ::ioctl(fd, UI_ABS_SETUP, &abs) < 0)
      return std::unexpected(errno_text("uinput axis"));
  }
  std::int32_t buttons = slot.button_count < 0 ? 0 : slot.button_count;
  for (std::int32_t b = 1; b <= buttons; ++b) {
    auto code = uinput_button_code(static_cast<std::uint32_t>(b));
    if (!code) break;
    if (::ioctl(fd, UI_SET_KEYBIT, *code) < 0) return std::unexpected(errno_text("uinput button"));
  }

  uinput_setup setup{};
  setup.id.bustype = BUS_VIRTUAL;
  setup.id.vendor = 0x1234;
  setup.id.product = static_cast<std::uint16_t>(0xBEAD);
  setup.id.version = static_cast<std::uint16_t>(device_id);
  std::snprintf(setup.name, sizeof setup.name, "vJoy Device %u", device_id);
  if (::ioctl(fd, UI_DEV_SETUP, &setup) < 0 || ::ioctl(fd, UI_DEV_CREATE) < 0)
    return std::unexpected(errno_text("uinput device"));
  return stick;
}

UinputJoystick::UinputJoystick(UinputJoystick&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

UinputJoystick& UinputJoystick::operator=(UinputJoystick&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::ioctl(fd_, UI_DEV_DESTROY);
      ::close(fd_);
    }
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

UinputJoystick::~UinputJoystick() {
  if (fd_ < 0) return;
  ::ioctl(fd_, UI_DEV_DESTROY);
  ::close(fd_);
}

void UinputJoystick::emit(std::uint16_t type, std::uint16_t code, std::int32_t value) const {
  input_event event{};
  event.type = type;
  event.code = code;
  event.value = value;
  // A full kernel buffer drops the event; the next write carries the current value again.
  [[maybe_unused]] auto written = ::write(fd_, &event, sizeof event);
}

void UinputJoystick::axis(std::uint32_t usage, std::int32_t value) const {
  auto code = uinput_axis_code(usage);
  if (fd_ < 0 || !code) return;
  emit(EV_ABS, *code, value);
  emit(EV_SYN, SYN_REPORT, 0);
}

void UinputJoystick::button(std::uint32_t button, bool down) const {
  auto code = uinput_button_code(button);
  if (fd_ < 0 || !code) return;
  emit(EV_KEY, *code, down ? 1 : 0);
  emit(EV_SYN, SYN_REPORT, 0);
}

void UinputJoystick::sync_all(const DeviceSlot& slot) const {
  if (fd_ < 0) return;
  for (std::uint32_t i = 0; i < kAxisCount; ++i)
    if (slot.axis_mask & (1u << i)) emit(EV_ABS, *uinput_axis_code(kFirstAxisUsage + i), slot.axes[i]);
  for (std::uint32_t b = 1; b <= kUinputButtons; ++b) {
    bool down = slot.buttons[(b - 1) / 32] & (1u << ((b - 1) % 32));
    emit(EV_KEY, *uinput_button_code(b), down ? 1 : 0);
  }
  emit(EV_SYN, SYN_REPORT, 0);
}

}  // namespace platform::vjoy
