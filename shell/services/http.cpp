// The page's HTTP client over libcurl. "fetch" checks the URL against the HTTP scope and keeps
// the request; "fetch_send" carries it out (each redirect hop is checked against the scope
// too, and what a hop to another origin may carry) and keeps the body for "fetch_read_body",
// which hands it over once, as a base64 text;
// the two cancels drop a request or a body.
#include "shell/services/services.hpp"
#include "shell/try.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

namespace shell::services {

namespace {

constexpr log::Target kHttpLog{"shell::http"};
constexpr long kMaxRedirectsDefault = 20;

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  long connect_timeout_ms = 0;
  long max_redirects = kMaxRedirectsDefault;
  // The caller's bounds, within the plug-in's: what it can use of a reply, and how long the whole
  // request (its redirects and its body included) may take.
  std::size_t max_body_bytes = 0;
  std::chrono::milliseconds total_time{0};
  std::atomic<bool> cancelled{false};
};

struct Response {
  long status = 0;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::size_t max_body_bytes = 0;
  bool too_large = false;  // the body went past max_body_bytes and the transfer was ended
};

// Requests and bodies by id. The mutex guards the maps; a request in flight is read by its
// own task only.
struct Fetches {
  std::mutex mutex;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::shared_ptr<Request>> requests;
  std::map<std::uint64_t, std::string> bodies;
};

std::string refusal(const std::string& url) { return "url not allowed on the configured scope: " + url; }

bool in_scope(const App& app, const std::string& command, const std::string& url) {
  const auto& acl = app.context().acl;
  return !acl || acl->url_allowed("http", command, url);
}

// A non-negative integer under `key`, at most `most`; `most` when absent.
std::expected<std::int64_t, std::string> read_bound(const json& config, const char* key, std::int64_t most) {
  auto it = config.find(key);
  if (it == config.end() || it->is_null()) return most;
  if (!it->is_number_integer() || it->get<std::int64_t>() < 0)
    return std::unexpected("clientConfig." + std::string(key) + " must be a whole number from 0");
  return std::min(it->get<std::int64_t>(), most);
}

std::expected<std::shared_ptr<Request>, std::string> read_request(const json& config, const HttpLimits& limits) {
  if (!config.is_object()) return std::unexpected(std::string("clientConfig must be an object"));
  auto req = std::make_shared<Request>();
  auto max_body = VANTOREL_TRY(read_bound(config, "maxBodyBytes", static_cast<std::int64_t>(limits.max_body_bytes)));
  req->max_body_bytes = static_cast<std::size_t>(max_body);
  const auto most_ms = std::chrono::duration_cast<std::chrono::milliseconds>(limits.total_time).count();
  auto timeout = VANTOREL_TRY(read_bound(config, "timeout", most_ms));
  req->total_time = std::chrono::milliseconds(timeout);
  auto url = config.find("url");
  if (url == config.end() || !url->is_string()) return std::unexpected(std::string("clientConfig.url must be a text"));
  req->url = url->get<std::string>();
  if (auto m = config.find("method"); m != config.end() && !m->is_null()) {
    if (!m->is_string() || m->get<std::string>().empty())
      return std::unexpected(std::string("clientConfig.method must be a text"));
    req->method = m->get<std::string>();
    for (char& c : req->method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char c : req->method)
      if (c < 'A' || c > 'Z') return std::unexpected("invalid method " + req->method);
  }
  if (auto h = config.find("headers"); h != config.end() && !h->is_null()) {
    if (!h->is_array()) return std::unexpected(std::string("clientConfig.headers must be a list of [name, value]"));
    for (const auto& pair : *h) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        return std::unexpected(std::string("clientConfig.headers must be a list of [name, value]"));
      const auto name = pair[0].get<std::string>(), value = pair[1].get<std::string>();
      // A line break would start another header or the body.
      if (name.empty() || name.find_first_of(":\r\n") != std::string::npos ||
          value.find_first_of("\r\n") != std::string::npos)
        return std::unexpected("invalid header " + name);
      req->headers.emplace_back(name, value);
    }
  }
  if (auto d = config.find("data"); d != config.end() && !d->is_null()) {
    if (d->is_string()) {
      req->body = d->get<std::string>();
    } else if (d->is_array()) {
      for (const auto& b : *d) {
        if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
          return std::unexpected(std::string("clientConfig.data must be bytes"));
        req->body.push_back(static_cast<char>(b.get<std::int64_t>()));
      }
    } else {
      return std::unexpected(std::string("clientConfig.data must be bytes or a text"));
    }
  }
  if (auto t = config.find("connectTimeout");
      t != config.end() && t->is_number_integer() && t->get<std::int64_t>() >= 0)
    req->connect_timeout_ms = static_cast<long>(std::min<std::int64_t>(t->get<std::int64_t>(), 3'600'000));
  if (auto r = config.find("maxRedirections");
      r != config.end() && r->is_number_integer() && r->get<std::int64_t>() >= 0)
    req->max_redirects = static_cast<long>(std::min<std::int64_t>(r->get<std::int64_t>(), 100));
  return req;
}

std::expected<std::uint64_t, json> read_rid(const Invocation& inv) { return arg<std::uint64_t>(inv, "rid"); }

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* response = static_cast<Response*>(user);
  const std::size_t n = size * count;
  if (response->body.size() + n > response->max_body_bytes) {
    response->too_large = true;
    return 0;
  }
  response->body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* response = static_cast<Response*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // A new status line (after a 100 Continue) starts a new header block.
  if (line.starts_with("HTTP/")) response->headers.clear();
  if (auto colon = line.find(':'); colon != std::string_view::npos) {
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    response->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Request*>(user)->cancelled.load() ? 1 : 0;
}

using Clock = std::chrono::steady_clock;

std::string timed_out(const Request& req) {
  return fmt::format("request timed out after {} ms", req.total_time.count());
}

// One hop, no redirect followed; `next` gets the redirect's target when there is one. The hop
// ends by `deadline`, the end of the whole request, and sends `hop_headers`.
std::expected<Response, std::string> perform(Request& req, const HttpLimits& limits, Clock::time_point deadline,
                                             const std::string& url, const std::string& method, bool with_body,
                                             const Headers& hop_headers, std::string* next) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return std::unexpected(timed_out(req));
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("cannot start a request"));
  Response response;
  response.max_body_bytes = req.max_body_bytes;
  char error[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : hop_headers)
    headers = curl_slist_append(headers, (value.empty() ? name + ";" : name + ": " + value).c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, &curl_slist_free_all);
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &response);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &response);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &req);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  const long connect_ms =
      req.connect_timeout_ms > 0 ? req.connect_timeout_ms : static_cast<long>(limits.connect_timeout.count());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
  // A server that accepts and then sends nothing (or next to nothing) ends the transfer.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  // A body announced larger than the bound is refused before it is read.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.max_body_bytes));
  if (method == "HEAD")
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  else if (method != "GET")
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (with_body && method != "GET" && method != "HEAD") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }
  const CURLcode code = curl_easy_perform(h);
  if (code == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(std::string("Request cancelled"));
  if (response.too_large || code == CURLE_FILESIZE_EXCEEDED)
    return std::unexpected(fmt::format("response body larger than {} bytes", req.max_body_bytes));
  // The whole request's time ran out (curl rounds its own end to the millisecond), not a hop's
  // connect or a stalled transfer.
  if (code == CURLE_OPERATION_TIMEDOUT && deadline - Clock::now() < std::chrono::milliseconds(100))
    return std::unexpected(timed_out(req));
  if (code != CURLE_OK) return std::unexpected(std::string(*error ? error : curl_easy_strerror(code)));
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  response.url = url;
  char* redirect = nullptr;
  if (next && curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect) *next = redirect;
  return response;
}

// An URL's origin: scheme, host and port, the scheme's default port where none is written.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  Origin origin;
  for (auto [part, out, flags] :
       {std::tuple{CURLUPART_SCHEME, &origin.scheme, 0u}, std::tuple{CURLUPART_HOST, &origin.host, 0u},
        std::tuple{CURLUPART_PORT, &origin.port, static_cast<unsigned>(CURLU_DEFAULT_PORT)}}) {
    char* text = nullptr;
    if (curl_url_get(handle.get(), part, &text, flags) != CURLUE_OK || !text) return std::nullopt;
    *out = text;
    curl_free(text);
  }
  for (auto* text : {&origin.scheme, &origin.host})
    std::transform(text->begin(), text->end(), text->begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return origin;
}

}  // namespace

std::expected<RedirectHop, std::string> redirect_hop(std::string_view from, std::string_view to) {
  const auto source = origin_of(from), target = origin_of(to);
  if (!source || !target)
    return std::unexpected("redirect to an address that does not parse refused: " + std::string(to));
  // What was asked for in private is never handed on in the clear.
  if (source->scheme == "https" && target->scheme != "https")
    return std::unexpected("redirect from https to http refused: " + std::string(to));
  return *source == *target ? RedirectHop::same_origin : RedirectHop::other_origin;
}

namespace {

// The credentials of a request, which its own origin alone may see: a hop to another origin
// (another user's listener on an allowed local port, say) goes without them.
bool is_credential(std::string_view name) {
  for (std::string_view credential : {"authorization", "cookie", "proxy-authorization"}) {
    if (name.size() != credential.size()) continue;
    if (std::equal(name.begin(), name.end(), credential.begin(),
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
      return true;
  }
  return false;
}

// Follows redirects by hand, so that each hop's URL is checked against the scope, and a hop to
// another origin carries neither the request's credentials nor its body.
std::expected<Response, std::string> send(const App& app, Request& req, const HttpLimits& limits) {
  std::string url = req.url, method = req.method;
  Headers headers = req.headers;
  bool with_body = true;
  const auto deadline = Clock::now() + req.total_time;
  for (long hop = 0;; ++hop) {
    std::string next;
    auto response = perform(req, limits, deadline, url, method, with_body, headers, &next);
    VANTOREL_TRY(response);
    const bool redirect = response->status >= 300 && response->status < 400 && !next.empty();
    if (!redirect || req.max_redirects == 0) return response;
    if (hop >= req.max_redirects) return std::unexpected(fmt::format("too many redirects ({})", req.max_redirects));
    if (!in_scope(app, "fetch_send", next)) return std::unexpected(refusal(next));
    auto kind = VANTOREL_TRY(redirect_hop(url, next));
    // 303, and 301/302 after a POST, turn into a GET without a body, as browsers do.
    if (response->status == 303 || ((response->status == 301 || response->status == 302) && method == "POST")) {
      if (method != "HEAD") method = "GET";
      with_body = false;
    }
    if (kind == RedirectHop::other_origin) {
      // A 307 or 308 would send the body again: it is the request's own (a one-time code), and
      // another origin gets none of it.
      if (with_body && method != "GET" && method != "HEAD" && !req.body.empty())
        return std::unexpected("redirect to another origin with the request's body refused: " + next);
      std::erase_if(headers, [](const auto& header) { return is_credential(header.first); });
    }
    url = next;
  }
}

std::string status_text(long status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "";
  }
}

}  // namespace

Plugin http_plugin(HttpLimits limits) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  auto fetches = std::make_shared<Fetches>();
  CommandTable table;
  table.add("fetch", [fetches, limits](Invocation& inv) -> Reply {
    auto config = VANTOREL_TRY(arg<json>(inv, "clientConfig"));
    auto req = read_request(config, limits);
    if (!req) return std::unexpected(json(req.error()));
    if (!in_scope(*inv.app, "fetch", (*req)->url)) return std::unexpected(json(refusal((*req)->url)));
    std::lock_guard lock(fetches->mutex);
    if (fetches->requests.size() >= limits.max_pending)
      return std::unexpected(json(fmt::format("too many requests waiting to be sent ({})", limits.max_pending)));
    const auto rid = fetches->next_id++;
    fetches->requests[rid] = *req;
    return json(rid);
  });
  table.add("fetch_send", [fetches, limits](Invocation& inv) -> Reply {
    auto rid = VANTOREL_TRY(read_rid(inv));
    std::shared_ptr<Request> req;
    {
      std::lock_guard lock(fetches->mutex);
      auto it = fetches->requests.find(rid);
      if (it == fetches->requests.end()) return std::unexpected(json("invalid request id"));
      req = it->second;
      // Its body would be one more kept; refused before anything is sent.
      if (fetches->bodies.size() >= limits.max_pending) {
        fetches->requests.erase(it);
        return std::unexpected(json(fmt::format("too many response bodies not read ({})", limits.max_pending)));
      }
    }
    auto response = send(*inv.app, *req, limits);
    std::lock_guard lock(fetches->mutex);
    fetches->requests.erase(rid);
    if (!response) return std::unexpected(json(response.error()));
    if (fetches->bodies.size() >= limits.max_pending)
      return std::unexpected(json(fmt::format("too many response bodies not read ({})", limits.max_pending)));
    json headers = json::array();
    for (const auto& [name, value] : response->headers) headers.push_back(json::array({name, value}));
    const auto body_rid = fetches->next_id++;
    fetches->bodies[body_rid] = std::move(response->body);
    kHttpLog.debug("{} {} -> {}", req->method, req->url, response->status);
    return json{{"status", response->status},
                {"statusText", status_text(response->status)},
                {"headers", std::move(headers)},
                {"url", response->url},
                {"rid", body_rid}};
  });
  table.add("fetch_read_body", [fetches](Invocation& inv) -> Reply {
    auto rid = VANTOREL_TRY(read_rid(inv));
    std::string body;
    {
      std::lock_guard lock(fetches->mutex);
      auto it = fetches->bodies.find(rid);
      if (it == fetches->bodies.end()) return std::unexpected(json("invalid response id"));
      body = std::move(it->second);
      fetches->bodies.erase(it);
    }
    // One text, a third larger than the body; a list of numbers cost some thirty times it.
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(body.data()), body.size());
    body = std::string();
    json text(encoded);
    g_free(encoded);
    return text;
  });
  table.add("fetch_cancel", [fetches](Invocation& inv) -> Reply {
    auto rid = VANTOREL_TRY(read_rid(inv));
    std::lock_guard lock(fetches->mutex);
    // A request in flight ends at its next progress call; one not yet sent is dropped.
    if (auto it = fetches->requests.find(rid); it != fetches->requests.end()) {
      it->second->cancelled = true;
      fetches->requests.erase(it);
    }
    return json(nullptr);
  });
  table.add("fetch_cancel_body", [fetches](Invocation& inv) -> Reply {
    auto rid = VANTOREL_TRY(read_rid(inv));
    std::lock_guard lock(fetches->mutex);
    fetches->bodies.erase(rid);
    return json(nullptr);
  });
  return Plugin("http").commands(std::move(table));
}

}  // namespace shell::services
