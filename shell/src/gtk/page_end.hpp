// What follows when WebKit's web process ends under a page (it crashed, or WebKit ended it for its
// memory), which leaves the window blank: the page is loaded again, so the user gets the app back
// (its stored state and the native side are untouched). A page that ends again within kReloadGuard
// of that reload is not reloaded in a loop: a page that cannot be drawn leaves the window's last
// frame on screen, which goes on showing values that are no longer true and takes clicks that do
// nothing, so the window shows a notice of its own instead, which says so and offers to load the
// page again.
#pragma once

#include "shell/app.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace shell::gtk {

enum class PageEnd { crashed, exceeded_memory_limit, ended_by_program };

// For the log: "it crashed", "it exceeded its memory limit", "the program ended it".
const char* page_end_reason(PageEnd end);

enum class AfterPageEnd { nothing, reload, notice };

inline constexpr std::int64_t kReloadGuard = 30'000'000;  // µs

// `last_reload`: when the page was last loaded again after its end, or at the user's word, in µs
// of a monotonic clock like `now`; none if it never was. An end that the program itself caused is
// no failure of the page.
AfterPageEnd after_page_end(PageEnd end, std::optional<std::int64_t> last_reload, std::int64_t now);

// The app's notice for `language` ("pt-BR" falls back to "pt"), else its English one, else the
// shell's own English.
const PageFailedNotice& notice_in(const std::map<std::string, PageFailedNotice, std::less<>>& notices,
                                  std::string_view language);

}  // namespace shell::gtk
