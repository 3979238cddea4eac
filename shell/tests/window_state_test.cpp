// What a window makes of what it is told: the display's word on who can see it, the end of its
// page's web process, the language its page reads in, and the context menu WebKit offers.
#include "gtk/language.hpp"
#include "gtk/menu_entries.hpp"
#include "gtk/page_end.hpp"
#include "gtk/visibility.hpp"

#include <gtest/gtest.h>

namespace {

using shell::gtk::AfterPageEnd;
using shell::gtk::PageEnd;
using shell::gtk::Seen;

TEST(WindowVisibility, AWindowNoOneSeesIsOffScreenAndOnlyWhereWebKitDrawsOnIsTheViewTakenOut) {
  struct Case {
    bool visible, iconified, unmapped, covered, notice;
    const char* off_screen;  // nullptr: on screen
    bool taken_out;
  } cases[] = {
      {true, false, false, false, false, nullptr, false},
      {false, false, false, false, false, "hidden", false},
      {true, true, false, false, false, "minimised", false},
      {true, false, true, false, false, "off the screen", true},
      // Hidden or minimised windows are unmapped too; WebKit stops drawing them itself.
      {false, false, true, false, false, "hidden", false},
      {true, true, true, false, false, "minimised", false},
      {true, false, false, true, false, "covered", true},
      {true, false, true, true, false, "off the screen", true},
      // A notice in place of the page: there is no view to take out.
      {true, false, false, true, true, "covered", false},
      {true, false, true, false, true, "off the screen", false},
  };
  for (const auto& c : cases) {
    shell::gtk::Visibility seen;
    seen.set(Seen::visible, c.visible);
    seen.set(Seen::iconified, c.iconified);
    seen.set(Seen::unmapped, c.unmapped);
    seen.set(Seen::covered, c.covered);
    const auto row = ::testing::Message() << c.visible << c.iconified << c.unmapped << c.covered << c.notice;
    EXPECT_EQ(seen.on_screen(), c.off_screen == nullptr) << row;
    if (c.off_screen) {
      EXPECT_STREQ(seen.off_screen_reason(), c.off_screen) << row;
    }
    EXPECT_EQ(shell::gtk::view_taken_out(seen, c.notice), c.taken_out) << row;
  }
}

TEST(PageEnds, ThePageIsLoadedAgainUnlessItEndsAgainWithinTheGuard) {
  constexpr std::int64_t now = 100'000'000;
  constexpr std::int64_t guard = shell::gtk::kReloadGuard;
  struct Case {
    PageEnd end;
    std::optional<std::int64_t> last_reload;
    AfterPageEnd expected;
  } cases[] = {
      {PageEnd::crashed, std::nullopt, AfterPageEnd::reload},
      {PageEnd::exceeded_memory_limit, std::nullopt, AfterPageEnd::reload},
      {PageEnd::crashed, now - 1'000'000, AfterPageEnd::notice},
      {PageEnd::exceeded_memory_limit, now - guard + 1, AfterPageEnd::notice},
      {PageEnd::crashed, now - guard, AfterPageEnd::reload},
      {PageEnd::crashed, now - 2 * guard, AfterPageEnd::reload},
      // The program's own doing is no failure of the page.
      {PageEnd::ended_by_program, std::nullopt, AfterPageEnd::nothing},
      {PageEnd::ended_by_program, now - 1'000'000, AfterPageEnd::nothing},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::gtk::after_page_end(c.end, c.last_reload, now), c.expected)
        << static_cast<int>(c.end) << " " << c.last_reload.value_or(-1);
}

TEST(PageEnds, TheNoticeSpeaksThePagesLanguageOrItsBaseElseEnglish) {
  const std::map<std::string, shell::PageFailedNotice, std::less<>> notices{
      {"en", {"Stopped", "", ""}}, {"de", {"Angehalten", "", ""}}, {"pt", {"Parou", "", ""}}};
  struct Case {
    const char* language;
    const char* title;
  } cases[] = {{"de", "Angehalten"}, {"de-AT", "Angehalten"}, {"pt-BR", "Parou"},
               {"fr", "Stopped"},    {"", "Stopped"},         {"-de", "Stopped"}};
  for (const auto& c : cases) EXPECT_EQ(shell::gtk::notice_in(notices, c.language).title, c.title) << c.language;
  // An app that gives the notice in no language gets the shell's own.
  EXPECT_EQ(shell::gtk::notice_in({{"de", {"Angehalten", "", ""}}}, "fr").title, "This window stopped working");
}

TEST(PageLanguage, ATagIsShortAndAnEmptyOneSaysThePageNamesNone) {
  EXPECT_EQ(shell::gtk::page_language("pt-BR"), "pt-BR");
  EXPECT_EQ(shell::gtk::page_language(""), "");
  const std::string longest(shell::gtk::kLanguageTagLimit, 'a');
  EXPECT_EQ(shell::gtk::page_language(longest), longest);
  EXPECT_EQ(shell::gtk::page_language(longest + "a"), std::nullopt);
}

// Entries as letters: K an action a page's text or selection offers, x any other, - a separator.
std::string menu_left(std::string_view entries) {
  std::vector<shell::gtk::MenuEntry> menu;
  for (char c : entries) menu.push_back({c == '-', c == 'K'});
  const auto kept = shell::gtk::entries_kept(menu);
  std::string left;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (kept[i]) left += entries[i];
  return left;
}

TEST(ContextMenu, OnlyThePagesEntriesStayWithASeparatorBetweenTheirGroups) {
  struct Case {
    const char* entries;
    const char* left;
  } cases[] = {
      {"", ""},        {"xxx", ""},      {"xx-xx", ""},    {"KK", "KK"},        {"K-K", "K-K"},
      {"x-K", "K"},    {"-K", "K"},      {"K-x", "K"},     {"K-", "K"},         {"K-x-K", "K-K"},
      {"K--K", "K-K"}, {"-K-K-", "K-K"}, {"xK-xK", "K-K"}, {"K-xx-x-K", "K-K"},
  };
  for (const auto& c : cases) EXPECT_EQ(menu_left(c.entries), c.left) << c.entries;
}

}  // namespace
