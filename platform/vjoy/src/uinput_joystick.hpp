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
  // Writes what was gathered, then one report boundary; nothing when nothing changed.
  void flush();

 private:
  explicit UinputJoystick(int fd) : fd_(fd) {}
  void gather(std::uint16_t type, std::uint16_t code, std::int32_t value);

  int fd_ = -1;
  std::uint32_t axis_mask_ = 0;
  std::uint32_t buttons_ = 0;
  // What readers have been sent (or will be at the next flush).
  std::array<std::int32_t, kAxisCount> axes_{};
  std::bitset<kUinputButtons + 1> down_;
  // Room for a pass that moves every axis and presses and releases every button, with the SYN.
  std::array<input_event, kAxisCount + 2 * kUinputButtons + 1> pending_{};
  std::size_t pending_count_ = 0;
};

}  // namespace platform::vjoy
