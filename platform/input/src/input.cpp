/*
 * Translates Windows virtual-key codes to evdev key codes and delivers each press or release to a
 * uinput device or to an in-memory list. One compile-time table serves both the lookup for each
 * key sent and the device set-up, which has to announce its key codes before the device is
 * created. The first call of keyboard() picks the backend from the environment, and the process
 * keeps that choice. Each backend guards its state with its own mutex, so several threads may send
 * through the shared keyboard.
 */
#include "platform/input.hpp"

#include "shell/log.hpp"

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace platform::input {

namespace {

constexpr shell::log::Target kLog{"platform::input"};

// Windows virtual-key code -> evdev KEY_* (0: no key). Generic Shift, Ctrl and Alt are the
// left-hand keys, as a plain keystroke of them would be.
constexpr std::array<std::uint16_t, 256> build_table() {
  std::array<std::uint16_t, 256> t{};
  t[0x08] = KEY_BACKSPACE;
  t[0x09] = KEY_TAB;
  t[0x0C] = KEY_CLEAR;
  t[0x0D] = KEY_ENTER;
  t[0x10] = KEY_LEFTSHIFT;
  t[0x11] = KEY_LEFTCTRL;
  t[0x12] = KEY_LEFTALT;
  t[0x13] = KEY_PAUSE;
  t[0x14] = KEY_CAPSLOCK;
  t[0x15] = KEY_HANGEUL;
  t[0x19] = KEY_HANJA;
  t[0x1B] = KEY_ESC;
  t[0x20] = KEY_SPACE;
  t[0x21] = KEY_PAGEUP;
  t[0x22] = KEY_PAGEDOWN;
  t[0x23] = KEY_END;
  t[0x24] = KEY_HOME;
  t[0x25] = KEY_LEFT;
  t[0x26] = KEY_UP;
  t[0x27] = KEY_RIGHT;
  t[0x28] = KEY_DOWN;
  t[0x29] = KEY_SELECT;
  t[0x2A] = KEY_PRINT;
  t[0x2C] = KEY_SYSRQ;  // Print Screen
  t[0x2D] = KEY_INSERT;
  t[0x2E] = KEY_DELETE;
  t[0x2F] = KEY_HELP;
  // Listed one by one because evdev numbers keys by position, not by character: KEY_1 is 2 but
  // KEY_0 is 11, so adding i to a first code would give wrong keys. The letters and keypad digits
  // need their lists for the same reason.
  constexpr std::uint16_t digits[] = {KEY_0, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};
  for (int i = 0; i < 10; ++i) t[0x30 + i] = digits[i];
  constexpr std::uint16_t letters[] = {KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I,
                                       KEY_J, KEY_K, KEY_L, KEY_M, KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R,
                                       KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
  for (int i = 0; i < 26; ++i) t[0x41 + i] = letters[i];
  t[0x5B] = KEY_LEFTMETA;
  t[0x5C] = KEY_RIGHTMETA;
  t[0x5D] = KEY_COMPOSE;  // the context-menu key
  t[0x5F] = KEY_SLEEP;
  constexpr std::uint16_t keypad[] = {KEY_KP0, KEY_KP1, KEY_KP2, KEY_KP3, KEY_KP4,
                                      KEY_KP5, KEY_KP6, KEY_KP7, KEY_KP8, KEY_KP9};
  for (int i = 0; i < 10; ++i) t[0x60 + i] = keypad[i];
  t[0x6A] = KEY_KPASTERISK;
  t[0x6B] = KEY_KPPLUS;
  t[0x6C] = KEY_KPCOMMA;
  t[0x6D] = KEY_KPMINUS;
  t[0x6E] = KEY_KPDOT;
  t[0x6F] = KEY_KPSLASH;
  constexpr std::uint16_t function[] = {KEY_F1, KEY_F2, KEY_F3, KEY_F4,  KEY_F5,  KEY_F6,
                                        KEY_F7, KEY_F8, KEY_F9, KEY_F10, KEY_F11, KEY_F12};
  for (int i = 0; i < 12; ++i) t[0x70 + i] = function[i];
  // F13 to F24 are consecutive in evdev (183 to 194), so adding i works here; F10 and F11 are not
  // (68 and 87), hence the list above.
  for (int i = 0; i < 12; ++i) t[0x7C + i] = static_cast<std::uint16_t>(KEY_F13 + i);  // F13..F24
  t[0x90] = KEY_NUMLOCK;
  t[0x91] = KEY_SCROLLLOCK;
  t[0xA0] = KEY_LEFTSHIFT;
  t[0xA1] = KEY_RIGHTSHIFT;
  t[0xA2] = KEY_LEFTCTRL;
  t[0xA3] = KEY_RIGHTCTRL;
  t[0xA4] = KEY_LEFTALT;
  t[0xA5] = KEY_RIGHTALT;
  t[0xA6] = KEY_BACK;
  t[0xA7] = KEY_FORWARD;
  t[0xA8] = KEY_REFRESH;
  t[0xA9] = KEY_STOP;
  t[0xAA] = KEY_SEARCH;
  t[0xAB] = KEY_BOOKMARKS;
  t[0xAC] = KEY_HOMEPAGE;
  t[0xAD] = KEY_MUTE;
  t[0xAE] = KEY_VOLUMEDOWN;
  t[0xAF] = KEY_VOLUMEUP;
  t[0xB0] = KEY_NEXTSONG;
  t[0xB1] = KEY_PREVIOUSSONG;
  t[0xB2] = KEY_STOPCD;
  t[0xB3] = KEY_PLAYPAUSE;
  t[0xB4] = KEY_MAIL;
  t[0xB5] = KEY_MEDIA;
  t[0xB6] = KEY_COMPUTER;
  t[0xB7] = KEY_CALC;
  t[0xBA] = KEY_SEMICOLON;  // ;:
  t[0xBB] = KEY_EQUAL;      // =+
  t[0xBC] = KEY_COMMA;
  t[0xBD] = KEY_MINUS;
  t[0xBE] = KEY_DOT;
  t[0xBF] = KEY_SLASH;       // /?
  t[0xC0] = KEY_GRAVE;       // `~
  t[0xDB] = KEY_LEFTBRACE;   // [{
  t[0xDC] = KEY_BACKSLASH;   // \|
  t[0xDD] = KEY_RIGHTBRACE;  // ]}
  t[0xDE] = KEY_APOSTROPHE;  // '"
  t[0xE2] = KEY_102ND;       // the extra key of ISO keyboards
  t[0xFA] = KEY_PLAY;
  t[0xFB] = KEY_ZOOM;
  return t;
}

constexpr auto kTable = build_table();

// Old events are dropped past this many, so a process-wide memory keyboard left in place for a
// long run cannot grow without bound.
constexpr std::size_t kMaxRecorded = 1 << 16;

// Sends keys through a virtual device that it owns. A failed creation is final for this object:
// later sends do nothing.
class UinputKeyboard final : public Keyboard {
 public:
  // The device is made at once and lives as long as the keyboard: the desktop (libinput, X)
  // opens a new input device a moment after it appears, and would miss a key sent as it is made.
  UinputKeyboard() { ensure_device(); }
  ~UinputKeyboard() override {
    if (fd_ < 0) return;
    ::ioctl(fd_, UI_DEV_DESTROY);
    ::close(fd_);
  }

  // A key without an evdev code is dropped before the lock is taken. The lock spans both writes,
  // so another thread's key cannot land between an event and its report.
  void send(std::uint8_t virtual_key, bool down) override {
    auto code = evdev_key(virtual_key);
    if (!code) return;
    std::lock_guard lock(mutex_);
    if (!ensure_device()) return;
    emit(EV_KEY, *code, down ? 1 : 0);
    // Readers act on a key only once a SYN_REPORT closes the group of events.
    emit(EV_SYN, SYN_REPORT, 0);
  }

 private:
  // Callers hold mutex_, except the constructor, when no other thread can have the object yet.
  bool ensure_device() {
    if (fd_ >= 0) return true;
    // Remembering the failure keeps the warning to one and avoids reopening the device on each
    // keystroke.
    if (failed_) return false;
    fd_ = create();
    if (fd_ < 0) {
      failed_ = true;
      kLog.warn("Keyboard output unavailable: {}", error_);
    }
    return fd_ >= 0;
  }

  // Returns a descriptor that the caller owns, or -1 with error_ set.
  int create() {
    int fd = ::open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      error_ = std::string("cannot open /dev/uinput: ") + std::strerror(errno);
      return -1;
    }
    // Once a step fails, `ok` skips every later ioctl, so errno still belongs to the failed step
    // when the message is built.
    bool ok = ::ioctl(fd, UI_SET_EVBIT, EV_KEY) == 0 && ::ioctl(fd, UI_SET_EVBIT, EV_SYN) == 0;
    // Codes must be enabled before UI_DEV_CREATE, or the kernel discards their events. A code that
    // the table holds twice, such as KEY_LEFTSHIFT, just sets the same bit again.
    for (auto code : kTable)
      if (ok && code) ok = ::ioctl(fd, UI_SET_KEYBIT, code) == 0;
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    setup.id.vendor = 0x1209;
    setup.id.product = 0x0001;
    std::strncpy(setup.name, "Vantorel Keyboard", sizeof setup.name - 1);
    ok = ok && ::ioctl(fd, UI_DEV_SETUP, &setup) == 0 && ::ioctl(fd, UI_DEV_CREATE) == 0;
    if (!ok) {
      error_ = std::string("cannot create the uinput keyboard: ") + std::strerror(errno);
      ::close(fd);
      return -1;
    }
    return fd;
  }

  void emit(std::uint16_t type, std::uint16_t code, std::int32_t value) {
    input_event event{};
    event.type = type;
    event.code = code;
    event.value = value;
    [[maybe_unused]] auto written = ::write(fd_, &event, sizeof event);
  }

  std::mutex mutex_;  // guards fd_, failed_, error_
  int fd_ = -1;
  bool failed_ = false;
  std::string error_;
};

}  // namespace

// The table has 256 entries, so no 8-bit code can index past it. For example, 0x41 gives KEY_A,
// while 0x07 has no entry and gives nullopt.
std::optional<std::uint16_t> evdev_key(std::uint8_t virtual_key) {
  auto code = kTable[virtual_key];
  if (code == 0) return std::nullopt;
  return code;
}

// Unlike the uinput keyboard, this keeps keys without an evdev code too, recorded with code 0.
void MemoryKeyboard::send(std::uint8_t virtual_key, bool down) {
  std::lock_guard lock(mutex_);
  // Dropping half at once makes the costly shift rare: at 65536 events the oldest 32768 go,
  // leaving 32769 after the push below.
  if (events_.size() >= kMaxRecorded) events_.erase(events_.begin(), events_.begin() + kMaxRecorded / 2);
  const KeyEvent event{virtual_key, evdev_key(virtual_key).value_or(0), down};
  events_.push_back(event);
  // Appended under the lock, so the record gets events in the same order as events_.
  if (record_) record_->append(event);
}

std::vector<KeyEvent> MemoryKeyboard::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

// Empties only the list in memory; record_ is not touched.
void MemoryKeyboard::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

std::shared_ptr<Keyboard> make_uinput_keyboard() { return std::make_shared<UinputKeyboard>(); }

std::shared_ptr<Keyboard> keyboard() {
  // Initialised once even when threads race here; changing the variable afterwards has no effect.
  static const std::shared_ptr<Keyboard> chosen = []() -> std::shared_ptr<Keyboard> {
    const char* backend = std::getenv("VANTOREL_INPUT_BACKEND");
    if (backend && std::string_view(backend) == "memory") {
      const auto path = key_record_path();
      // A path error is carried into `record`, so the one warning below covers both failures.
      auto record = path ? KeyRecord::open(*path) : std::unexpected(path.error());
      if (record) return std::make_shared<MemoryKeyboard>(std::move(*record));
      kLog.warn("Keyboard record unavailable: {}", record.error());
      // Still a memory keyboard, so a run that asked for one never sends keys to the desktop.
      return std::make_shared<MemoryKeyboard>();
    }
    return make_uinput_keyboard();
  }();
  return chosen;
}

}  // namespace platform::input
