/*
 * Decides what a window does once its page's web process has ended, and in which words it says so.
 * It reads no clock and calls nothing of WebKit: the times come in as arguments.
 */
#include "gtk/page_end.hpp"

namespace shell::gtk {
namespace {

// The notice in English, for an app that gives it in no language.
const PageFailedNotice kEnglishNotice{
    "This window stopped working",
    "Its page ended twice in a short time and cannot be shown. What it showed last is no longer current. The "
    "program itself goes on running.",
    "_Reload the window"};

}  // namespace

const char* page_end_reason(PageEnd end) {
  switch (end) {
    case PageEnd::crashed: return "it crashed";
    case PageEnd::exceeded_memory_limit: return "it exceeded its memory limit";
    case PageEnd::ended_by_program: break;
  }
  return "the program ended it";
}

AfterPageEnd after_page_end(PageEnd end, std::optional<std::int64_t> last_reload, std::int64_t now) {
  if (end == PageEnd::ended_by_program) return AfterPageEnd::nothing;
  // With the last reload at 10 s, an end at 39 s gives the notice and one at exactly 40 s a
  // reload. A first end has no time to compare with and reloads.
  if (last_reload && now - *last_reload < kReloadGuard) return AfterPageEnd::notice;
  return AfterPageEnd::reload;
}

const PageFailedNotice& notice_in(const std::map<std::string, PageFailedNotice, std::less<>>& notices,
                                  std::string_view language) {
  // For "pt-BR" this tries "pt-BR", "pt", "en". Without a hyphen find gives npos and substr the
  // whole code, which is then merely tried twice. The result may refer into `notices`, so the map
  // must outlive its use.
  for (auto code : {language, language.substr(0, language.find('-')), std::string_view("en")})
    if (auto it = notices.find(code); it != notices.end()) return it->second;
  return kEnglishNotice;
}

}  // namespace shell::gtk
