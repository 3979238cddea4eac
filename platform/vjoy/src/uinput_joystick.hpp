// A virtual joystick through /dev/uinput: what games on Linux see of a vJoy device.
//
// Writes are gathered and reach readers as one evdev frame when they are flushed, so that a
// game sees the axes and buttons of one pass together; a value that does not change is not
// written at all. The owner writes from one thread at a time (the program serialises its passes).
#pragma once

#include "platform/vjoy.hpp"

#include <linux/input.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <expected>
#include <string>

#include "uinput_codes.hpp"

namespace platform::vjoy {

class UinputJoystick {
 public:
  UinputJoystick() = default;
  // Creates "vJoy Device <id>" with the slot's configured axes (0..32768) and the buttons evdev
  // can carry of those configured, its axes starting where the slot has them and every button up.
  static std::expected<UinputJoystick, std::string> create(std::uint32_t device_id, const DeviceSlot& slot);
  // The joystick of `slot` writing its frames to `fd`, which it then owns: a uinput device set up
  // as `create` sets one up, or a test's file, which reads back what readers would be sent.
  static UinputJoystick writing_to(int fd, const DeviceSlot& slot);
  UinputJoystick(UinputJoystick&& other) noexcept;
  UinputJoystick& operator=(UinputJoystick&& other) noexcept;
  ~UinputJoystick();

  bool open() const { return fd_ >= 0; }
  // How many buttons the joystick has: those configured, up to what evdev carries.
  std::uint32_t buttons() const { return buttons_; }
  void axis(std::uint32_t usage, std::int32_t value);
  void button(std::uint32_t button, bool down);
  // Every axis and button as the slot has them.
  void assign(const DeviceSlot& slot);
  // Writes what was gathered, then one report boundary, in one write; nothing when nothing
  // changed. What a write that failed or fell short did not deliver goes out with the next flush.
  void flush();

 private:
  UinputJoystick(int fd, const DeviceSlot& slot);
  // A value for readers: `index` is the axis's (0..7) or kAxisCount + the button number.
  void gather(std::uint32_t index, std::uint16_t type, std::uint16_t code, std::int32_t value);
  void append(std::uint32_t index, std::uint16_t type, std::uint16_t code, std::int32_t value);
  void gather_undelivered(std::size_t delivered);

  int fd_ = -1;
  std::uint32_t axis_mask_ = 0;
  std::uint32_t buttons_ = 0;
  // As the owner set them: readers have them once the frame that carries them is written.
  std::array<std::int32_t, kAxisCount> axes_{};
  std::bitset<kUinputButtons + 1> down_;
  // As readers have them, up to the last frame written whole.
  std::array<std::int32_t, kAxisCount> sent_axes_{};
  std::bitset<kUinputButtons + 1> sent_down_;
  // A write fell short after some of its events: readers wait for a report boundary.
  bool sync_owed_ = false;
  // Room for a pass that moves every axis and presses and releases every button, with the SYN;
  // beside each event, the index of the value it carries.
  std::array<input_event, kAxisCount + 2 * kUinputButtons + 1> pending_{};
  std::array<std::uint8_t, kAxisCount + 2 * kUinputButtons + 1> pending_index_{};
  std::size_t pending_count_ = 0;
};

}  // namespace platform::vjoy
