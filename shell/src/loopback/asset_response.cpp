#include "loopback/asset_response.hpp"

#include "loopback/url.hpp"
#include "shell/assets.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cstdint>
#include <optional>

namespace shell::loopback {
namespace {

// The browser has no user scripts of its own: the configuration's scripts go into the page as
// inline scripts at the start of its head, so they run before any script of the page (module
// scripts wait for the document anyway). "</" is written "<\/" so no text ends the element.
std::string with_init_scripts(std::string html, const std::vector<std::string>& scripts) {
  if (scripts.empty()) return html;
  std::string tags;
  for (const auto& script : scripts) {
    std::string text;
    for (std::size_t i = 0; i < script.size(); ++i) {
      text += script[i];
      if (script[i] == '<' && i + 1 < script.size() && script[i + 1] == '/') text += '\\';
    }
    tags += "<script>" + text + "</script>";
  }
  std::string lower(html);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto head = lower.find("<head");
  auto at = head == std::string::npos ? std::string::npos : lower.find('>', head);
  html.insert(at == std::string::npos ? 0 : at + 1, tags);
  return html;
}

// Whether an Accept-Encoding header takes Brotli: "br" (else "*") listed with a weight above 0.
bool accepts_brotli(beast::string_view header) {
  std::optional<bool> br, any;
  for (const auto& [coding, params] : http::ext_list(header)) {
    bool weighted = true;
    for (const auto& [name, value] : params) {
      if (!beast::iequals(name, "q")) continue;
      // "0", "0.", "0.0" to "0.000": the coding is refused.
      auto v = std::string_view(value.data(), value.size());
      weighted = !(v.starts_with('0') && v.find_first_not_of("0.") == std::string_view::npos);
    }
    if (beast::iequals(coding, "br")) br = weighted;
    if (coding == beast::string_view("*")) any = weighted;
  }
  return br.value_or(any.value_or(false));
}

}  // namespace

std::string scripts_tag(const std::vector<std::string>& scripts) {
  std::uint64_t hash = 0xcbf29ce484222325;  // FNV-1a
  for (const auto& script : scripts)
    for (unsigned char c : script + '\0') hash = (hash ^ c) * 0x100000001b3;
  return fmt::format("{:016x}", hash);
}

SharedResponse asset_response(const Request& req, const Context& context, const std::string& page_scripts_tag) {
  const auto& assets = context.assets;
  std::string_view target(req.target().data(), req.target().size());
  auto decoded = percent_decode(target_path(target));
  const auto& scripts = context.init_scripts;
  const auto accepted = accepts_brotli(req[http::field::accept_encoding]) ? Encoding::brotli : Encoding::identity;
  std::optional<Asset> asset;
  if (assets && decoded) asset = assets->get(*decoded, accepted);
  // The page takes the configuration's scripts, so it goes out decoded and its validator names
  // the scripts too.
  const bool page = asset && asset->mime_type.starts_with("text/html") && !scripts.empty();
  if (page && asset->encoding != Encoding::identity) asset = assets->get(*decoded);
  if (!asset) return shared(text_response(req, http::status::not_found, json("not found")));
  if (page && asset->etag.size() > 2) asset->etag.insert(asset->etag.size() - 1, "-" + page_scripts_tag);

  SharedResponse res{http::status::ok, req.version()};
  res.keep_alive(req.keep_alive());
  // What a cached copy must match besides the path: the form depends on the request's codings.
  res.set(http::field::vary, "Accept-Encoding");
  if (!asset->etag.empty()) res.set(http::field::etag, asset->etag);
  if (!asset->cache_control.empty()) res.set(http::field::cache_control, asset->cache_control);
  for (const auto& [name, value] : asset->headers) res.set(name, value);
  const auto if_none_match = req[http::field::if_none_match];
  if (etag_matches(std::string_view(if_none_match.data(), if_none_match.size()), asset->etag)) {
    // No length: a 304 carries no body, and the one it stands for is not counted here.
    res.result(http::status::not_modified);
    return res;
  }
  res.set(http::field::content_type, asset->mime_type);
  if (asset->encoding == Encoding::brotli) res.set(http::field::content_encoding, "br");
  SharedBody::value_type body{nullptr, asset->body};
  if (page) {
    body.owner = std::make_shared<const std::string>(with_init_scripts(std::string(asset->body), scripts));
    body.bytes = *body.owner;
  }
  if (req.method() == http::verb::head) {
    res.content_length(body.bytes.size());
  } else {
    res.body() = std::move(body);
    res.prepare_payload();
  }
  return res;
}

}  // namespace shell::loopback
