/*
 * Values set through axis(), button() or assign() are compared with the values last asked for, and
 * only changes are queued as evdev events. flush() closes the queue with a SYN and writes it to
 * the uinput descriptor as one frame. Two copies of the state are kept, the values wanted and the
 * values readers have received, so that after a failed or short write the queue can be rebuilt
 * from their difference. Axes and buttons share one index in that bookkeeping: axes from 0, button
 * n at kAxisCount + n.
 */
#include "uinput_joystick.hpp"

#include "uinput_codes.hpp"

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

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

// The two evdev ranges are not contiguous, hence the split: button 16 is BTN_TRIGGER + 15, button
// 17 is BTN_TRIGGER_HAPPY1 and button 56 is BTN_TRIGGER_HAPPY1 + 39.
std::optional<std::uint16_t> uinput_button_code(std::uint32_t button) {
  if (button >= 1 && button <= 16) return static_cast<std::uint16_t>(BTN_TRIGGER + (button - 1));
  if (button >= 17 && button <= kUinputButtons) return static_cast<std::uint16_t>(BTN_TRIGGER_HAPPY1 + (button - 17));
  return std::nullopt;
}

namespace {
// Reads errno, so it must run before another call can overwrite it; in create() the text is built
// before the stick's destructor runs.
std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }
}  // namespace

UinputJoystick::UinputJoystick(int fd, const DeviceSlot& slot) : fd_(fd) {
  axis_mask_ = slot.axis_mask & ((1u << kAxisCount) - 1);
  for (std::uint32_t i = 0; i < kAxisCount; ++i)
    if (axis_mask_ & (1u << i)) axes_[i] = slot.axes[i];
  // A negative count has to become 0 before the cast: -1 would turn into 4294967295 and be clamped
  // to all 56 buttons.
  const std::int32_t configured = slot.button_count < 0 ? 0 : slot.button_count;
  buttons_ = std::min<std::uint32_t>(static_cast<std::uint32_t>(configured), kUinputButtons);
  // The starting axis values count as already sent, since create() hands them to the kernel as
  // absinfo.value. Buttons held in the slot are not taken over here; a later assign() queues them
  // as presses.
  sent_axes_ = axes_;
}

// Does no device setup on the descriptor but takes ownership of it: the returned object closes it.
UinputJoystick UinputJoystick::writing_to(int fd, const DeviceSlot& slot) { return UinputJoystick(fd, slot); }

std::expected<UinputJoystick, std::string> UinputJoystick::create(std::uint32_t device_id, const DeviceSlot& slot) {
  int fd = ::open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text("cannot open /dev/uinput"));
  UinputJoystick stick(fd, slot);  // closes the descriptor on every early return

  if (::ioctl(fd, UI_SET_EVBIT, EV_ABS) < 0 || ::ioctl(fd, UI_SET_EVBIT, EV_KEY) < 0 ||
      ::ioctl(fd, UI_SET_EVBIT, EV_SYN) < 0)
    return std::unexpected(errno_text("uinput event bits"));

  // Axes and buttons must be declared before UI_DEV_CREATE, as uinput accepts no new capabilities
  // afterwards.
  for (std::uint32_t i = 0; i < kAxisCount; ++i) {
    if (!(stick.axis_mask_ & (1u << i))) continue;
    auto code = uinput_axis_code(kFirstAxisUsage + i);
    uinput_abs_setup abs{};
    abs.code = *code;
    abs.absinfo.minimum = 0;
    abs.absinfo.maximum = 32768;  // the program writes 1..32768
    abs.absinfo.value = stick.axes_[i];
    if (::ioctl(fd, UI_SET_ABSBIT, *code) < 0 || ::ioctl(fd, UI_ABS_SETUP, &abs) < 0)
      return std::unexpected(errno_text("uinput axis"));
  }
  for (std::uint32_t b = 1; b <= stick.buttons_; ++b)
    if (::ioctl(fd, UI_SET_KEYBIT, *uinput_button_code(b)) < 0) return std::unexpected(errno_text("uinput button"));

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

// Assignment tests fd_ before setting it, so this relies on the member's initial value being
// negative.
UinputJoystick::UinputJoystick(UinputJoystick&& other) noexcept { *this = std::move(other); }

UinputJoystick& UinputJoystick::operator=(UinputJoystick&& other) noexcept {
  if (this == &other) return *this;
  if (fd_ >= 0) {
    ::ioctl(fd_, UI_DEV_DESTROY);
    ::close(fd_);
  }
  // With -1 left behind, the source's destructor, setters and flush() all do nothing.
  fd_ = std::exchange(other.fd_, -1);
  axis_mask_ = other.axis_mask_;
  buttons_ = other.buttons_;
  axes_ = other.axes_;
  down_ = other.down_;
  sent_axes_ = other.sent_axes_;
  sent_down_ = other.sent_down_;
  sync_owed_ = std::exchange(other.sync_owed_, false);
  pending_ = other.pending_;
  pending_index_ = other.pending_index_;
  pending_count_ = std::exchange(other.pending_count_, 0);
  return *this;
}

UinputJoystick::~UinputJoystick() {
  if (fd_ < 0) return;
  ::ioctl(fd_, UI_DEV_DESTROY);
  ::close(fd_);
}

// Does not check for room: callers must leave a free slot, and one more for the SYN.
void UinputJoystick::append(std::uint32_t index, std::uint16_t type, std::uint16_t code, std::int32_t value) {
  input_event& event = pending_[pending_count_];
  event = input_event{};
  event.type = type;
  event.code = code;
  event.value = value;
  pending_index_[pending_count_++] = static_cast<std::uint8_t>(index);
}

void UinputJoystick::gather(std::uint32_t index, std::uint16_t type, std::uint16_t code, std::int32_t value) {
  // The last slot is the SYN's. A pass longer than the room (a value changed back and forth)
  // goes out in two frames; the first goes before this value is taken, so that it never counts
  // as delivered with a frame that did not carry it.
  if (pending_count_ == pending_.size() - 1) flush();
  if (index < kAxisCount)
    axes_[index] = value;
  else
    down_.set(index - kAxisCount, value != 0);
  append(index, type, code, value);
}

void UinputJoystick::axis(std::uint32_t usage, std::int32_t value) {
  if (fd_ < 0 || usage < kFirstAxisUsage || usage >= kFirstAxisUsage + kAxisCount) return;
  const std::uint32_t index = usage - kFirstAxisUsage;
  // Compares with the value wanted, not the one delivered; a value lost in a failed write is
  // already queued again by gather_undelivered().
  if (!(axis_mask_ & (1u << index)) || axes_[index] == value) return;
  gather(index, EV_ABS, *uinput_axis_code(usage), value);
}

void UinputJoystick::button(std::uint32_t button, bool down) {
  if (fd_ < 0 || button < 1 || button > buttons_ || down_.test(button) == down) return;
  gather(kAxisCount + button, EV_KEY, *uinput_button_code(button), down ? 1 : 0);
}

// Queues only differences and leaves the flush to the caller. Button 33 is read from bit 0 of
// buttons[1].
void UinputJoystick::assign(const DeviceSlot& slot) {
  for (std::uint32_t i = 0; i < kAxisCount; ++i) axis(kFirstAxisUsage + i, slot.axes[i]);
  for (std::uint32_t b = 1; b <= buttons_; ++b) button(b, slot.buttons[(b - 1) / 32] & (1u << ((b - 1) % 32)));
}

void UinputJoystick::flush() {
  // An owed SYN goes out even with nothing queued, as when a short write delivered every value but
  // not the SYN.
  if (fd_ < 0 || (pending_count_ == 0 && !sync_owed_)) return;
  input_event& sync = pending_[pending_count_++];
  sync = input_event{};
  sync.type = EV_SYN;
  sync.code = SYN_REPORT;
  // One write: uinput takes the frame whole, or fails before its first event (a signal while it
  // waits for the device).
  const ssize_t written = ::write(fd_, pending_.data(), pending_count_ * sizeof(input_event));
  // A failed write returns -1 and counts as no events delivered.
  const std::size_t delivered = written > 0 ? static_cast<std::size_t>(written) / sizeof(input_event) : 0;
  if (delivered == pending_count_) {
    sent_axes_ = axes_;
    sent_down_ = down_;
    sync_owed_ = false;
    pending_count_ = 0;
    return;
  }
  gather_undelivered(delivered);
}

// Readers have the first `delivered` events of the frame (of a failed write, none). What they
// lack of the values set goes out with the next frame, a release above all: without it a button
// would stay held until it was pressed and released again.
void UinputJoystick::gather_undelivered(std::size_t delivered) {
  // Fewer events than the whole frame arrived, so this never reaches the SYN, for which no index
  // was stored.
  for (std::size_t i = 0; i < delivered; ++i) {
    const std::uint32_t index = pending_index_[i];
    if (index < kAxisCount)
      sent_axes_[index] = pending_[i].value;
    else
      sent_down_.set(index - kAxisCount, pending_[i].value != 0);
  }
  if (delivered > 0) sync_owed_ = true;
  // The rebuilt queue holds at most one event per value. If an axis at 0 was queued as 5 then 9
  // and only the 5 arrived, just the 9 is queued again; a press and release that were both lost
  // leave nothing to send.
  pending_count_ = 0;
  for (std::uint32_t i = 0; i < kAxisCount; ++i)
    if ((axis_mask_ & (1u << i)) && sent_axes_[i] != axes_[i])
      append(i, EV_ABS, *uinput_axis_code(kFirstAxisUsage + i), axes_[i]);
  for (std::uint32_t b = 1; b <= buttons_; ++b)
    if (sent_down_.test(b) != down_.test(b)) append(kAxisCount + b, EV_KEY, *uinput_button_code(b), down_.test(b));
}

}  // namespace platform::vjoy
