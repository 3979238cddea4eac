#include "shell/utf8.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// Each maximal bad subpart is one replacement, whether the sequence breaks off, is cut short at
// the end, or could never start; the byte that breaks a sequence off is read again on its own.
TEST(Utf8Lossy, EachMaximalBadSubpartBecomesOneReplacement) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"/dev/hidraw0", "/dev/hidraw0"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x8F\x8E", "\xF0\x9F\x8F\x8E"},
      {"kept \xEF\xBF\xBD as it is", "kept " + R + " as it is"},
      {"a\xFF"
       "b",
       "a" + R + "b"},
      {"\x80", R},      // continuation byte alone
      {"\xE2\x82", R},  // cut short: one replacement
      {"\xF0\x9F\x8F"
       "x",
       R + "x"},                                             // broken off by ASCII
      {"\xE2\x82\xF0\x9F\x8F\x8E", R + "\xF0\x9F\x8F\x8E"},  // broken off by a valid sequence
      {"\xC0\xAF", R + R},                                   // overlong form: C0 starts nothing
      {"\xE0\x80\xAF", R + R + R},                           // overlong form: breaks off at the second byte
      {"\xED\xA0\x80", R + R + R},                           // encoded surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},                   // past U+10FFFF
      {"\xF5\x80", R + R},
      // The example of Unicode's recommended practice.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + R + R + R + "b" + R + "c" + R + R + "d"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(shell::utf8_lossy(in), out) << in;
    // Reading one code point at a time follows the same rule.
    std::string read;
    for (std::size_t at = 0; at < in.size();) shell::append_utf8(read, shell::next_code_point(in, at));
    EXPECT_EQ(read, out) << in;
    EXPECT_EQ(shell::valid_utf8(in), in == out) << in;
  }
}

// Random bytes, mostly from the ranges where sequences break: the lossy text is always valid, it
// equals the input exactly when the input was valid, and reading it again changes nothing.
TEST(Utf8Lossy, OutputIsValidAndValidInputIsKept) {
  const unsigned char pool[] = {'a',  0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  std::mt19937 rng(25);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof pool - 1), length(0, 12);
  for (int n = 0; n < 20000; ++n) {
    std::string in(length(rng), '\0');
    for (char& c : in) c = static_cast<char>(pool[pick(rng)]);
    const std::string out = shell::utf8_lossy(in);
    ASSERT_TRUE(shell::valid_utf8(out)) << in;
    ASSERT_EQ(shell::valid_utf8(in), out == in) << in;
    ASSERT_EQ(shell::utf8_lossy(out), out) << in;
  }
}

TEST(AppendUtf8, ShortestFormsAndReplacementForNonCharacters) {
  const std::vector<std::pair<char32_t, std::string>> cases = {
      {0x00, std::string(1, '\0')},
      {0x24, "$"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x20AC, "\xE2\x82\xAC"},
      {0xD7FF, "\xED\x9F\xBF"},
      {0xD800, R},  // a surrogate is no character
      {0xDFFF, R},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F3CE, "\xF0\x9F\x8F\x8E"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0x110000, R},
      {0xFFFFFFFF, R},
  };
  for (const auto& [code_point, text] : cases) {
    std::string out = "x";
    shell::append_utf8(out, code_point);
    EXPECT_EQ(out, "x" + text) << std::hex << static_cast<std::uint32_t>(code_point);
  }
}

// Every character written and read back is itself, in as many bytes as its range takes.
TEST(AppendUtf8, EveryCharacterReadsBack) {
  std::string text;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    text.clear();
    shell::append_utf8(text, c);
    ASSERT_EQ(text.size(), c < 0x80 ? 1u : c < 0x800 ? 2u : c < 0x10000 ? 3u : 4u);
    std::size_t at = 0;
    ASSERT_EQ(shell::next_code_point(text, at), c);
    ASSERT_EQ(at, text.size());
    ASSERT_TRUE(shell::valid_utf8(text));
  }
}

TEST(TrimWhiteSpace, UnicodeWhiteSpaceGoesAtBothEnds) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  Le Mans \t", "Le Mans"},
      {"Le  Mans", "Le  Mans"},
      {"\xC2\xA0N\xC3\xBCrburgring\xE3\x80\x80", "N\xC3\xBCrburgring"},
      {"\xC2\x85\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A"
       "a\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F",
       "a"},
      {"\xE2\x80\x8B"
       "a\xE2\x80\x8B",
       "\xE2\x80\x8B"
       "a\xE2\x80\x8B"},  // zero width space is no white space
      {"\xEF\xBB\xBF"
       "a",
       "\xEF\xBB\xBF"
       "a"},  // nor a byte order mark
      // Broken text: a bad byte ends the trimming, and a space followed by a stray continuation
      // byte is not read as a space.
      {" \xFF ", "\xFF"},
      {"a\xE3\x80\x80\x80", "a\xE3\x80\x80\x80"},
      {"\x80 ", "\x80"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(shell::trim_white_space(in), out) << in;
}

}  // namespace
