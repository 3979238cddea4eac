/*
 * Serves the page's files from a table of Brotli streams held in memory. get turns a request path
 * into a table entry and fills in type, caching rule, body and validator. A client that accepts
 * Brotli gets the stored stream; another gets the decoded bytes, which are made once per file and
 * shared between threads. etag_matches tells whether a copy the client already holds is still
 * current.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

namespace shell {

namespace {

// A file named by its content never changes under its name; any other file is checked with its
// validator before it is used again.
constexpr std::string_view kKeepForGood = "max-age=31536000, immutable";
constexpr std::string_view kAskFirst = "no-cache";

std::string_view without_weak_prefix(std::string_view tag) { return tag.starts_with("W/") ? tag.substr(2) : tag; }

}  // namespace

std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t size, std::size_t expected_size) {
  std::string out(expected_size, '\0');
  // decoded goes in as the room available and comes out as the bytes written, so a shorter stream
  // passes the call and is caught by the comparison after it.
  std::size_t decoded = expected_size;
  // One extra byte of room would be needed to notice a longer stream; the sizes come from the
  // same build as the streams, so an exact fit is the check.
  if (BrotliDecoderDecompress(size, data, &decoded, reinterpret_cast<uint8_t*>(out.data())) !=
      BROTLI_DECODER_RESULT_SUCCESS)
    return std::nullopt;
  if (decoded != expected_size) return std::nullopt;
  return out;
}

// The match is on the text after the last dot and minds case, so `.HTML`, like a name without a
// dot, is served as plain bytes.
std::string mime_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  auto ext = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "png") return "image/png";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "ico") return "image/x-icon";
  if (ext == "json") return "application/json";
  if (ext == "woff2") return "font/woff2";
  return "application/octet-stream";
}

// Walks the list tag by tag, ignoring the weak mark on both sides: `W/"a", "b"` against `"b"`
// passes over the first and matches the second. Malformed text ends the walk as no match; an empty
// etag matches nothing, not even `*`.
bool etag_matches(std::string_view if_none_match, std::string_view etag) {
  if (etag.empty()) return false;
  const auto wanted = without_weak_prefix(etag);
  auto rest = if_none_match;
  while (true) {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' || rest.front() == ',')) rest.remove_prefix(1);
    if (rest.empty()) return false;
    if (rest.front() == '*') return true;
    rest = without_weak_prefix(rest);
    if (rest.empty() || rest.front() != '"') return false;
    const auto close = rest.find('"', 1);
    if (close == std::string_view::npos) return false;
    if (rest.substr(0, close + 1) == wanted) return true;
    rest.remove_prefix(close + 1);
  }
}

// Only the pointer to files is kept, so the table has to outlive this object. script_digests may
// be null and otherwise ends with a null entry.
EmbeddedAssets::EmbeddedAssets(const EmbeddedFile* files, std::size_t count, const char* const* script_digests)
    : files_(files), count_(count), decoded_(std::make_unique<Decoded[]>(count)) {
  for (auto d = script_digests; d && *d; ++d) digests_.emplace_back(*d);
}

std::optional<std::size_t> EmbeddedAssets::find(std::string_view path) const {
  for (std::size_t i = 0; i < count_; ++i)
    if (path == files_[i].path) return i;
  return std::nullopt;
}

const std::optional<std::string>& EmbeddedAssets::decoded(std::size_t index) const {
  auto& entry = decoded_[index];
  const auto& f = files_[index];
  // A failed decode is kept too, as no value, and is not tried again. Threads asking for the same
  // file meanwhile wait for the first.
  std::call_once(entry.once, [&] { entry.bytes = brotli_decode(f.data, f.size, f.decoded_size); });
  return entry.bytes;
}

// Needs the exact table path, and decodes anew for the caller without touching the shared results.
std::optional<std::string> EmbeddedAssets::file(std::string_view path) const {
  const auto index = find(path);
  if (!index) return std::nullopt;
  const auto& f = files_[*index];
  return brotli_decode(f.data, f.size, f.decoded_size);
}

std::optional<Asset> EmbeddedAssets::get(std::string_view request, Encoding accepted) const {
  std::string path(request);
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == "/") path = "/index.html";
  // `settings/` has become `/settings` here, so the tries are `/settings`, `/settings.html`,
  // `/settings/index.html` and last `/index.html`: an unknown path gets the start page. The type
  // follows the candidate found, not the request.
  for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
    const auto index = find(candidate);
    if (!index) continue;
    const auto& f = files_[*index];
    Asset asset{.mime_type = mime_type_for(candidate),
                .cache_control = std::string(f.immutable ? kKeepForGood : kAskFirst)};
    const std::string digest = f.digest ? f.digest : "";
    if (accepted == Encoding::brotli) {
      asset.body = std::string_view(reinterpret_cast<const char*>(f.data), f.size);
      asset.encoding = Encoding::brotli;
      // A strong validator names one form of the file: the stored stream has its own.
      if (!digest.empty()) asset.etag = "\"" + digest + ".br\"";
      return asset;
    }
    const auto& bytes = decoded(*index);
    if (!bytes) return std::nullopt;
    asset.body = *bytes;
    if (!digest.empty()) asset.etag = "\"" + digest + "\"";
    return asset;
  }
  return std::nullopt;
}

std::vector<std::string> EmbeddedAssets::paths() const {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count_; ++i) out.emplace_back(files_[i].path);
  return out;
}

}  // namespace shell
