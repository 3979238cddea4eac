/*
 * Checks how raw Assetto Corsa pages become usable values: UTF-16 text fields, enum numbers,
 * graphics, static and physics pages, and the version string. The page tests fill a zeroed raw
 * struct or byte buffer, convert it and compare the result with the values put in. Text goes in
 * through one helper that builds fixed-size fields, so the same decoding is exercised alone and
 * through the page accessors. The tests share no state and can run in any order.
 */
#include "dashvane/assetto_corsa/pages.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace ac = dashvane::assetto_corsa;

namespace {

// A text shorter than N is padded with zeros and a longer one is cut at N units. One of exactly N
// units fills the field and leaves no terminator.
template <std::size_t N>
std::array<char16_t, N> field(std::u16string_view text) {
  std::array<char16_t, N> out{};
  std::copy_n(text.begin(), std::min(text.size(), N), out.begin());
  return out;
}

TEST(AcText, FieldsDecodeUpToTheFirstZeroOrTheWholeField) {
  struct Case {
    std::u16string units;
    // Expected bytes are UTF-8, so the non-ASCII cases rely on narrow literals being compiled as
    // UTF-8.
    std::string text;
  };
  const Case cases[] = {
      {u"abc", "abc"},
      {u"", ""},
      {u"ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNO"},            // all 15 units non-zero
      {u"N\u00fcrburgring", "N\u00fcrburgring"},          // two-byte UTF-8
      {u"\U0001F3C1x", "\U0001F3C1x"},                    // a surrogate pair joined
      {std::u16string(1, char16_t(0xD83C)), ""},          // a lone high surrogate
      {u"ok" + std::u16string(1, char16_t(0xDC00)), ""},  // a lone low surrogate empties all
  };
  for (const auto& c : cases) {
    const auto f = field<15>(c.units);
    EXPECT_EQ(ac::utf16_field_to_string(f), c.text);
  }
  // The explicit length 5 keeps the units after the embedded zero; without it the string would
  // already end at "ab" and the decoder's stop would go untested.
  const auto after_zero = field<15>(std::u16string(u"ab\0cd", 5));
  EXPECT_EQ(ac::utf16_field_to_string(after_zero), "ab");
}

// Both sides of the upper limits are tried: session 8 and flag 8 are still accepted, while 9 falls
// back in each.
TEST(AcEnums, PageValuesOutsideTheirRangeBecomeTheFirstValue) {
  EXPECT_EQ(ac::ac_status_from_page(2), ac::AcStatus::live);
  EXPECT_EQ(ac::ac_status_from_page(7), ac::AcStatus::off);
  EXPECT_EQ(ac::ac_status_from_page(-1), ac::AcStatus::off);
  EXPECT_EQ(ac::ac_session_from_page(-1), ac::AcSessionType::unknown);
  EXPECT_EQ(ac::ac_session_from_page(2), ac::AcSessionType::race);
  EXPECT_EQ(ac::ac_session_from_page(8), ac::AcSessionType::hotlap_superpole);
  EXPECT_EQ(ac::ac_session_from_page(9), ac::AcSessionType::unknown);
  EXPECT_EQ(ac::ac_flag_from_page(0), ac::AcFlag::none);
  EXPECT_EQ(ac::ac_flag_from_page(8), ac::AcFlag::orange);
  EXPECT_EQ(ac::ac_flag_from_page(9), ac::AcFlag::none);
}

TEST(AcGraphics, ConvertsEnumsTextsAndPlainFields) {
  ac::AcGraphicsRaw raw{};
  raw.packetId = 42;
  raw.status = 7;
  raw.session = 2;
  raw.flag = 9;
  // The array length is part of the type, so 33 has to match the member being assigned.
  raw.tyreCompound = field<33>(u"Soft");
  raw.carCoordinates = {1.5f, -2.0f, 3.25f};
  raw.windDirection = 181.0f;
  const ac::AcGraphicsPage page{raw};
  EXPECT_EQ(page.packetId, 42);
  EXPECT_EQ(page.status(), ac::AcStatus::off);
  EXPECT_EQ(page.session(), ac::AcSessionType::race);
  EXPECT_EQ(page.flag(), ac::AcFlag::none);
  EXPECT_EQ(page.tyreCompound(), "Soft");
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(page.carCoordinates(), (ac::Vec3{1.5f, -2.0f, 3.25f}));
  EXPECT_EQ(page.windDirection, 181.0f);
}

// The raw page is all zeros throughout and just the held length varies: 263 bytes is one short and
// gives no value, 264 is enough. A position of 0, 0, 0 is therefore a real value, distinct from an
// absent one.
TEST(AcGraphics, ThePlayersCoordinatesAreAbsentOnlyFromAPageThatEndsBeforeThem) {
  ac::AcGraphicsRaw raw{};
  for (const std::size_t held : {252u, 263u}) EXPECT_FALSE((ac::AcGraphicsPage{raw, held}.carCoordinates())) << held;
  for (const std::size_t held : {264u, 284u, 296u})
    EXPECT_EQ((ac::AcGraphicsPage{raw, held}.carCoordinates()), (ac::Vec3{0, 0, 0})) << held;
}

TEST(AcStatic, ConvertsTextsAndSkipsTheRetiredValues) {
  ac::AcStaticRaw raw{};
  raw.smVersion = field<15>(u"1.7");
  raw.carModel = field<33>(u"ks_ferrari_488_gt3");
  raw.trackConfiguration = field<33>(u"gp");
  raw.maxRpm = 7800;
  raw.isOnline = 1;
  const ac::AcStaticPage page{raw};
  EXPECT_EQ(page.smVersion(), "1.7");
  EXPECT_EQ(page.carModel(), "ks_ferrari_488_gt3");
  EXPECT_EQ(page.trackConfiguration(), "gp");
  EXPECT_EQ(page.maxRpm, 7800);
  EXPECT_EQ(page.isOnline, 1);
}

TEST(AcPhysics, IsTheFirst800BytesUnchangedAndZeroPastAShorterPage) {
  std::array<std::byte, 900> bytes{};
  const std::int32_t packet = 77;
  const float heading = 1.25f;
  const float abs_vibrations = 0.5f;
  std::memcpy(bytes.data() + 0, &packet, 4);
  std::memcpy(bytes.data() + 208, &heading, 4);
  // Bytes 796 to 799 are the last four of the 800, so this catches a copy that stops short.
  std::memcpy(bytes.data() + 796, &abs_vibrations, 4);
  const auto page = ac::ac_physics_to_owned(bytes);
  EXPECT_EQ(page.packetId, 77);
  EXPECT_EQ(page.heading, 1.25f);
  EXPECT_EQ(page.absVibrations, 0.5f);

  // The page as documented ends after the local velocity.
  const auto documented = ac::ac_physics_to_owned(std::span(bytes).first(580));
  // Heading ends at byte 212, inside the 580 kept; the float at 796 lies beyond them and reads as
  // zero although the full buffer holds 0.5 there.
  EXPECT_EQ(documented.heading, 1.25f);
  EXPECT_EQ(documented.absVibrations, 0.0f);
}

// Malformed text and an unsupported version give different messages: "2.0" is out of range, but
// "70000.0" and "-1.0" count as invalid strings. A third part may follow, yet it must be a number
// too, as "1.7.3" and "1.5.x" show.
TEST(AcVersion, AcceptsOneZeroToOneSevenAndNamesWhatIsWrong) {
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  const std::string range = "Expected shared memory major version in 1.0 - 1.7 range, got ";
  const Case cases[] = {
      {"1.0", ""},
      {"1.7", ""},
      {"1.7.3", ""},
      {"1.5.x", "Invalid shared memory version string: 1.5.x"},
      {"1.8", range + "1.8"},
      {"2.0", range + "2.0"},
      {"0.9", range + "0.9"},
      {"1", "Shared memory version is missing minor version in: 1"},
      {"1.x", "Invalid shared memory version string: 1.x"},
      {"", "Invalid shared memory version string: "},
      {"1.", "Invalid shared memory version string: 1."},
      {"-1.0", "Invalid shared memory version string: -1.0"},
      {"70000.0", "Invalid shared memory version string: 70000.0"},
  };
  for (const auto& c : cases) {
    const auto result = ac::ac_check_version(c.text);
    if (c.error.empty()) {
      // The streamed operands are evaluated just when the check fails, which is when an error
      // exists to read.
      EXPECT_TRUE(result.has_value()) << c.text << ": " << result.error();
    } else {
      // ASSERT leaves the test at once, so the next line can't ask a successful result for its
      // error.
      ASSERT_FALSE(result.has_value()) << c.text;
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

}  // namespace
