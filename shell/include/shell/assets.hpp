// The embedded front end, served from the app's own origin.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct Asset {
  std::string mime_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // security headers (CSP, ...)
};

class Assets {
 public:
  virtual ~Assets() = default;
  // The decoded asset for a request path ("/", "/index.html", "/assets/x.js"), after fallbacks.
  virtual std::optional<Asset> get(std::string_view path) const = 0;
};

// One file of the table: its path ("/index.html") and its content as one Brotli stream.
struct EmbeddedFile {
  const char* path;
  const unsigned char* data;
  std::size_t size;
  std::size_t decoded_size;
};

// The table written at build time (shell/tools/asset_pack). Each request decodes its file anew;
// nothing decoded is kept.
class EmbeddedAssets final : public Assets {
 public:
  EmbeddedAssets(const EmbeddedFile* files, std::size_t count, const char* const* script_digests);

  // The decoded file stored under exactly `path`, if any.
  std::optional<std::string> file(std::string_view path) const;
  // Request paths: a trailing "/" dropped, empty means "index.html"; then the path, the path +
  // ".html", the path + "/index.html", and at last "/index.html".
  std::optional<Asset> get(std::string_view path) const override;

  std::vector<std::string> paths() const;
  const std::vector<std::string>& script_digests() const { return digests_; }
  // Headers added to every response (the content policy when one is configured).
  void set_headers(std::vector<std::pair<std::string, std::string>> headers) { headers_ = std::move(headers); }

 private:
  const EmbeddedFile* find(std::string_view path) const;

  const EmbeddedFile* files_;
  std::size_t count_;
  std::vector<std::string> digests_;
  std::vector<std::pair<std::string, std::string>> headers_;
};

// "text/html; charset=utf-8", "text/javascript", "text/css", "image/png", ... by file ending.
std::string mime_type_for(std::string_view path);

// Decodes one Brotli stream; nullopt when it is corrupt or not `expected_size` bytes long.
std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t size, std::size_t expected_size);

}  // namespace shell
