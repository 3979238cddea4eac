// The embedded front end, served from the app's own origin.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// How a file's bytes travel: as the file itself, or as the Brotli stream the table stores (for a
// client that said it accepts br).
enum class Encoding { identity, brotli };

struct Asset {
  std::string mime_type;
  // The file's bytes in `encoding`. They belong to the table and live as long as it does.
  std::string_view body;
  Encoding encoding = Encoding::identity;
  // The strong validator of these bytes, quoted ("\"...\""); empty when the file has none.
  std::string etag;
  // How long a client may keep the file without asking again; empty: the client decides.
  std::string cache_control;
  std::vector<std::pair<std::string, std::string>> headers;  // security headers (CSP, ...)
};

class Assets {
 public:
  virtual ~Assets() = default;
  // The asset for a request path ("/", "/index.html", "/assets/x.js"), after fallbacks; in
  // `accepted` when the file is stored that way, else decoded.
  virtual std::optional<Asset> get(std::string_view path, Encoding accepted = Encoding::identity) const = 0;
};

// One file of the table: its path ("/index.html") and its content as one Brotli stream.
struct EmbeddedFile {
  const char* path;
  const unsigned char* data;
  std::size_t size;
  std::size_t decoded_size;
  const char* digest;  // of the decoded file, in hex: the file's validator
  bool immutable;      // named by its content, so a client may keep it for good
};

// The table written at build time (shell/tools/asset_pack). A file is decoded the first time a
// client needs it decoded and kept from then on; a client that accepts Brotli gets the stored
// stream as it is.
class EmbeddedAssets final : public Assets {
 public:
  EmbeddedAssets(const EmbeddedFile* files, std::size_t count, const char* const* script_digests);

  // The decoded file stored under exactly `path`, if any.
  std::optional<std::string> file(std::string_view path) const;
  // Request paths: a trailing "/" dropped, empty means "index.html"; then the path, the path +
  // ".html", the path + "/index.html", and at last "/index.html".
  std::optional<Asset> get(std::string_view path, Encoding accepted = Encoding::identity) const override;

  std::vector<std::string> paths() const;
  const std::vector<std::string>& script_digests() const { return digests_; }

 private:
  // A file's decoded bytes, decoded once by the first request that needs them; nullopt when the
  // stored stream is corrupt.
  struct Decoded {
    std::once_flag once;
    std::optional<std::string> bytes;
  };

  std::optional<std::size_t> find(std::string_view path) const;
  const std::optional<std::string>& decoded(std::size_t index) const;

  const EmbeddedFile* files_;
  std::size_t count_;
  std::unique_ptr<Decoded[]> decoded_;
  std::vector<std::string> digests_;
};

// "text/html; charset=utf-8", "text/javascript", "text/css", "image/png", ... by file ending.
std::string mime_type_for(std::string_view path);

// Decodes one Brotli stream; nullopt when it is corrupt or not `expected_size` bytes long.
std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t size, std::size_t expected_size);

// Whether an If-None-Match header names `etag` ("*" names every one). The comparison is the weak
// one that the header asks for: a "W/" prefix does not count.
bool etag_matches(std::string_view if_none_match, std::string_view etag);

}  // namespace shell
