// The uinput joystick's frames, written to a file instead of /dev/uinput and read back as a reader
// of the joystick gets them: what each pass sends, how many frames it takes, and what a write that
// fails or falls short leaves for the next pass.
#include "uinput_joystick.hpp"

#include "temp_folder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

namespace pv = platform::vjoy;

namespace {
namespace frames {

const vantorel::testing::TempFolder folder("vjoy-frames");

// What the joystick writes, in a file. The file can be made to take only so many events more
// (the process's file size limit): the next write then fails, with no event taken, or falls
// short after those it took, as a write can.
class FrameFile {
 public:
  FrameFile() : path_(folder / ("frames-" + std::to_string(++files_) + ".bin")) { ::getrlimit(RLIMIT_FSIZE, &limit_); }
  ~FrameFile() { take_all(); }

  // A descriptor for the joystick, which owns it.
  int descriptor() const { return ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600); }

  void take_only(std::size_t events) {
    // Past the limit the kernel sends SIGXFSZ, which would end the suite; the write fails instead.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit lower = limit_;
    lower.rlim_cur = size() + events * sizeof(input_event);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lower), 0);
  }
  void take_all() {
    ::setrlimit(RLIMIT_FSIZE, &limit_);
    ::signal(SIGXFSZ, SIG_DFL);
  }

  std::size_t size() const {
    std::error_code missing;
    const auto bytes = std::filesystem::file_size(path_, missing);
    return missing ? 0 : static_cast<std::size_t>(bytes);
  }

  std::vector<input_event> events() const {
    std::ifstream in(path_, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<input_event> out(bytes.size() / sizeof(input_event));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(input_event));
    return out;
  }

 private:
  static inline int files_ = 0;
  std::filesystem::path path_;
  rlimit limit_{};
};

// What a reader has of `events`: each key's and axis's value as of the last report boundary,
// the frames (boundaries) and how many events came after the last one, which it has not seen.
struct ReaderView {
  std::map<std::pair<std::uint16_t, std::uint16_t>, std::int32_t> values;
  int frames = 0;
  std::size_t unseen = 0;
  std::size_t longest_frame = 0;  // events, with the boundary

  std::int32_t operator()(std::uint16_t type, std::uint16_t code) const {
    auto found = values.find({type, code});
    return found == values.end() ? 0 : found->second;
  }
};

ReaderView read_back(const std::vector<input_event>& events) {
  ReaderView view;
  std::vector<input_event> frame;
  for (const auto& event : events) {
    frame.push_back(event);
    if (event.type != EV_SYN || event.code != SYN_REPORT) continue;
    for (const auto& e : frame)
      if (e.type != EV_SYN) view.values[{e.type, e.code}] = e.value;
    ++view.frames;
    view.longest_frame = std::max(view.longest_frame, frame.size());
    frame.clear();
  }
  view.unseen = frame.size();
  return view;
}

pv::DeviceSlot slot_with_buttons(std::int32_t buttons) {
  pv::DeviceSlot slot{};
  slot.configured = 1;
  slot.axis_mask = 0xFF;
  slot.button_count = buttons;
  return slot;
}

// A pass whose write fails or falls short: what readers lack goes out with the next pass, a
// release among it, so that no button stays held. Each pass is still one frame.
TEST(UinputFrames, WhatAWriteDidNotDeliverGoesOutWithTheNextPass) {
  struct Case {
    const char* what;
    std::size_t taken;  // events the first pass's write may take, of its 4 and the boundary
  };
  for (auto [what, taken] :
       {Case{"the write fails", 0}, Case{"it takes two events", 2}, Case{"it takes all but the report boundary", 4}}) {
    SCOPED_TRACE(what);
    FrameFile file;
    auto stick = pv::UinputJoystick::writing_to(file.descriptor(), slot_with_buttons(32));
    file.take_only(taken);
    stick.button(1, true);
    stick.button(2, true);
    stick.axis(0x30, 100);
    stick.button(2, false);  // a tap of button 2 within the pass
    stick.flush();
    file.take_all();
    ASSERT_EQ(file.size(), taken * sizeof(input_event));

    // A pass that changes nothing more sends what the failed one did not.
    stick.flush();
    auto seen = read_back(file.events());
    EXPECT_EQ(seen.frames, 1);
    EXPECT_EQ(seen.unseen, 0u);
    EXPECT_EQ(seen(EV_KEY, BTN_TRIGGER), 1);
    EXPECT_EQ(seen(EV_KEY, BTN_THUMB), 0) << "button 2 is held";
    EXPECT_EQ(seen(EV_ABS, ABS_X), 100);

    // Then every pass is one frame again, and one that changes nothing writes nothing.
    stick.axis(0x31, 200);
    stick.button(1, false);
    stick.flush();
    const auto written = file.size();
    stick.flush();
    EXPECT_EQ(file.size(), written);
    seen = read_back(file.events());
    EXPECT_EQ(seen.frames, 2);
    EXPECT_EQ(seen(EV_ABS, ABS_Y), 200);
    EXPECT_EQ(seen(EV_KEY, BTN_TRIGGER), 0);
  }
}

// The frame has room for a pass that moves every axis and presses and releases every button
// evdev carries (56 of the 128 configured), its last slot the report boundary's: one frame. A
// pass longer than that goes out in two, nothing lost, even when the second one's write fails.
TEST(UinputFrames, APassThatFillsTheFrameIsOneFrameAndALongerOneTwo) {
  constexpr std::size_t kRoom = pv::kAxisCount + 2 * pv::kUinputButtons + 1;
  for (bool longer : {false, true}) {
    SCOPED_TRACE(longer ? "one event longer" : "the frame filled");
    FrameFile file;
    auto stick = pv::UinputJoystick::writing_to(file.descriptor(), slot_with_buttons(128));
    ASSERT_EQ(stick.buttons(), pv::kUinputButtons);
    for (std::uint32_t i = 0; i < pv::kAxisCount; ++i) stick.axis(pv::kFirstAxisUsage + i, 1000 + i);
    for (std::uint32_t b = 1; b <= pv::kMaxButtons; ++b) {
      stick.button(b, true);
      stick.button(b, false);
    }
    file.take_only(kRoom);
    if (longer) stick.button(56, true);
    stick.flush();
    file.take_all();
    stick.flush();

    const auto events = file.events();
    const auto seen = read_back(events);
    EXPECT_EQ(events.size(), kRoom + (longer ? 2 : 0));
    EXPECT_EQ(seen.frames, longer ? 2 : 1);
    EXPECT_EQ(seen.longest_frame, kRoom);
    EXPECT_EQ(seen.unseen, 0u);
    EXPECT_EQ(seen(EV_ABS, ABS_X), 1000);
    EXPECT_EQ(seen(EV_ABS, ABS_RUDDER), 1007);
    EXPECT_EQ(seen(EV_KEY, BTN_TRIGGER_HAPPY40), longer ? 1 : 0);
    for (const auto& event : events) {
      if (event.type != EV_KEY) continue;
      EXPECT_TRUE((event.code >= BTN_TRIGGER && event.code <= BTN_DEAD) ||
                  (event.code >= BTN_TRIGGER_HAPPY1 && event.code <= BTN_TRIGGER_HAPPY40))
          << "not a joystick button: " << event.code;
    }
  }
  // A count that a driver hands back unchecked is no buttons at all.
  EXPECT_EQ(pv::UinputJoystick::writing_to(-1, slot_with_buttons(-3)).buttons(), 0u);
}

}  // namespace frames
}  // namespace
