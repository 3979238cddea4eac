// Keyboard injection by Windows virtual-key code.
//
// The program names keys as Windows does (VK_A = 0x41, VK_F1 = 0x70, ...). On Linux a key goes
// to a uinput virtual keyboard as the evdev KEY_* code the virtual key names; tests read a
// memory sink instead, so they never create a device.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::input {

// The evdev key code (KEY_*) a Windows virtual-key code names; none for codes without a key
// (mouse buttons, unassigned and reserved codes).
std::optional<std::uint16_t> evdev_key(std::uint8_t virtual_key);

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // One key-down or key-up of a virtual key. Sent as often as the caller asks, whether or not
  // the state changes; a code without an evdev key is dropped.
  virtual void send(std::uint8_t virtual_key, bool down) = 0;
};

struct KeyEvent {
  std::uint8_t virtual_key = 0;
  std::uint16_t evdev_code = 0;  // 0 when the virtual key names no key
  bool down = false;

  bool operator==(const KeyEvent&) const = default;
};

// Records every event in order; what tests read back.
class MemoryKeyboard final : public Keyboard {
 public:
  void send(std::uint8_t virtual_key, bool down) override;
  std::vector<KeyEvent> events() const;
  void clear();

 private:
  mutable std::mutex mutex_;  // guards events_
  std::vector<KeyEvent> events_;
};

// A uinput virtual keyboard, created on the first key sent. Nothing is sent (and a warning is
// logged once) when /dev/uinput cannot be opened.
std::shared_ptr<Keyboard> make_uinput_keyboard();

// The process-wide keyboard, chosen once: a memory keyboard when VANTOREL_INPUT_BACKEND is
// "memory" (so tests never create a device), else the uinput one.
std::shared_ptr<Keyboard> keyboard();

}  // namespace platform::input
