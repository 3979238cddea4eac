/*
 * Checks how virtual-key codes become evdev codes, how the memory keyboard lists what it is sent,
 * and how the record file carries the same events to a second mapping. Several record tests reopen
 * a path while the first mapping is still live, which stands for another process reading it.
 * Expected events are written out in full, so order, unmapped codes and ring wrap are compared
 * together.
 */
#include "platform/input.hpp"

#include "temp_folder.hpp"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace pi = platform::input;
namespace fs = std::filesystem;

namespace {

// A record path in a folder of this test's own, removed afterwards with all beside it.
struct TempRecord {
  // Declared before `path`, whose initialiser uses it: members are initialised in declaration
  // order.
  vantorel::testing::TempFolder folder{"key-record"};
  fs::path path = folder / "keys";
};

pi::KeyRecord open_record(const fs::path& path, std::uint32_t capacity = pi::kKeyRecordCapacity) {
  auto record = pi::KeyRecord::open(path, capacity);
  if (!record) ADD_FAILURE() << record.error();
  return std::move(*record);
}

TEST(EvdevKey, VirtualKeysNameTheirKeys) {
  struct Case {
    std::uint8_t vk;
    std::uint16_t key;
  };
  // evdev numbers do not follow the virtual-key order: KEY_1 is 2 but KEY_0 is 11, and KEY_F10 is
  // 68 but KEY_F11 is 87. One right key in a run therefore says little about its neighbours.
  const Case cases[] = {
      {0x41, KEY_A},         {0x4D, KEY_M},          {0x5A, KEY_Z},          {0x30, KEY_0},
      {0x31, KEY_1},         {0x39, KEY_9},          {0x70, KEY_F1},         {0x79, KEY_F10},
      {0x7A, KEY_F11},       {0x7B, KEY_F12},        {0x7C, KEY_F13},        {0x87, KEY_F24},
      {0x60, KEY_KP0},       {0x67, KEY_KP7},        {0x69, KEY_KP9},        {0x6B, KEY_KPPLUS},
      {0x0D, KEY_ENTER},     {0x1B, KEY_ESC},        {0x20, KEY_SPACE},      {0x08, KEY_BACKSPACE},
      {0x10, KEY_LEFTSHIFT}, {0xA1, KEY_RIGHTSHIFT}, {0x11, KEY_LEFTCTRL},   {0xA3, KEY_RIGHTCTRL},
      {0x12, KEY_LEFTALT},   {0xA5, KEY_RIGHTALT},   {0x25, KEY_LEFT},       {0x28, KEY_DOWN},
      {0xBA, KEY_SEMICOLON}, {0xC0, KEY_GRAVE},      {0xDE, KEY_APOSTROPHE}, {0xB3, KEY_PLAYPAUSE},
  };
  for (auto [vk, key] : cases) EXPECT_EQ(pi::evdev_key(vk), key) << "vk 0x" << std::hex << int(vk);
}

TEST(EvdevKey, CodesWithoutAKeyNameNone) {
  // Several lie right beside mapped runs: 0x3A after the digit 9, 0x40 before A, 0x88 after F24.
  for (std::uint8_t vk : {0x00, 0x01, 0x02, 0x07, 0x3A, 0x40, 0x5E, 0x88, 0xFF})
    EXPECT_FALSE(pi::evdev_key(vk).has_value()) << "vk 0x" << std::hex << int(vk);
}

TEST(MemoryKeyboard, RecordsEveryEventInOrder) {
  pi::MemoryKeyboard keyboard;
  keyboard.send(0x41, true);
  keyboard.send(0x41, true);  // repeated downs are recorded as sent
  keyboard.send(0x41, false);
  keyboard.send(0x07, true);  // no key: recorded with code 0, never reaches a device
  const std::vector<pi::KeyEvent> expected = {
      {0x41, KEY_A, true}, {0x41, KEY_A, true}, {0x41, KEY_A, false}, {0x07, 0, true}};
  EXPECT_EQ(keyboard.events(), expected);
  keyboard.clear();
  EXPECT_TRUE(keyboard.events().empty());
}

TEST(ProcessKeyboard, MemoryBackendIsChosenByTheEnvironmentAndWritesTheRecordFile) {
  TempRecord file;
  ::setenv("VANTOREL_INPUT_BACKEND", "memory", 1);
  ::setenv("VANTOREL_INPUT_RECORD", file.path.c_str(), 1);
  // The variables must be set before this call, since the first choice of backend lasts for the
  // process.
  auto keyboard = pi::keyboard();
  auto* memory = dynamic_cast<pi::MemoryKeyboard*>(keyboard.get());
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(pi::keyboard(), keyboard) << "chosen once for the process";
  keyboard->send(0x20, true);
  EXPECT_EQ(memory->events().back(), (pi::KeyEvent{0x20, KEY_SPACE, true}));
  EXPECT_EQ(open_record(file.path).events(), (std::vector<pi::KeyEvent>{{0x20, KEY_SPACE, true}}));
}

TEST(KeyRecord, ASecondMappingReadsWhatTheKeyboardSent) {
  TempRecord file;
  pi::MemoryKeyboard keyboard(open_record(file.path));
  keyboard.send(0x41, true);
  keyboard.send(0x41, false);
  keyboard.send(0x07, true);
  keyboard.clear();                            // the memory list only
  const auto reader = open_record(file.path);  // as another process maps it
  // clear() left the shared count alone, and the event with code 0 counts too.
  EXPECT_EQ(reader.count(), 3u);
  EXPECT_EQ(reader.events(), (std::vector<pi::KeyEvent>{{0x41, KEY_A, true}, {0x41, KEY_A, false}, {0x07, 0, true}}));
  // The file has its full size from the start, however few events are in it.
  EXPECT_EQ(fs::file_size(file.path),
            sizeof(pi::KeyRecordHeader) + pi::kKeyRecordCapacity * sizeof(pi::KeyRecordEntry));
}

TEST(KeyRecord, AFullRingKeepsTheLastEventsOldestFirst) {
  TempRecord file;
  auto record = open_record(file.path, 3);
  // Events 3 and 4, counted from zero, overwrite slots 0 and 1. The slots then hold 0x44, 0x45,
  // 0x43, and reading has to start at slot 2.
  for (std::uint8_t vk : {0x41, 0x42, 0x43, 0x44, 0x45}) record.append({vk, 0, true});
  EXPECT_EQ(record.count(), 5u);
  EXPECT_EQ(record.events(), (std::vector<pi::KeyEvent>{{0x43, 0, true}, {0x44, 0, true}, {0x45, 0, true}}));
}

TEST(KeyRecord, AValidFileIsKeptAndAnyOtherWrittenAfresh) {
  TempRecord file;
  {
    // This mapping ends with the scope, so the reopened record gets its event from the file.
    auto record = open_record(file.path, 3);
    record.append({0x41, KEY_A, true});
  }
  auto kept = open_record(file.path, 8);
  EXPECT_EQ(kept.events(), (std::vector<pi::KeyEvent>{{0x41, KEY_A, true}})) << "events and capacity stay";
  EXPECT_EQ(fs::file_size(file.path), sizeof(pi::KeyRecordHeader) + 3 * sizeof(pi::KeyRecordEntry));

  const struct {
    const char* name;
    std::string content;
  } foreign[] = {
      {"empty", ""},
      {"shorter than a header", "VKRD"},
      {"another file", std::string(4096, 'x')},
      // A header of ours that claims more entries than the file holds.
      {"truncated", std::string("VKRD\x01\0\0\0\xff\xff\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 24)},
  };
  for (const auto& c : foreign) {
    // Truncating the file takes bytes from under the mapping that `kept` still holds, so `kept`
    // must not be read from here on.
    std::ofstream(file.path, std::ios::binary | std::ios::trunc) << c.content;
    auto fresh = open_record(file.path, 4);
    EXPECT_EQ(fresh.count(), 0u) << c.name;
    EXPECT_EQ(fs::file_size(file.path), sizeof(pi::KeyRecordHeader) + 4 * sizeof(pi::KeyRecordEntry)) << c.name;
    fresh.append({0x42, KEY_B, false});
    // Reopening proves the new header valid: an invalid one would be written afresh and the event
    // lost.
    EXPECT_EQ(open_record(file.path).events(), (std::vector<pi::KeyEvent>{{0x42, KEY_B, false}})) << c.name;
  }
}

TEST(KeyRecord, RefusesALinkInPlaceOfTheFile) {
  TempRecord file;
  const auto target = file.path.string() + ".target";
  std::ofstream(target) << "";
  // The target exists, so the refusal comes from the link itself, not from a missing file.
  fs::create_symlink(target, file.path);
  auto record = pi::KeyRecord::open(file.path);
  ASSERT_FALSE(record.has_value());
  EXPECT_NE(record.error().find("cannot open " + file.path.string()), std::string::npos) << record.error();
  fs::remove(target);
}

}  // namespace
