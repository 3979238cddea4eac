// Keyboard injection by Windows virtual-key code.
//
// The program names keys as Windows does (VK_A = 0x41, VK_F1 = 0x70, ...). On Linux a key goes
// to a uinput virtual keyboard as the evdev KEY_* code the virtual key names; tests read a
// memory sink instead, so they never create a device. The program's memory sink also writes
// every event to a record file that other processes read back, as the vJoy state file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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

// ---- the record file ---------------------------------------------------------------------------
//
// A ring of the last `capacity` events behind a header, mapped shared. `count` is the number of
// events ever appended: event n (from 0) sits in entry n % capacity, so a reader takes the last
// min(count, capacity) entries ending at entry (count - 1) % capacity. The writer stores an entry
// before it publishes the new count. Little-endian, naturally aligned, no padding.
struct KeyRecordEntry {
  std::uint8_t virtual_key;
  std::uint8_t down;         // 1: key down, 0: key up
  std::uint16_t evdev_code;  // 0 when the virtual key names no key
};

struct KeyRecordHeader {
  std::uint32_t magic;
  std::uint32_t version;
  std::uint32_t capacity;  // entries after the header
  std::uint32_t reserved;
  std::uint64_t count;
};

static_assert(sizeof(KeyRecordEntry) == 4 && sizeof(KeyRecordHeader) == 24,
              "the record's layout is read by other programs");

inline constexpr std::uint32_t kKeyRecordMagic = 0x4452'4b56;  // "VKRD"
inline constexpr std::uint32_t kKeyRecordVersion = 1;
inline constexpr std::uint32_t kKeyRecordCapacity = 1 << 16;

// VANTOREL_INPUT_RECORD, else "vantorel-keyboard.record" in the runtime folder
// (platform/user_file.hpp), or the runtime folder's error.
std::expected<std::filesystem::path, std::string> key_record_path();

// The record file mapped read-write and shared. A valid file is kept as it is (its events and
// capacity); a missing, short or foreign one is written afresh, empty, with `capacity` entries.
// One owner (RAII); movable.
class KeyRecord {
 public:
  static std::expected<KeyRecord, std::string> open(const std::filesystem::path& path,
                                                    std::uint32_t capacity = kKeyRecordCapacity);
  KeyRecord(KeyRecord&& other) noexcept;
  KeyRecord& operator=(KeyRecord&& other) noexcept;
  ~KeyRecord();

  // One writer per process; the caller serialises its appends.
  void append(const KeyEvent& event);
  // The events still in the ring, oldest first, and the total appended.
  std::vector<KeyEvent> events() const;
  std::uint64_t count() const;

 private:
  KeyRecord(void* mapping, std::size_t size) : mapping_(mapping), size_(size) {}
  KeyRecordHeader& header() const { return *static_cast<KeyRecordHeader*>(mapping_); }
  KeyRecordEntry* entries() const;
  void* mapping_ = nullptr;
  std::size_t size_ = 0;
};

// Records every event in order; what tests read back. With a record file, every event goes to
// it too.
class MemoryKeyboard final : public Keyboard {
 public:
  MemoryKeyboard() = default;
  explicit MemoryKeyboard(KeyRecord record) : record_(std::move(record)) {}

  void send(std::uint8_t virtual_key, bool down) override;
  std::vector<KeyEvent> events() const;
  // Forgets the events kept in memory; the record file keeps what it was sent.
  void clear();

 private:
  mutable std::mutex mutex_;  // guards events_ and the appends to record_
  std::vector<KeyEvent> events_;
  std::optional<KeyRecord> record_;
};

// A uinput virtual keyboard ("Vantorel Keyboard"), made at once so that the desktop has opened it
// before the first key comes. Nothing is sent (and a warning is logged once) when /dev/uinput
// cannot be opened.
std::shared_ptr<Keyboard> make_uinput_keyboard();

// The process-wide keyboard, chosen once: a memory keyboard writing the record file at
// key_record_path() when VANTOREL_INPUT_BACKEND is "memory" (so tests never create a device; a
// record that cannot be opened is logged once and the events stay in memory), else the uinput
// one.
std::shared_ptr<Keyboard> keyboard();

}  // namespace platform::input
