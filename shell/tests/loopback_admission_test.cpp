// The loopback host's admission of requests, decided from their heads alone: no socket, no app.
#include "loopback/admission.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

namespace lb = shell::loopback;
namespace http = boost::beast::http;
using Route = lb::Admission::Route;

// The port and token are spelled out again in the host and bearer strings below and in the request
// targets of the cases, so a change here must be made there too.
constexpr std::uint16_t kPort = 17346;
constexpr std::string_view kToken = "0123456789abcdef";
const std::string kOurHost = "127.0.0.1:17346";
const std::string kBearer = "Bearer 0123456789abcdef";

using Fields = std::vector<std::pair<http::field, std::string>>;

// A request head as a client sends it; Host is ours unless the fields name another.
lb::Request head(http::verb method, std::string_view target, const Fields& fields = {}) {
  // 11 is Beast's number for HTTP/1.1. The target is passed as pointer and length because Beast's
  // string view may be a different type from std::string_view.
  lb::Request req{method, boost::beast::string_view(target.data(), target.size()), 11};
  // Set before the caller's fields: set replaces an earlier value, so a Host among them takes the
  // place of this one.
  req.set(http::field::host, kOurHost);
  for (const auto& [name, value] : fields) req.set(name, value);
  return req;
}

lb::Request upgrade(std::string_view target, const Fields& fields = {}) {
  Fields all = {{http::field::connection, "Upgrade"}, {http::field::upgrade, "websocket"}};
  // The caller's fields follow the upgrade pair, so they could override it as well.
  all.insert(all.end(), fields.begin(), fields.end());
  return head(http::verb::get, target, all);
}

// The ACL of these cases refuses one command, and notes every name it was asked about.
struct Acl {
  // Filled in the order of the questions, refused names included.
  std::vector<std::string> asked;
  // The callback holds a pointer to this object, so the Acl must outlive the gate and stay where
  // it is.
  lb::Gate gate() {
    return {kPort, kToken, [this](std::string_view command) -> std::optional<std::string> {
              // Noted before the verdict, as an owned string, since the view may not outlast the
              // call.
              asked.emplace_back(command);
              // Returned text means refusal and becomes the answer's text; nullopt lets the
              // command through.
              if (command == "plugin:demo|forbidden") return "demo.forbidden not allowed by ACL";
              return std::nullopt;
            }};
  }
};

TEST(LoopbackAdmission, RoutesAndRefusalsFollowFromTheHead) {
  struct Case {
    std::string name;
    lb::Request head;
    Route route;
    // Rows that are let in leave status and text at their defaults, so the loop also checks that
    // they come back with ok and no text.
    http::status status = http::status::ok;
    std::string text;
  };
  const auto forbidden = http::status::forbidden, unauthorized = http::status::unauthorized;
  const auto not_allowed = http::status::method_not_allowed, bad = http::status::bad_request;
  // Rows with two possible answers fix the precedence. A foreign origin is refused even with the
  // right bearer, and a wrong path for the WebSocket is "not found" even with the right token. The
  // credentials are not interchangeable: a command takes only the bearer header, the WebSocket
  // only the query token. Escapes are decoded before use, so %30 counts as the 0 that starts the
  // token, and %3A and %7C give the ':' and '|' of a plug-in command. An incomplete escape such as
  // %2 is a bad request.
  const Case cases[] = {
      {"the page", head(http::verb::get, "/"), Route::asset},
      {"an asset's head", head(http::verb::head, "/assets/index.js?v=1"), Route::asset},
      {"localhost", head(http::verb::get, "/", {{http::field::host, "localhost:17346"}}), Route::asset},
      {"our origin", head(http::verb::get, "/", {{http::field::origin, "http://localhost:17346"}}), Route::asset},
      {"another host", head(http::verb::get, "/", {{http::field::host, "example.com:17346"}}), Route::refused,
       forbidden, "Host not allowed"},
      {"our host without its port", head(http::verb::get, "/", {{http::field::host, "127.0.0.1"}}), Route::refused,
       forbidden, "Host not allowed"},
      {"another port", head(http::verb::get, "/", {{http::field::host, "127.0.0.1:80"}}), Route::refused, forbidden,
       "Host not allowed"},
      {"a foreign origin", head(http::verb::get, "/", {{http::field::origin, "http://example.com"}}), Route::refused,
       forbidden, "Origin not allowed"},
      {"a page writing to the commands from another origin",
       head(http::verb::post, "/ipc/echo", {{http::field::authorization, kBearer}, {http::field::origin, "null"}}),
       Route::refused, forbidden, "Origin not allowed"},
      {"an asset posted to", head(http::verb::post, "/"), Route::refused, not_allowed, "method not allowed"},
      {"an asset deleted", head(http::verb::delete_, "/index.html"), Route::refused, not_allowed, "method not allowed"},

      {"a command", head(http::verb::post, "/ipc/echo", {{http::field::authorization, kBearer}}), Route::ipc},
      {"a plug-in's command, escaped",
       head(http::verb::post, "/ipc/plugin%3Ademo%7Cecho", {{http::field::authorization, kBearer}}), Route::ipc},
      {"a command read", head(http::verb::get, "/ipc/echo", {{http::field::authorization, kBearer}}), Route::refused,
       not_allowed, "use POST"},
      {"a command without the token", head(http::verb::post, "/ipc/echo"), Route::refused, unauthorized,
       "invalid or missing token"},
      {"a command with another token",
       head(http::verb::post, "/ipc/echo", {{http::field::authorization, "Bearer 0123456789abcdee"}}), Route::refused,
       unauthorized, "invalid or missing token"},
      {"a command with the token as a query", head(http::verb::post, "/ipc/echo?token=0123456789abcdef"),
       Route::refused, unauthorized, "invalid or missing token"},
      {"no command", head(http::verb::post, "/ipc/", {{http::field::authorization, kBearer}}), Route::refused, bad,
       "malformed command name in the URL"},
      {"a broken escape", head(http::verb::post, "/ipc/echo%2", {{http::field::authorization, kBearer}}),
       Route::refused, bad, "malformed command name in the URL"},
      {"a command the ACL refuses",
       head(http::verb::post, "/ipc/plugin%3Ademo%7Cforbidden", {{http::field::authorization, kBearer}}),
       Route::refused, forbidden, "demo.forbidden not allowed by ACL"},

      {"the WebSocket", upgrade("/ws?token=0123456789abcdef"), Route::upgrade},
      {"the WebSocket with its token escaped", upgrade("/ws?client=1&token=%30123456789abcdef"), Route::upgrade},
      {"the WebSocket without the token", upgrade("/ws"), Route::refused, unauthorized, "invalid or missing token"},
      {"the WebSocket with the bearer alone", upgrade("/ws", {{http::field::authorization, kBearer}}), Route::refused,
       unauthorized, "invalid or missing token"},
      {"the WebSocket elsewhere", upgrade("/socket?token=0123456789abcdef"), Route::refused, http::status::not_found,
       "not found"},
      {"the WebSocket from another origin",
       upgrade("/ws?token=0123456789abcdef", {{http::field::origin, "http://127.0.0.1:17347"}}), Route::refused,
       forbidden, "Origin not allowed"},
  };
  for (const auto& c : cases) {
    // A fresh Acl for each case, declared before the call because the gate points into it.
    Acl acl;
    const auto admission = lb::admit(c.head, acl.gate());
    // Route, status and text are checked separately, so one failing row shows every part that
    // differs.
    EXPECT_EQ(admission.route, c.route) << c.name;
    EXPECT_EQ(admission.status, c.status) << c.name;
    EXPECT_EQ(admission.text, c.text) << c.name;
  }
}

// Asking about a request that is refused anyway would be needless, and asking by the escaped name
// would miss the rule: plugin%3Ademo%7Cforbidden is not the string the ACL compares with.
TEST(LoopbackAdmission, TheAclIsAskedOnlyAboutAnAuthorisedCommandByItsDecodedName) {
  // The same target appears three times: with the bearer and POST the ACL is asked once, while
  // without the bearer, or with GET, it is not asked at all. The page request never concerns it.
  const std::pair<lb::Request, std::vector<std::string>> cases[] = {
      {head(http::verb::post, "/ipc/plugin%3Ademo%7Cforbidden", {{http::field::authorization, kBearer}}),
       {"plugin:demo|forbidden"}},
      {head(http::verb::post, "/ipc/plugin%3Ademo%7Cforbidden"), {}},
      {head(http::verb::get, "/ipc/plugin%3Ademo%7Cforbidden", {{http::field::authorization, kBearer}}), {}},
      {head(http::verb::get, "/"), {}},
  };
  for (const auto& [request, asked] : cases) {
    Acl acl;
    // The admission itself is dropped; what matters is what the callback noted while admit ran.
    lb::admit(request, acl.gate());
    // Whole lists are compared, so a second question about the same command would fail too.
    EXPECT_EQ(acl.asked, asked) << request.target();
  }
}

}  // namespace
