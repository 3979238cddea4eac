#include "platform/registry.hpp"
#include "platform/process.hpp"
#include "platform/utf16.hpp"
#include "platform_fixture.hpp"

#include "fifo_guard.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace platform::registry {
namespace {

namespace fs = std::filesystem;

// Names the same key as the folder HKLM/SOFTWARE/Vendor/Product that the tests create, spelled
// with registry separators.
constexpr const char* kVendorKey = "SOFTWARE\\Vendor\\Product";

class RegistryTest : public platform::testing::PlatformRoot {
 protected:
  // Takes folder names joined by slashes, starting with the short hive name. The default "{}"
  // makes a key that opens but holds no values.
  void key(const std::string& hive_and_folders, const std::string& values_json = "{}") {
    write_file(fs::path("registry") / hive_and_folders / "values.json", values_json);
  }
};

TEST_F(RegistryTest, KeysOpenWithoutRegardToCase) {
  key("HKLM/SOFTWARE/Vendor/Product");
  EXPECT_TRUE(open_key(Hive::local_machine, kVendorKey));
  EXPECT_TRUE(open_key(Hive::local_machine, "software\\VENDOR\\product"));
  EXPECT_FALSE(open_key(Hive::classes_root, kVendorKey));
  EXPECT_FALSE(open_key(Hive::local_machine, "SOFTWARE\\Vendor\\Other"));
  // Resolved as a path, this would lead back to the existing key, so failure shows that ".." is
  // refused and not followed.
  EXPECT_FALSE(open_key(Hive::local_machine, "SOFTWARE\\Vendor\\..\\Vendor\\Product"));
  // A slash belongs to a key's name; it separates nothing.
  EXPECT_FALSE(open_key(Hive::local_machine, "SOFTWARE/Vendor/Product"));
  // Empty components are dropped, leaving SOFTWARE, Vendor and Product.
  EXPECT_TRUE(open_key(Hive::local_machine, "\\SOFTWARE\\\\Vendor\\Product\\"));
}

// The fixtures lie in a user folder: a FIFO planted as a key's values is refused at once, and
// left as it is.
TEST_F(RegistryTest, AKeyWhoseValuesAreAFifoDoesNotOpen) {
  key("HKLM/SOFTWARE/Vendor/Product");
  const fs::path values = root() / "registry/HKLM/SOFTWARE/Vendor/Product/values.json";
  fs::remove(values);
  // The folder alone makes the key; a missing values.json counts as no values.
  EXPECT_TRUE(open_key(Hive::local_machine, kVendorKey)) << "a key without values";
  ASSERT_EQ(::mkfifo(values.c_str(), 0600), 0);
  // A plain blocking open of a FIFO for reading waits for a writer, and none ever comes here.
  EXPECT_FALSE(vantorel::testing::without_waiting_on(values, [] { return open_key(Hive::local_machine, kVendorKey); }));
  EXPECT_EQ(fs::symlink_status(values).type(), fs::file_type::fifo);
}

TEST_F(RegistryTest, TextValuesFollowTheRegistryTypes) {
  // The hex entries hold what "data" cannot express. Padded is A, B and three NUL units, all of
  // them stripped on reading. Surrogate is D800 without its partner, then A, then a NUL. Broken
  // has a number where text is needed, so it is left out on loading and reads just like Missing.
  key("HKLM/SOFTWARE/Vendor/Product", R"({
    "Sz": {"type": "REG_SZ", "data": "2.2.2.0"},
    "Expand": {"type": "REG_EXPAND_SZ", "data": "%ProgramFiles%\\x"},
    "Multi": {"type": "REG_MULTI_SZ", "data": ["one", "two"]},
    "Number": {"type": "REG_DWORD", "data": 7},
    "Padded": {"type": "REG_SZ", "hex": "41004200000000000000"},
    "Surrogate": {"type": "REG_SZ", "hex": "00d841000000"},
    "Broken": {"type": "REG_SZ", "data": 5}
  })");
  struct Case {
    std::string name;
    std::optional<std::string> text;
  };
  // The replacement character and the A after it are separate literals because a hex escape would
  // take A as one more digit.
  const Case cases[] = {
      {"Sz", "2.2.2.0"},
      {"sz", "2.2.2.0"},
      {"Expand", "%ProgramFiles%\\x"},
      {"Multi", "one\ntwo"},
      {"Number", std::nullopt},
      {"Padded", "AB"},
      {"Surrogate",
       "\xEF\xBF\xBD"
       "A"},
      {"Broken", std::nullopt},
      {"Missing", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_text(Hive::local_machine, kVendorKey, c.name), c.text) << c.name;
}

TEST_F(RegistryTest, SteamsFolderIsALinuxFact) {
  EXPECT_FALSE(open_key(Hive::local_machine, "SOFTWARE\\WOW6432Node\\Valve\\Steam"));
  fs::create_directories(root() / "home/.local/share/Steam");
  // The expected text is the resolved path, so the test also holds if the root is reached through
  // a symbolic link only when the lookup resolves it too.
  const std::string steam = fs::canonical(root() / "home/.local/share/Steam").string();
  EXPECT_EQ(read_text(Hive::local_machine, "SOFTWARE\\WOW6432Node\\Valve\\Steam", "InstallPath"), steam);
  EXPECT_EQ(read_text(Hive::current_user, "Software\\Valve\\Steam", "SteamPath"), steam);
}

TEST_F(RegistryTest, RegQueryPrintsAsRegDoes) {
  // Version is written before Flags, yet the full listing below prints Flags first, because values
  // are sorted by name.
  key("HKLM/SOFTWARE/Vendor/Product",
      R"({"Version": {"type": "REG_SZ", "data": "1.5"}, "Flags": {"type": "REG_DWORD", "data": 255}})");
  const std::vector<std::string> one = {"query", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Product", "/v", "Version"};
  const RegResult value = reg_command(one);
  EXPECT_EQ(value.exit_code, 0);
  EXPECT_EQ(value.out, "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Product\r\n    Version    REG_SZ    1.5\r\n\r\n");

  const std::vector<std::string> all = {"query", "HKLM\\SOFTWARE\\Vendor\\Product"};
  EXPECT_EQ(reg_command(all).out,
            "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Product\r\n    Flags    REG_DWORD    0xff\r\n    Version    "
            "REG_SZ    1.5\r\n\r\n");

  const std::vector<std::string> missing = {"query", "HKLM\\SOFTWARE\\Vendor\\Product", "/v", "Nope"};
  const RegResult not_found = reg_command(missing);
  EXPECT_EQ(not_found.exit_code, 1);
  EXPECT_EQ(not_found.out, "");
  EXPECT_EQ(not_found.err, "ERROR: The system was unable to find the specified registry key or value.\r\n");

  const std::vector<std::string> bad = {"add", "HKLM\\SOFTWARE\\X"};
  EXPECT_EQ(reg_command(bad).exit_code, 1);
}

TEST_F(RegistryTest, TheProcessLayerAnswersRegAndPnputil) {
  key("HKLM/SOFTWARE/Vendor/Product", R"({"Version": {"type": "REG_SZ", "data": "1.5"}})");
  auto reg = platform::process::system_runner()->run(
      {"reg.exe", {"query", "HKLM\\SOFTWARE\\Vendor\\Product", "/v", "Version"}, std::nullopt});
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->exit_code, 0);
  EXPECT_NE(reg->out.find("    Version    REG_SZ    1.5\r\n"), std::string::npos);
  auto pnputil =
      platform::process::system_runner()->run({"pnputil", {"/enum-devices", "/class", "System"}, std::nullopt});
  ASSERT_TRUE(pnputil);
  EXPECT_EQ(pnputil->out, "");
}

// The euro sign takes one UTF-16 unit and the last character a surrogate pair, so both lengths are
// covered. In the longer broken text, F0 9F 8E is a valid start cut off by b and gives one U+FFFD,
// while 80 cannot follow E0, so those two bytes give one each.
TEST(Utf16Test, RoundTripsAndReplacesWhatIsInvalid) {
  EXPECT_EQ(utf16_to_utf8(utf8_to_utf16("vJoy \xE2\x82\xAC \xF0\x9F\x8E\xAE")), "vJoy \xE2\x82\xAC \xF0\x9F\x8E\xAE");
  EXPECT_EQ(utf8_to_utf16("a\xFF"
                          "b"),
            u"a\uFFFDb");
  // A broken sequence is replaced as the lossy UTF-8 reading replaces it: once per maximal bad
  // subpart, so a text reads the same whichever way it goes.
  EXPECT_EQ(utf8_to_utf16("a\xF0\x9F\x8E"
                          "b\xE0\x80"),
            u"a\uFFFDb\uFFFD\uFFFD");
  EXPECT_EQ(utf16_to_utf8(std::u16string{char16_t(0xD800)}), "\xEF\xBF\xBD");
  EXPECT_EQ(utf16_to_utf8(std::u16string{u'a', char16_t(0xDC00), u'b'}),
            "a\xEF\xBF\xBD"
            "b");
  // The third byte has no partner and is dropped.
  const std::uint8_t odd[] = {0x41, 0x00, 0x42};
  EXPECT_EQ(utf16le_units(odd), u"A");
}

}  // namespace
}  // namespace platform::registry
