/*
 * Checks, on plain strings and with no window, where an address asked for by the app's page may
 * go: stay in the page, open outside it, or be refused. One table covers the address judged
 * against the app's origin, a second adds whether a new window was asked for, and the last test
 * covers what part of an address may be logged.
 */
#include "gtk/navigation.hpp"

#include <gtest/gtest.h>

namespace {

using shell::gtk::Navigation;

// The origin has to match as a whole scheme and host, not as a text prefix: "localhost" followed
// by ".evil" or ":8080" is refused, while the end of the text, "/" or "#" after it stays. Letter
// case makes no difference.
TEST(ClassifyNavigation, TheAppOriginStaysWebAddressesLeaveTheRestIsRefused) {
  constexpr std::string_view origin = "vantorel-app://localhost";
  struct Case {
    std::string_view uri;
    Navigation expected;
  };
  const Case cases[] = {
      {"vantorel-app://localhost/index.html", Navigation::stay},
      {"vantorel-app://localhost/", Navigation::stay},
      {"vantorel-app://localhost", Navigation::stay},
      {"vantorel-app://localhost/?token=x#top", Navigation::stay},
      {"vantorel-app://localhost#x", Navigation::stay},
      {"VANTOREL-APP://LOCALHOST/index.html", Navigation::stay},
      // Another host of the app's scheme, or one that only starts like it.
      {"vantorel-app://localhost.evil/index.html", Navigation::refuse},
      {"vantorel-app://localhost:8080/", Navigation::refuse},
      {"vantorel-app://other/", Navigation::refuse},
      {"vantorel-app:localhost/", Navigation::refuse},
      {"https://example.org/offer?id=1", Navigation::open_externally},
      {"http://example.org", Navigation::open_externally},
      {"HTTPS://Example.org/", Navigation::open_externally},
      {"https:///etc/passwd", Navigation::refuse},
      {"https:example.org", Navigation::refuse},
      {"https://", Navigation::refuse},
      {"file:///etc/passwd", Navigation::refuse},
      {"javascript:alert(1)", Navigation::refuse},
      {"data:text/html,<script>alert(1)</script>", Navigation::refuse},
      {"about:blank", Navigation::refuse},
      {"vantorel://auth/callback?cdToken=x", Navigation::refuse},
      {"ftp://example.org/", Navigation::refuse},
      {"https://example.org/a b", Navigation::refuse},
      {"https://example.org/\n", Navigation::refuse},
      {"://nothing", Navigation::refuse},
      {"", Navigation::refuse},
      {"no-scheme-at-all", Navigation::refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::gtk::classify_navigation(c.uri, origin), c.expected) << c.uri;
}

// The request's kind changes the answer only for the app's own address: stay becomes refuse. Web
// addresses still open outside, and file addresses are still refused.
TEST(NavigationPolicy, TheAppsPageNeverOpensASecondWindow) {
  using shell::gtk::NavigationRequest;
  constexpr std::string_view origin = "vantorel-app://localhost";
  struct Case {
    NavigationRequest request;
    std::string_view uri;
    Navigation expected;
  } cases[] = {
      {NavigationRequest::navigation, "vantorel-app://localhost/index.html", Navigation::stay},
      {NavigationRequest::new_window, "vantorel-app://localhost/index.html", Navigation::refuse},
      {NavigationRequest::navigation, "https://example.org/", Navigation::open_externally},
      {NavigationRequest::new_window, "https://example.org/", Navigation::open_externally},
      {NavigationRequest::new_window, "file:///etc/passwd", Navigation::refuse},
  };
  // Two pairs of rows share an address, so the suffix tells which request failed.
  for (const auto& c : cases)
    EXPECT_EQ(shell::gtk::navigation_policy(c.request, c.uri, origin), c.expected)
        << c.uri << (c.request == NavigationRequest::new_window ? " (new window)" : "");
}

TEST(NavigationPolicy, TheLogNamesARefusedAddressByItsSchemeAlone) {
  // The text before the first colon is kept, so a token in the query stays out of the log.
  EXPECT_EQ(shell::gtk::logged_scheme("vantorel://auth/callback?cdToken=secret"), "vantorel");
  EXPECT_EQ(shell::gtk::logged_scheme("data:text/html,<p>secret</p>"), "data");
  // With no colon to stop at, the 46-byte text is cut to its first 32 bytes.
  EXPECT_EQ(shell::gtk::logged_scheme("no-colon-in-this-address-of-more-than-32-bytes"),
            "no-colon-in-this-address-of-more");
}

}  // namespace
