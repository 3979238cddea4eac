// The "LMU_Data" page: which mappings it opens, and its fixed-size texts. The adapter's suite
// (packages/sim-bridge, adapters/lmu) reads every field through it.
#include "dashvane/lmu/page.hpp"

#include "platform/shm.hpp"
#include "platform/shm_testing.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace dashvane::lmu {
namespace {

TEST(FixedCstrToString, DecodesTrimsAndReplaces) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {std::string("\0abc", 4), ""},
      {"abcd", "abcd"},  // no zero byte: all of it
      {std::string("Spa\0junk", 8), "Spa"},
      {"  Le Mans \t", "Le Mans"},
      {"\xC2\xA0N\xC3\xBCrburgring\xE3\x80\x80", "N\xC3\xBCrburgring"},  // Unicode spaces go too
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},  // invalid UTF-8 becomes U+FFFD
  };
  for (const Case& c : cases) {
    const auto* data = reinterpret_cast<const std::byte*>(c.bytes.data());
    EXPECT_EQ(fixed_cstr_to_string({data, c.bytes.size()}), c.text);
  }
}

TEST(LmuPageOpen, OnlyAMappingThatHoldsTheWholeLayout) {
  platform::shm::ScopedFolder folder;
  const auto absent = LmuPage::open();
  ASSERT_FALSE(absent);
  EXPECT_NE(absent.error().find("LMU_Data"), std::string::npos) << absent.error();

  {
    auto short_page = platform::shm::Mapping::create(layout::kMappingName, layout::kPageSize - 1);
    ASSERT_TRUE(short_page) << short_page.error();
    const auto refused = LmuPage::open();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "LMU_Data holds 324819 bytes, its layout needs 324820");
  }

  auto whole = platform::shm::Mapping::create(layout::kMappingName, layout::kPageSize);
  ASSERT_TRUE(whole) << whole.error();
  const auto page = LmuPage::open();
  ASSERT_TRUE(page) << page.error();
  EXPECT_TRUE((*page)->published());
  EXPECT_EQ((*page)->vehicle_count(), 0u);
  EXPECT_FALSE((*page)->player_car());
}

// The telemetry records past the active-vehicle count are left from an earlier session: a car is
// looked for among the records in use only.
TEST(LmuPageTelemetry, OnlyTheActiveRecordsAreSearched) {
  platform::shm::ScopedFolder folder;
  auto page = platform::shm::Mapping::create(layout::kMappingName, layout::kPageSize);
  ASSERT_TRUE(page) << page.error();
  namespace T = layout::telemetry;
  auto put_id = [&](std::size_t record, std::int32_t id) {
    std::memcpy(page->mutable_data() + T::kFirst + record * T::kSize + T::kId, &id, sizeof id);
  };
  put_id(0, 11);
  put_id(1, 12);
  put_id(2, 13);  // a record of the session before
  const std::uint8_t active = 2;
  std::memcpy(page->mutable_data() + T::kActiveVehicles, &active, sizeof active);
  const auto opened = LmuPage::open();
  ASSERT_TRUE(opened) << opened.error();
  const auto found = (*opened)->telemetry_of(12);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->base(), T::kFirst + T::kSize);
  EXPECT_FALSE((*opened)->telemetry_of(13));
}

}  // namespace
}  // namespace dashvane::lmu
