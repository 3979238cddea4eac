// Built with every function in a section of its own and linked with unused sections collected
// (platform/shm/CMakeLists.txt): the table of in-place page loads must survive that link, or a
// field read of a page cut short ends the process instead of reporting the page gone.
#include "platform/shm.hpp"
#include "platform/shm_testing.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

namespace platform::shm {
namespace {

// Exit code 0 when every load of the cut page said "gone" and every load of the page whole read
// its value; a load whose table entry the link dropped ends the process with SIGBUS.
[[noreturn]] void load_fields_of_a_page_cut_short(const std::byte* page) {
  int wrong = 0;
  wrong += load<std::uint8_t>(page).has_value();
  wrong += load<std::uint16_t>(page + 2).has_value();
  wrong += load<float>(page + 4).has_value();
  wrong += load<std::uint64_t>(page + 8).has_value();
  std::_Exit(wrong);
}

TEST(PageLoadsUnderGcSections, FieldsOfAPageCutShortReadAsGone) {
  ScopedFolder folder;
  auto page = Mapping::create("Local\\cut", 4096);
  ASSERT_TRUE(page) << page.error();
  page->mutable_data()[8] = std::byte{42};
  EXPECT_EQ(load<std::uint64_t>(page->data() + 8), 42u);
  cut_page("Local\\cut");
  EXPECT_EXIT(load_fields_of_a_page_cut_short(page->data()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform::shm
