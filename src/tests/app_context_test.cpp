// The built-in configuration: the access data resolved, scopes, the window and package.
#include "app/app_context.hpp"
#include "app/startup.hpp"

#include "shell/acl.hpp"

#include "built_path.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

// Declared at global scope on purpose: inside the unnamed namespace below it would name a
// different function with internal linkage, and the link to the real definition would fail.
const shell::EmbeddedAssets& vantorel_embedded_assets();

namespace {

const shell::Context& context() {
  // Built on the first call and then shared by the tests of this process, so it has to stay
  // unchanged; a test that needs other settings builds its own context.
  static const shell::Context c = vantorel::build_app_context(vantorel_embedded_assets());
  return c;
}

// Gives the tests the concrete type behind the context's acl pointer. A cast to a reference throws
// std::bad_cast on a mismatch, so another implementation fails the test instead of being read as
// the wrong type.
const shell::acl::ResolvedAcl& acl() { return dynamic_cast<const shell::acl::ResolvedAcl&>(*context().acl); }

// The fixture holds one key per line and is compared in sequence, so its lines must stand in the
// order in which the allowed map yields its keys. Granting or withdrawing a command means editing
// both the fixture and the count below.
TEST(AccessData, AllowedCommandMapIsExactlyTheFixture) {
  std::ifstream in(vantorel::testing::built_path(VANTOREL_TEST_FIXTURES "/allowed_commands.txt"));
  std::vector<std::string> expected;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) expected.push_back(line);
  // Checked before the comparison because a fixture that cannot be opened simply reads as an empty
  // list; the test then stops here with a plain count mismatch.
  ASSERT_EQ(expected.size(), 153u);
  std::vector<std::string> actual;
  for (const auto& [key, grant] : acl().resolved().allowed) {
    actual.push_back(key);
    // The set must be exactly this one window, so a grant that also reached a second window would
    // fail even though its key is expected.
    EXPECT_EQ(grant.windows, (std::set<std::string>{"main"})) << key;
  }
  EXPECT_EQ(actual, expected);
}

// A value returned by refuse means the call is refused and an empty result means it is allowed,
// hence the negation when it is compared with the allowed column.
TEST(AccessData, Refusals) {
  struct Case {
    const char* plugin;
    const char* command;
    bool allowed;
  };
  // Granted and withheld commands of one plugin stand side by side to show that access is given
  // per command: window may set the title but not the size.
  const std::vector<Case> cases = {
      {"session-store", "session_archive", true},
      {"session-store", "session_unarchive", true},
      {"session-store", "session_list", true},
      {"window", "set_title", true},
      {"window", "set_size", false},
      {"window", "set_position", false},
      {"window", "set_decorations", false},
      {"sim-bridge", "get_telemetry", true},
      {"sim-bridge", "connect_sim", false},
      {"sim-bridge", "get_driver", false},
      {"sim-bridge", "replay_play", false},
      {"sim-bridge", "configure_sim", false},
      {"opener", "open_url", true},
      {"opener", "open_path", false},
      {"shell", "open", true},
      {"shell", "execute", false},
      {"updater", "check", true},
      {"autostart", "is_enabled", true},
      {"deep-link", "get_current", true},
      {"deep-link", "register", false},
  };
  for (const auto& c : cases) {
    auto refused = acl().refuse("main", c.plugin, c.command);
    EXPECT_EQ(!refused.has_value(), c.allowed) << c.plugin << "|" << c.command;
    // Another window holds no capability.
    EXPECT_TRUE(acl().refuse("other", c.plugin, c.command)) << c.plugin << "|" << c.command;
  }
}

// The scope belongs to the plugin's command, not to the address alone: the same example host is
// refused for http fetch and accepted for opener. For the loopback host the port counts too, so
// 3005 passes and 3006 does not.
TEST(AccessData, UrlScopes) {
  const std::string origin(vantorel::web_service_origin());
  struct Case {
    const char* plugin;
    const char* command;
    std::string url;
    bool allowed;
  };
  // The row that appends more text to the origin checks that the host is compared as a whole; a
  // plain prefix test would let it through.
  const std::vector<Case> cases = {
      {"http", "fetch", origin + "/api/auth/get-session", true},
      {"http", "fetch_send", "http://localhost:3005/api/trpc/x", true},
      {"http", "fetch", "http://127.0.0.1:3005/", true},
      {"http", "fetch", "http://127.0.0.1:3006/", false},
      {"http", "fetch", "https://example.com/", false},
      {"http", "fetch", origin + ".evil.example/", false},
      {"opener", "open_url", "https://example.com/page", true},
      {"opener", "open_url", "mailto:team@example.com", true},
      {"opener", "open_url", "file:///etc/passwd", false},
      {"opener", "open_url", "javascript:alert(1)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(acl().url_allowed(c.plugin, c.command, c.url), c.allowed) << c.url;
}

// Accepted texts come back normalised: scheme and host in lower case, a lone trailing slash
// dropped, the port and the IPv6 brackets kept. A path, query, user name, other scheme or missing
// host gives nullopt, and so does a port that is empty, not a number or outside 1 to 65535.
TEST(WebServiceOrigin, OnlyOriginsAreTaken) {
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {"https://vantorel.app", "https://vantorel.app"},
      {"https://vantorel.app/", "https://vantorel.app"},
      {"HTTP://127.0.0.1:3005", "http://127.0.0.1:3005"},
      {"http://LocalHost:3005/", "http://localhost:3005"},
      {"http://[::1]:3005", "http://[::1]:3005"},
      {"https://vantorel.app/api", std::nullopt},
      {"https://vantorel.app?x=1", std::nullopt},
      {"https://user@vantorel.app", std::nullopt},
      {"https://vantorel.app:", std::nullopt},
      {"https://vantorel.app:0", std::nullopt},
      {"https://vantorel.app:65536", std::nullopt},
      {"https://vantorel.app:80a", std::nullopt},
      {"ftp://vantorel.app", std::nullopt},
      {"vantorel.app", std::nullopt},
      {"https://", std::nullopt},
      {"https://\"quote", std::nullopt},
      {"https://a b", std::nullopt},
  };
  for (const auto& [text, origin] : cases) EXPECT_EQ(vantorel::parse_origin(text), origin) << text;
}

TEST(WebServiceOrigin, TheVariableMovesTheScopeAndThePageSettingTogether) {
  // An unset variable (null) and an empty one both fall back to the built-in origin.
  EXPECT_EQ(vantorel::web_service_origin_for_run(nullptr), std::string(vantorel::web_service_origin()));
  EXPECT_EQ(vantorel::web_service_origin_for_run(""), std::string(vantorel::web_service_origin()));
  EXPECT_EQ(vantorel::web_service_origin_for_run("http://127.0.0.1:4321/"), "http://127.0.0.1:4321");
  // A malformed value is an error, not a silent fallback, and the message repeats it as it was
  // given.
  auto bad = vantorel::web_service_origin_for_run("https://vantorel.app/path");
  ASSERT_FALSE(bad);
  EXPECT_EQ(
      bad.error(),
      "VANTOREL_WEB_SERVICE_ORIGIN must be an origin such as https://example.org (scheme, host and port only), not: "
      "https://vantorel.app/path");

  // A second context is needed because the shared one must keep the built-in origin for the other
  // tests. The override replaces that origin in the http scope: the new one is allowed and the old
  // one is not.
  const auto moved = vantorel::build_app_context(vantorel_embedded_assets(), "http://127.0.0.1:4321");
  const std::string builtin(vantorel::web_service_origin());
  EXPECT_TRUE(moved.acl->url_allowed("http", "fetch", "http://127.0.0.1:4321/api/auth/get-session"));
  EXPECT_FALSE(moved.acl->url_allowed("http", "fetch", builtin + "/api/auth/get-session"));
  EXPECT_TRUE(moved.acl->url_allowed("http", "fetch", "http://127.0.0.1:3005/")) << "the fixed loopback entries stay";
  // The setting must be the last initialisation script. It is frozen and defined as neither
  // writable nor configurable, so later page code cannot reassign it.
  EXPECT_EQ(moved.init_scripts.back(),
            "Object.defineProperty(window, '__VANTOREL_CONFIG__', {value: "
            "Object.freeze({\"webServiceOrigin\":\"http://127.0.0.1:4321\"}), configurable: false, writable: false});");
  // The surrounding quotes make this match the complete JSON string, not an origin that merely
  // begins the same way.
  EXPECT_NE(context().init_scripts.back().find("\"" + builtin + "\""), std::string::npos);
}

TEST(AppContext, WindowAndPackage) {
  // Asserted, not just expected, because the next line indexes the first window.
  ASSERT_EQ(context().windows.size(), 1u);
  const auto& w = context().windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Vantorel");
  EXPECT_EQ(w.width, 800);
  EXPECT_EQ(w.height, 700);
  EXPECT_EQ(w.min_width, 480);
  EXPECT_EQ(w.min_height, 580);
  EXPECT_EQ(w.max_width, 1200);
  // Width has an upper bound but height has none, so this optional stays empty.
  EXPECT_FALSE(w.max_height);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.maximizable);
  EXPECT_EQ(w.background_color, "#0a0a0e") << "the page's own background, rgb(10 10 14)";
  EXPECT_EQ(w.theme, "dark");
  // The text and its parsed parts are checked separately, so a new version number changes these
  // lines together.
  EXPECT_EQ(context().package.version, "0.4.48");
  EXPECT_EQ(context().package.semver.minor, 4u);
  EXPECT_EQ(context().package.semver.patch, 48u);
  EXPECT_EQ(context().plugins["deep-link"]["desktop"]["schemes"], shell::json::array({"vantorel"}));
  // At four bytes a pixel this is 1024 pixels, as many as a 32 by 32 icon has.
  EXPECT_EQ(context().icon_rgba.size(), 4096u);
  EXPECT_TRUE(context().content_security_policy.empty());
}

TEST(AppContext, TheWindowIconIsTheArtworkFile) {
  std::ifstream in(vantorel::testing::built_path(VANTOREL_DEFAULT_ICON), std::ios::binary);
  ASSERT_TRUE(in);
  // istreambuf_iterator takes the raw bytes; istream_iterator would skip those that happen to be
  // whitespace and shorten the image.
  const std::vector<std::uint8_t> drawn{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(context().icon_rgba, drawn);
}

// Exactly three numbers are required, without leading zeros, and a hyphen or plus must be followed
// by something. The pre-release part ends at the plus, so the build suffix is not in it.
TEST(AppContext, SemanticVersions) {
  EXPECT_TRUE(shell::parse_semver("1.2.3-beta.1+abc"));
  EXPECT_EQ(shell::parse_semver("1.2.3-beta.1+abc")->pre_release, "beta.1");
  for (const char* bad : {"1.2", "1.2.3.4", "01.2.3", "a.b.c", "1.2.3-", "1.2.3+", ""})
    EXPECT_FALSE(shell::parse_semver(bad)) << bad;
}

}  // namespace
