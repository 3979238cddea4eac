// The embedded front end: every file decodes to the built file; the request-path fallbacks.
#include "shell/assets.hpp"

#include "built_path.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

const shell::EmbeddedAssets& vantorel_embedded_assets();

namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings as stored, which a byte comparison needs. A file that cannot be
// opened gives an empty string.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The loop proves that each built file is embedded unchanged; the count after it rules out
// embedded paths that no longer exist in the build.
TEST(EmbeddedAssets, EveryFileDecodesToTheBuiltFile) {
  const fs::path dist = vantorel::testing::built_path(VANTOREL_UI_DIST);
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // generic_string uses forward slashes on Windows too, which is how the embedded paths are
    // written.
    const auto key = "/" + fs::relative(entry.path(), dist).generic_string();
    auto decoded = vantorel_embedded_assets().file(key);
    ASSERT_TRUE(decoded) << key;
    EXPECT_EQ(*decoded, read(entry.path())) << key;
  }
  EXPECT_EQ(vantorel_embedded_assets().paths().size(), files);
  const auto& paths = vantorel_embedded_assets().paths();
  const auto scripts =
      std::count_if(paths.begin(), paths.end(), [](const std::string& p) { return p.ends_with(".js"); });
  EXPECT_EQ(vantorel_embedded_assets().script_digests().size(), static_cast<std::size_t>(scripts));
  // The digests carry the opening quote and the sha256 prefix, the form in which a content
  // security policy lists a hash.
  for (const auto& digest : vantorel_embedded_assets().script_digests()) EXPECT_EQ(digest.rfind("'sha256-", 0), 0u);
}

// The build names what it writes under /assets/ by its content; the page and the pictures keep
// their names from one build to the next.
TEST(EmbeddedAssets, ContentNamedFilesAreKeptTheOthersCheckedFirst) {
  const auto& assets = vantorel_embedded_assets();
  // Collects the tags of all files: insert reports false on a repeat, so two paths sharing a tag
  // fail.
  std::set<std::string> etags;
  for (const auto& path : assets.paths()) {
    const auto asset = assets.get(path);
    ASSERT_TRUE(asset) << path;
    // The long lifetime is 365 days in seconds. It suits names that change with their content;
    // under a fixed name a browser has to ask again, or it would keep showing the old file.
    EXPECT_EQ(asset->cache_control, path.starts_with("/assets/") ? "max-age=31536000, immutable" : "no-cache") << path;
    EXPECT_TRUE(etags.insert(asset->etag).second) << path << ": " << asset->etag;
    const auto stored = assets.get(path, shell::Encoding::brotli);
    EXPECT_EQ(stored->encoding, shell::Encoding::brotli) << path;
    // The compressed and plain forms need different tags, or a cache could take one for the other.
    EXPECT_NE(stored->etag, asset->etag) << path;
    EXPECT_EQ(shell::brotli_decode(reinterpret_cast<const unsigned char*>(stored->body.data()), stored->body.size(),
                                   asset->body.size()),
              std::string(asset->body))
        << path;
  }
}

// A path that matches no file, such as /sessions/42, gets the page with its HTML type, while a
// trailing slash after a real file name is ignored.
TEST(EmbeddedAssets, PathFallbacks) {
  const auto& assets = vantorel_embedded_assets();
  const std::string page = *assets.file("/index.html");
  struct Case {
    const char* request;
    const char* served;  // the stored file it must give
    const char* mime;
  };
  const std::vector<Case> cases = {
      {"/", "/index.html", "text/html; charset=utf-8"},
      {"", "/index.html", "text/html; charset=utf-8"},
      {"/index", "/index.html", "text/html; charset=utf-8"},
      {"/sessions/42", "/index.html", "text/html; charset=utf-8"},
      {"/logo-dark.png", "/logo-dark.png", "image/png"},
      {"/logo-dark.png/", "/logo-dark.png", "image/png"},
      {"/favicon.png", "/favicon.png", "image/png"},
  };
  for (const auto& c : cases) {
    auto asset = assets.get(c.request);
    ASSERT_TRUE(asset) << c.request;
    EXPECT_EQ(asset->body, *assets.file(c.served)) << c.request;
    EXPECT_EQ(asset->mime_type, c.mime) << c.request;
  }
  // The rows above compare the store with itself; this title ties the page to real content.
  EXPECT_NE(page.find("<title>Vantorel - Transform USB Devices</title>"), std::string::npos);
  for (const auto& path : assets.paths()) {
    if (path.ends_with(".js")) {
      EXPECT_EQ(assets.get(path)->mime_type, "text/javascript; charset=utf-8");
    }
  }
}

// Bytes that are not a brotli stream must yield no value, not an empty or partial body.
TEST(EmbeddedAssets, CorruptStreamIsNotServed) {
  const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(shell::brotli_decode(junk, sizeof junk, 10));
}

}  // namespace
