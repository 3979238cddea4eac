#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace shell {

std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t size, std::size_t expected_size) {
  std::string out(expected_size, '\0');
  std::size_t decoded = expected_size;
  // One extra byte of room would be needed to notice a longer stream; the sizes come from the
  // same build as the streams, so an exact fit is the check.
  if (BrotliDecoderDecompress(size, data, &decoded, reinterpret_cast<uint8_t*>(out.data())) !=
      BROTLI_DECODER_RESULT_SUCCESS)
    return std::nullopt;
  if (decoded != expected_size) return std::nullopt;
  return out;
}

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

EmbeddedAssets::EmbeddedAssets(const EmbeddedFile* files, std::size_t count, const char* const* script_digests)
    : files_(files), count_(count) {
  for (auto d = script_digests; d && *d; ++d) digests_.emplace_back(*d);
}

const EmbeddedFile* EmbeddedAssets::find(std::string_view path) const {
  for (std::size_t i = 0; i < count_; ++i)
    if (path == files_[i].path) return &files_[i];
  return nullptr;
}

std::optional<std::string> EmbeddedAssets::file(std::string_view path) const {
  const auto* f = find(path);
  if (!f) return std::nullopt;
  return brotli_decode(f->data, f->size, f->decoded_size);
}

std::optional<Asset> EmbeddedAssets::get(std::string_view request) const {
  std::string path(request);
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == "/") path = "/index.html";
  for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
    const auto* f = find(candidate);
    if (!f) continue;
    auto body = brotli_decode(f->data, f->size, f->decoded_size);
    if (!body) return std::nullopt;
    return Asset{mime_type_for(candidate), std::move(*body), headers_};
  }
  return std::nullopt;
}

std::vector<std::string> EmbeddedAssets::paths() const {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count_; ++i) out.emplace_back(files_[i].path);
  return out;
}

}  // namespace shell
