// The desktop services, each a plug-in: single instance, the shell's "open", autostart, HTTP,
// deep links and the opener. They know nothing of the program that registers them.
#pragma once

#include "shell/app.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace shell::services {

// From now on an error of GLib's own (a thread it cannot create) ends the process as
// `shell::fatal` does, "<who> cannot go on: <GLib's message>", rather than with a breakpoint trap
// and a core dump. Call it once, before anything logs through GLib; `who` must outlive the process.
void end_glib_errors_plainly(const char* who);

// ---- single instance ------------------------------------------------------------------------

// Called in the running instance, on the user-interface thread, with a second start's argv
// (program path first) and working directory.
using SecondInstanceFn = std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;

// At set-up: when an instance of the same user already runs, hands it this process's argv and
// working directory and ends the process with exit code 0; otherwise takes the instance lock
// ("<socket>.lock", held while the process lives) and listens for later starts. A start that finds
// the lock taken waits for its holder to listen (up to 30 s) and hands over to it.
Plugin single_instance_plugin(SecondInstanceFn on_second_instance);

// The socket the instances meet at: "<identifier>.instance" in $XDG_RUNTIME_DIR, or in the user's
// private fallback runtime folder (platform::fallback_runtime_dir) when that is unset or names no
// folder that can hold the socket. A fallback path longer than a socket's address holds is reached
// through a descriptor of its folder, so it may be of any length.
std::expected<std::string, std::string> instance_socket_path(const std::string& identifier);

// The hand-over message: the argument list carried as a list, so no argument is ever split.
std::string encode_second_start(const std::vector<std::string>& args, const std::string& cwd);
struct SecondStart {
  std::vector<std::string> args;
  std::string cwd;
};
std::expected<SecondStart, std::string> decode_second_start(std::string_view text);

// ---- deep links -----------------------------------------------------------------------------

// The deep-link service's state (managed by its plug-in): the configured schemes and the
// current link.
class DeepLinks {
 public:
  explicit DeepLinks(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}
  const std::vector<std::string>& schemes() const { return schemes_; }
  // A list of URLs, or null when none was received.
  json current() const;
  // Takes `url` (normalised) as the current link when its scheme is configured.
  std::optional<std::string> accept(std::string_view url);
  // A start's argv: only the program path and one URL of a configured scheme make a link.
  std::optional<std::string> accept_args(const std::vector<std::string>& args);

 private:
  std::vector<std::string> schemes_;
  mutable std::mutex mutex_;  // guards current_
  json current_ = nullptr;
};

// The URL in its parsed, normalised form (scheme in lower case), or nullopt when it does not parse.
std::optional<std::string> normalise_url(std::string_view url);

// Reads "deep-link": {"desktop": {"schemes": [...]}} from the context; "get_current".
Plugin deep_link_plugin();

// Registers every configured scheme for the current user: a desktop entry handling
// x-scheme-handler/<scheme> under $XDG_DATA_HOME/applications, made the default handler in
// $XDG_CONFIG_HOME/mimeapps.list.
std::expected<void, std::string> register_deep_link_schemes(App& app);

// ---- autostart, opener, shell, http ---------------------------------------------------------

// An XDG autostart entry under $XDG_CONFIG_HOME/autostart that starts this program with
// `launch_args`; commands "enable" (optional "args": those of `launch_args` the entry passes,
// all when absent), "disable", "is_enabled".
Plugin autostart_plugin(std::vector<std::string> launch_args);

// "open_url" through xdg-open, for URLs within the opener's scope; "reveal_item_in_dir" with an
// absolute "path" of an existing item, shown by the file manager (org.freedesktop.FileManager1's
// ShowItems), else by opening the folder that holds it.
Plugin opener_plugin();

// "open": opens a URL that matches `open_pattern` from its start (RE2's syntax, which shares
// ECMAScript's for the classes, groups and alternatives such patterns use) with xdg-open, when
// the context's "shell" settings enable it. Links, like the opener's, are at most 8192 bytes.
Plugin shell_plugin(std::string open_pattern);

// Bounds of the HTTP client. A server that accepts and never answers, or answers without end,
// must not hold one of the runtime's tasks for ever, and a page must not make the program keep
// requests or bodies without bound.
struct HttpLimits {
  std::chrono::milliseconds connect_timeout{30'000};  // when the page gives none
  std::chrono::seconds low_speed_time{30};            // a transfer below 1 byte/s this long ends
  std::chrono::seconds total_time{300};               // a request with all its redirects
  std::size_t max_pending = 64;                       // requests not sent, and bodies not read
  std::size_t max_body_bytes = 16 * 1024 * 1024;
};

// The page's HTTP client over libcurl, within the HTTP scope: "fetch", "fetch_send",
// "fetch_read_body" (the body's bytes as one base64 text), "fetch_cancel", "fetch_cancel_body".
// Beside the URL, method, headers, data, "connectTimeout" and "maxRedirections", a request's
// clientConfig may bound what its caller can use: "maxBodyBytes" (a longer reply fails the
// request) and "timeout" (ms, the whole request with its redirects and body), each within the
// limits.
Plugin http_plugin(HttpLimits limits = {});

// How the client takes a redirect from `from` to `to` (both within the scope): within the
// origin (scheme, host and port), or to another origin, which is sent neither the request's
// credentials (Authorization, Cookie, Proxy-Authorization) nor its body. From https to plain
// http, or to an address that does not parse, it is refused with the reason.
enum class RedirectHop { same_origin, other_origin };
std::expected<RedirectHop, std::string> redirect_hop(std::string_view from, std::string_view to);

}  // namespace shell::services
