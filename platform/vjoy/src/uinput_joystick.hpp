// A virtual joystick through /dev/uinput: what games on Linux see of an acquired vJoy device.
#pragma once

#include "platform/vjoy.hpp"

#include <cstdint>
#include <expected>
#include <string>

namespace platform::vjoy {

class UinputJoystick {
 public:
  UinputJoystick() = default;
  // Creates "vJoy Device" with the slot's configured axes (0..32768) and buttons.
  static std::expected<UinputJoystick, std::string> create(std::uint32_t device_id, const DeviceSlot& slot);
  UinputJoystick(UinputJoystick&& other) noexcept;
  UinputJoystick& operator=(UinputJoystick&& other) noexcept;
  ~UinputJoystick();

  bool open() const { return fd_ >= 0; }
  void axis(std::uint32_t usage, std::int32_t value) const;
  void button(std::uint32_t button, bool down) const;
  // Every axis and button of the slot at once, then one report boundary.
  void sync_all(const DeviceSlot& slot) const;

 private:
  explicit UinputJoystick(int fd) : fd_(fd) {}
  void emit(std::uint16_t type, std::uint16_t code, std::int32_t value) const;
  int fd_ = -1;
};

}  // namespace platform::vjoy
