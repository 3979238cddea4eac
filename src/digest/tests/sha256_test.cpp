#include "digest/sha256.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using namespace std::string_view_literals;

TEST(Sha256Hex, KnownDigestsInLowerCaseHex) {
  struct Case {
    std::string_view bytes;
    std::string_view hex;
  };
  const Case cases[] = {
      {""sv, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc"sv, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Two blocks: the padding spills into a second one.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"sv,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // Every byte counts, a zero byte among them: the view's length, not the text up to a zero.
      {"a\0b"sv, "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const auto& c : cases) EXPECT_EQ(vantorel::sha256_hex(c.bytes), c.hex) << c.bytes.size() << " bytes";
}

}  // namespace
