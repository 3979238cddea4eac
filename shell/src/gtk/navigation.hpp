// What the window does with a page's request to go somewhere: the app's own origin stays in the
// window; a web address is handed to the system browser; anything else is refused. A link or a
// script therefore never turns the app's window into a browser of foreign pages.
#pragma once

#include <string_view>

namespace shell::gtk {

enum class Navigation {
  stay,             // the app's own page, served from its origin
  open_externally,  // an http(s) address: the opener shows it in the system browser
  refuse,           // file:, data:, javascript:, other schemes, another host of the app scheme, junk
};

// `app_origin` is the app's origin without a trailing slash, e.g. "vantorel-app://localhost".
// The window's own page only counts when the address is that origin followed by nothing, "/",
// "?" or "#" (so "vantorel-app://localhost.evil" is not it).
Navigation classify_navigation(std::string_view uri, std::string_view app_origin);

// What the page asks for: another page in its window, or a new window.
enum class NavigationRequest { navigation, new_window };

// The answer to a request: the app has one window, so even its own origin never opens a second
// one, and a request for a new window is at most handed to the system browser.
Navigation navigation_policy(NavigationRequest request, std::string_view uri, std::string_view app_origin);

// What the log may say of a refused address: its scheme (at most 32 bytes of it), since an
// address may carry a token in its query.
std::string_view logged_scheme(std::string_view uri);

}  // namespace shell::gtk
