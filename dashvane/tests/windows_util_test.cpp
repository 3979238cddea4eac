/*
 * Checks the Windows-1252 decoder, the bounds arithmetic for reads from raw bytes, and views of
 * named shared pages. The page tests create a mapping first, or late from another thread, and then
 * open it by name through the code under test. Waiting for a page is tried with each way it can
 * end: the page appears, the deadline passes, or a stop is requested.
 */
#include "dashvane/windows_util.hpp"

#include "platform/shm_testing.hpp"

#include <gtest/gtest.h>

#include <array>
#include <thread>

namespace dashvane {
namespace {

using namespace std::chrono_literals;

// std::byte has no implicit conversion from int; the cast lets the cases be written as characters
// and numbers.
std::vector<std::byte> bytes_of(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  for (int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

TEST(Cp1252, DecodesFieldsUpToTheFirstZero) {
  struct Case {
    std::vector<std::byte> field;
    std::string text;
  } cases[] = {
      {bytes_of({'A', 'B', 'C', 0, 0, 0, 0, 0, 'X'}), "ABC"},  // stops at the zero
      {bytes_of({'A', 'B', 'C'}), "ABC"},                      // no zero: every byte
      {bytes_of({0, 'A'}), ""},
      {{}, ""},
      {bytes_of({0x80, 0x81, 0x9F}), "\u20AC \u0178"},
      {bytes_of({0x8D, 0x8F, 0x90, 0x9D}), "    "},
      {bytes_of({0xE9, 0xA0, 0xFF}), "\u00E9\u00A0\u00FF"},
      {bytes_of({0x7F, 0x92}), "\x7F\u2019"},
  };
  for (const auto& c : cases) EXPECT_EQ(cp1252_field_to_string(c.field), c.text);
}

TEST(Cp1252, NoTableEntryIsASurrogate) {
  // The counter is an int because an 8-bit one would wrap from 255 to 0 and never end the loop.
  for (int b = 0; b < 256; ++b) {
    char16_t c = cp1252_code_point(static_cast<std::uint8_t>(b));
    EXPECT_FALSE(c >= 0xD800 && c <= 0xDFFF) << b;
  }
}

TEST(BoundedReads, NeverReachPastTheBytes) {
  std::array<std::byte, 8> raw{};
  // The lowest byte of a little-endian integer at offset 4, so it reads as 42. At offset 5 the
  // same read would need 9 bytes of 8.
  raw[4] = std::byte{0x2A};
  std::span<const std::byte> bytes(raw);
  EXPECT_EQ(read_at<std::int32_t>(bytes, 4), 42);
  EXPECT_FALSE(read_at<std::int32_t>(bytes, 5).has_value());
  EXPECT_FALSE(read_at<std::int64_t>(bytes, 1).has_value());
  // Offset plus size would wrap around to 2 here and look as if it fitted, so the check must not
  // rely on that sum.
  EXPECT_FALSE(read_at<std::int32_t>(bytes, UINT64_MAX - 1).has_value());
  // An empty slice right at the end is allowed.
  EXPECT_TRUE(slice(bytes, 8, 0).has_value());
  EXPECT_FALSE(slice(bytes, 0, UINT64_MAX).has_value());
  EXPECT_FALSE(slice(bytes, UINT64_MAX, 2).has_value());
  EXPECT_FALSE(fits(8, 7, 2));
}

TEST(MappedView, ReadsAPageThroughItsBounds) {
  platform::shm::ScopedFolder folder;
  auto page = platform::shm::Mapping::create("Local\\TestPage", 64);
  ASSERT_TRUE(page.has_value());
  std::memcpy(page->mutable_data() + 8, "Spa\0\0\0", 6);
  std::int32_t two = 2;
  std::memcpy(page->mutable_data(), &two, 4);

  auto view = MappedView::open("Local\\TestPage");
  ASSERT_TRUE(view.has_value()) << view.error();
  EXPECT_EQ(view->size(), 64u);
  EXPECT_EQ(view->read<std::int32_t>(0), 2);
  // 61 + 4 = 65, one byte past the page.
  EXPECT_FALSE(view->read<std::int32_t>(61).has_value());
  EXPECT_EQ(view->read_cp1252(8, 32), "Spa");
  // The whole field must fit, wherever its text ends: 40 + 32 = 72 is more than 64.
  EXPECT_FALSE(view->read_cp1252(40, 32).has_value());

  std::array<std::byte, 4> out{};
  EXPECT_TRUE(view->copy(0, out));
  EXPECT_FALSE(view->copy(62, out));
}

TEST(MappedView, OpenWaitsForTheMappingToAppear) {
  platform::shm::ScopedFolder folder;
  // Joined before the folder goes, since it is declared after it.
  std::jthread publisher([] {
    std::this_thread::sleep_for(40ms);
    auto page = platform::shm::Mapping::create("Local\\Late", 16);
    ASSERT_TRUE(page.has_value());
  });
  // The five seconds are only a bound for a slow machine; polling each 10ms finds the page soon
  // after it appears.
  auto view = shm_open_view("Local\\Late", 10ms, OpenLimit{{}, std::chrono::steady_clock::now() + 5s});
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->size(), 16u);
}

TEST(MappedView, OpenEndsAtTheLimit) {
  platform::shm::ScopedFolder folder;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(shm_open_view("Local\\Never", 10ms, OpenLimit{{}, start + 50ms}).has_value());
  // The last pause is cut to end at the deadline, and giving up before it would be an error too.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);

  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  // With no deadline and an hour between tries, only a stop that interrupts the pause lets this
  // return promptly.
  EXPECT_FALSE(shm_open_view("Local\\Never", 1h, OpenLimit{stop.get_token(), {}}).has_value());
}

}  // namespace
}  // namespace dashvane
