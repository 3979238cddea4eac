// The embedded files as the loopback host serves them: the stored Brotli stream to a client that
// accepts it, the decoded file (decoded once) to the others, with validators and keeping rules.
#include "gtk/scheme_answer.hpp"
#include "loopback_client.hpp"
#include "shell/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

using shell::testing::HttpClient;
using shell::testing::RunningApp;
namespace http = boost::beast::http;

// Compresses `data` into one Brotli stream. `size` goes in as the buffer's capacity and comes back
// as the bytes written, so the string is cut to it afterwards; otherwise the padding zeros would
// count as part of the stream.
std::string packed(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 64, '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                        reinterpret_cast<const uint8_t*>(data.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

const std::string kPage =
    "<!doctype html><html><head><script type=\"module\" src=\"/assets/app-1a2b.js\"></script>"
    "</head><body></body></html>";
// 4016 bytes, nearly all one repeated letter, so the packed stream is far shorter and its length
// cannot pass for the decoded one.
const std::string kScript = "console.log('" + std::string(4000, 'x') + "');";
const std::string kLogo = "\x89PNG not really a picture";

// A table as asset_pack writes it: a page, a content-named script and a picture.
struct Table {
  // The hex string is what the tests look for in the ETag, and the last flag is true for the file
  // they expect to be immutable. The entries point into `streams`, so a copied Table would still
  // refer to the bytes of its source.
  Table()
      : streams{packed(kPage), packed(kScript), packed(kLogo)},
        files{{
            {"/index.html", bytes(0), streams[0].size(), kPage.size(), "00112233445566778899aabbccddeeff", false},
            {"/assets/app-1a2b.js", bytes(1), streams[1].size(), kScript.size(), "ffeeddccbbaa99887766554433221100",
             true},
            {"/logo.png", bytes(2), streams[2].size(), kLogo.size(), "0123456789abcdef0123456789abcdef", false},
        }},
        assets(std::make_shared<shell::EmbeddedAssets>(files.data(), files.size(), nullptr)) {}

  const unsigned char* bytes(int i) const { return reinterpret_cast<const unsigned char*>(streams[i].data()); }

  // Members are initialised in the order of declaration: `files` takes pointers and sizes from
  // `streams`, and `assets` is built on `files`, so this order must stay.
  std::array<std::string, 3> streams;
  std::array<shell::EmbeddedFile, 3> files;
  std::shared_ptr<shell::EmbeddedAssets> assets;
};

// Runs an app of its own for each test, over the table above. The default argument lets TEST_F
// build the fixture without arguments, while a derived fixture can pass other scripts.
class AssetServing : public ::testing::Test {
 protected:
  explicit AssetServing(std::vector<std::string> scripts = {"window.a = 1;"}) {
    shell::Context context;
    context.assets = table.assets;
    context.init_scripts = std::move(scripts);
    running = std::make_unique<RunningApp>(builder, std::move(context));
  }

  shell::testing::HttpResult get(const std::string& path, std::vector<std::pair<std::string, std::string>> headers = {},
                                 http::verb verb = http::verb::get) {
    return HttpClient(running->port).request(verb, path, "", std::move(headers));
  }

  // Declared before `running`, so the app is destroyed first, while the bytes its assets point
  // into still exist.
  Table table;
  shell::Builder builder;
  std::unique_ptr<RunningApp> running;
};

// A zero weight refuses a coding, also when written 0.000, and a `br` entry outranks `*`: `*,
// br;q=0` gets the decoded file. Names match without regard to case but as whole tokens, so
// `BR;q=0.5` gets the stream and `bro, xbr` does not.
TEST_F(AssetServing, TheStoredStreamGoesToClientsThatAcceptBrotli) {
  struct Case {
    const char* accept_encoding;  // nullptr: no header
    bool brotli;
  } cases[] = {
      {"gzip, deflate, br, zstd", true},
      {"br", true},
      {"BR;q=0.5", true},
      {"*", true},
      {"gzip;q=1, *;q=0.1", true},
      {nullptr, false},
      {"", false},
      {"gzip, deflate", false},
      {"br;q=0", false},
      {"br;q=0.000", false},
      {"*;q=0", false},
      {"*, br;q=0", false},
      {"identity", false},
      {"bro, xbr", false},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (c.accept_encoding) headers.emplace_back("Accept-Encoding", c.accept_encoding);
    const auto res = get("/assets/app-1a2b.js", headers);
    const std::string what = c.accept_encoding ? c.accept_encoding : "no Accept-Encoding";
    ASSERT_EQ(res.status, 200) << what;
    EXPECT_EQ(res.header(http::field::content_type), "text/javascript; charset=utf-8") << what;
    // Expected for both forms, since a shared cache that stored one must not hand it to a client
    // that asked differently.
    EXPECT_EQ(res.header(http::field::vary), "Accept-Encoding") << what;
    EXPECT_EQ(res.header(http::field::cache_control), "max-age=31536000, immutable") << what;
    if (c.brotli) {
      EXPECT_EQ(res.header(http::field::content_encoding), "br") << what;
      EXPECT_EQ(res.body, table.streams[1]) << what << ": the stored bytes as they are";
      // The stream's tag has `.br` inside the quotes, so the two forms of the file do not share a
      // validator.
      EXPECT_EQ(res.header(http::field::etag), "\"ffeeddccbbaa99887766554433221100.br\"") << what;
    } else {
      EXPECT_EQ(res.header(http::field::content_encoding), "") << what;
      EXPECT_EQ(res.body, kScript) << what;
      EXPECT_EQ(res.header(http::field::etag), "\"ffeeddccbbaa99887766554433221100\"") << what;
    }
  }
}

// A `W/` prefix does not prevent a match, a list matches through one of its entries, and `*`
// matches whatever the tag. The tag has to be that of the form this client would get: with Brotli
// accepted, the plain tag does not match and the answer is a full 200.
TEST_F(AssetServing, AValidatorThatMatchesIsAnsweredWithoutTheFile) {
  const std::string br = "\"ffeeddccbbaa99887766554433221100.br\"";
  const std::string plain = "\"ffeeddccbbaa99887766554433221100\"";
  struct Case {
    std::string if_none_match;
    bool brotli;
    int status;
  } cases[] = {
      {br, true, 304},
      {plain, false, 304},
      {"W/" + plain, false, 304},
      {"\"other\", " + br, true, 304},
      {"*", false, 304},
      {plain, true, 200},  // the decoded file's validator does not name the stream
      {"\"other\"", false, 200},
      {"ffeeddccbbaa99887766554433221100", false, 200},  // not a quoted tag
      {"\"ffeeddccbbaa99887766554433221100", false, 200},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers = {{"If-None-Match", c.if_none_match}};
    if (c.brotli) headers.emplace_back("Accept-Encoding", "br");
    const auto res = get("/assets/app-1a2b.js", headers);
    EXPECT_EQ(res.status, c.status) << c.if_none_match;
    if (c.status == 304) {
      EXPECT_EQ(res.body, "") << c.if_none_match;
      // The 304 names the tag of the chosen form even when the request named none: `*` is answered
      // with the plain tag.
      EXPECT_EQ(res.header(http::field::etag), c.brotli ? br : plain) << c.if_none_match;
      EXPECT_EQ(res.header(http::field::cache_control), "max-age=31536000, immutable") << c.if_none_match;
    } else {
      EXPECT_EQ(res.body.empty(), false) << c.if_none_match;
    }
  }
}

// The page's tag is the file's hash, a hyphen and a suffix, as the body depends on the scripts put
// into it as well as on the file.
TEST_F(AssetServing, ThePageIsAskedForEveryTimeAndNamesTheConfigurationScripts) {
  // Any path that names no file is the page, a stale script's name included: it is never kept.
  for (const char* path : {"/", "/index.html", "/sessions/42", "/assets/app-0000.js"}) {
    const auto res = get(path, {{"Accept-Encoding", "br"}});
    ASSERT_EQ(res.status, 200) << path;
    EXPECT_EQ(res.header(http::field::content_type), "text/html; charset=utf-8") << path;
    EXPECT_EQ(res.header(http::field::content_encoding), "")
        << path << ": the page takes the scripts, so it goes decoded";
    EXPECT_NE(res.body.find("<script>window.a = 1;</script>"), std::string::npos) << path;
    EXPECT_EQ(res.header(http::field::cache_control), "no-cache") << path;
    const auto etag = res.header(http::field::etag);
    EXPECT_TRUE(etag.starts_with("\"00112233445566778899aabbccddeeff-")) << path << ": " << etag;
    // Sent without Accept-Encoding, unlike the request before; the tag still matches because the
    // page goes decoded to both.
    EXPECT_EQ(get(path, {{"If-None-Match", etag}}).status, 304) << path;
  }
  EXPECT_EQ(get("/logo.png").header(http::field::cache_control), "no-cache");
}

// The same files with one other script, so a difference in the page or its tag comes from the
// script alone.
class OtherScripts : public AssetServing {
 protected:
  OtherScripts() : AssetServing({"window.a = 2;"}) {}
};

TEST_F(OtherScripts, OtherConfigurationScriptsMakeAnotherPage) {
  const auto page = get("/");
  EXPECT_NE(page.body.find("window.a = 2;"), std::string::npos);
  // The validator a client keeps from a run whose scripts were "window.a = 1;".
  Table table;
  shell::Builder builder;
  shell::Context context;
  context.assets = table.assets;
  context.init_scripts = {"window.a = 1;"};
  // Runs beside the fixture's app, on a table and builder that hide the members of the same name.
  // Both pages come from the same file hash, so unequal tags must come from the scripts.
  RunningApp before(builder, std::move(context));
  const auto kept = HttpClient(before.port).request(http::verb::get, "/", "", {}).header(http::field::etag);
  EXPECT_NE(kept, page.header(http::field::etag));
  // `get` asks the fixture's app, where the tag kept from the other run is stale.
  EXPECT_EQ(get("/", {{"If-None-Match", kept}}).status, 200);
}

TEST_F(AssetServing, HeadAnnouncesTheFileWithoutIt) {
  const auto res = get("/assets/app-1a2b.js", {{"Accept-Encoding", "br"}}, http::verb::head);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "");
  // The length is that of the stream a GET would send, though the body is empty.
  EXPECT_EQ(res.header(http::field::content_length), std::to_string(table.streams[1].size()));
  EXPECT_EQ(res.header(http::field::content_encoding), "br");
}

// The window's URI scheme: WebKit asks it for no coding, so a file goes decoded, or as a 304 when
// the page's copy is current; its validators go with both.
TEST(SchemeAnswer, TheWindowGetsTheDecodedFileOrNoneWhenItsCopyIsCurrent) {
  Table table;
  const std::string etag = "\"ffeeddccbbaa99887766554433221100\"";
  const std::vector<std::pair<std::string, std::string>> validators = {
      {"ETag", etag}, {"Cache-Control", "max-age=31536000, immutable"}};
  struct Case {
    const char* if_none_match;
    bool not_modified;
  } cases[] = {{nullptr, false}, {"\"other\"", false}, {etag.c_str(), true}, {"*", true}};
  for (const auto& c : cases) {
    const auto what = c.if_none_match ? c.if_none_match : "no If-None-Match";
    auto answer = shell::gtk::scheme_answer(table.assets.get(), "/assets/app-1a2b.js", c.if_none_match);
    ASSERT_TRUE(answer) << what;
    EXPECT_EQ(answer->not_modified, c.not_modified) << what;
    EXPECT_EQ(answer->body, c.not_modified ? "" : kScript) << what;
    EXPECT_EQ(answer->mime_type, "text/javascript; charset=utf-8") << what;
    EXPECT_EQ(answer->headers, validators) << what;
  }
  EXPECT_FALSE(shell::gtk::scheme_answer(nullptr, "/index.html", nullptr)) << "no table, nothing served";
}

// Eight threads ask at once; equal body addresses show that they got one buffer, as equal text
// alone would not.
TEST(EmbeddedAssetsDecoding, AFileIsDecodedOnceForEveryThread) {
  Table table;
  std::vector<std::thread> threads;
  std::array<const char*, 8> seen{};
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = table.assets->get("/assets/app-1a2b.js")->body.data(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<const char*>(seen.begin(), seen.end()).size(), 1u) << "one decoded copy, shared";
  EXPECT_EQ(table.assets->get("/assets/app-1a2b.js")->body, kScript);
  // The stored stream is handed out where it lies.
  EXPECT_EQ(static_cast<const void*>(table.assets->get("/logo.png", shell::Encoding::brotli)->body.data()),
            static_cast<const void*>(table.streams[2].data()));
}

// Four bytes that are no Brotli stream, under an entry that claims ten decoded bytes. `/` leads to
// `/index.html`, so both calls reach it.
TEST(EmbeddedAssetsDecoding, ACorruptStreamIsNotServedDecoded) {
  const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff};
  const shell::EmbeddedFile files[] = {{"/index.html", junk, sizeof junk, 10, "00", false}};
  shell::EmbeddedAssets assets(files, 1, nullptr);
  EXPECT_FALSE(assets.get("/"));
  // Asked again because a file is decoded once: a failed first attempt must not leave a result
  // that the second call hands out.
  EXPECT_FALSE(assets.get("/"));
}

}  // namespace
