// The sealed-file store on a real temporary folder, the desktop store without a Secret Service,
// and the machine id reader.
#include "platform/credentials.hpp"

#include "fifo_guard.hpp"
#include "other_user.hpp"
#include "scoped_env.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>

namespace {

namespace fs = std::filesystem;
using namespace platform::credentials;

using vantorel::testing::ScopedEnv;
using vantorel::testing::TempFolder;

// A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Truncating an existing file keeps its mode, so a spoiled file differs from the store's own in
// content only.
void write_file(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// Uses lstat, so a link would show its own mode and not that of its target. The mask drops the
// file type bits and leaves the permissions.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// Long and distinctive, so that finding it in a sealed file or in an error message can only mean
// that it leaked there.
constexpr const char* kSecret = "session-token-value-0123456789";

TEST(EncryptedFileStore, KeepsTheSecretSealedInOwnerOnlyFiles) {
  TempFolder tmp;
  const auto folder = tmp.path() / "secrets";
  auto store = encrypted_file_store(folder, "app.test");

  // Loading before anything was saved, even before the folder exists, is a success with an empty
  // optional and not an error.
  auto nothing = store->load("session-token");
  ASSERT_TRUE(nothing) << nothing.error().message;
  EXPECT_FALSE(*nothing);

  ASSERT_TRUE(store->save("session-token", kSecret));
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "session-token.secret"), 0600u);
  EXPECT_EQ(mode_of(folder / "session-token.key"), 0600u);
  EXPECT_EQ(read_file(folder / "session-token.secret").find(kSecret), std::string::npos);
  EXPECT_EQ(read_file(folder / "session-token.key").size(), 32u);

  // A second store over the same folder (the next run) reads it back; a new save replaces it.
  auto next_run = encrypted_file_store(folder, "app.test");
  auto loaded = next_run->load("session-token");
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, kSecret);
  ASSERT_TRUE(next_run->save("session-token", "newer"));
  // The first store object sees what the second one wrote, so a store must not answer from a value
  // it remembers.
  EXPECT_EQ(*store->load("session-token").value(), "newer");

  ASSERT_TRUE(store->erase("session-token"));
  EXPECT_FALSE(fs::exists(folder / "session-token.secret"));
  EXPECT_FALSE(fs::exists(folder / "session-token.key"));
  EXPECT_FALSE(store->load("session-token").value());
  EXPECT_TRUE(store->erase("session-token")) << "erasing nothing succeeds";
}

// Each case saves two good secrets, spoils one thing about "t" or the folder, and expects load to
// fail with a message that names the cause.
TEST(EncryptedFileStore, RefusesFilesItCannotTrust) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; all they need is the
    // folder.
    void (*spoil)(const fs::path& folder);
    const char* message;
  };
  const std::vector<Case> cases = {
      {"key readable by others", [](const fs::path& f) { ::chmod((f / "t.key").c_str(), 0644); },
       "open to other users"},
      {"folder open to others", [](const fs::path& f) { ::chmod(f.c_str(), 0755); }, "not a private folder"},
      {"key missing", [](const fs::path& f) { fs::remove(f / "t.key"); }, "No such file"},
      {"key of the wrong length",
       [](const fs::path& f) {
         // Five bytes stand where 32 belong. The mode is set to 0600 again so that the length is
         // the only thing wrong with the key.
         write_file(f / "t.key", "short");
         ::chmod((f / "t.key").c_str(), 0600);
       },
       "is not a key"},
      {"sealed file changed",
       [](const fs::path& f) {
         auto data = read_file(f / "t.secret");
         // Flips the lowest bit of the last byte: the file keeps its length and its beginning, and
         // only the check made while opening the seal can notice the change.
         data.back() = static_cast<char>(data.back() ^ 1);
         write_file(f / "t.secret", data);
       },
       "does not open with its key"},
      {"sealed file of another name",
       [](const fs::path& f) {
         // The key and the sealed file of "u" are copied together, so they still match each other.
         // The load must fail all the same, which shows that the name is bound into the seal.
         fs::copy_file(f / "u.secret", f / "t.secret", fs::copy_options::overwrite_existing);
         fs::copy_file(f / "u.key", f / "t.key", fs::copy_options::overwrite_existing);
       },
       "does not open with its key"},
      {"not written by this program", [](const fs::path& f) { write_file(f / "t.secret", "plain token"); },
       "not in a form this program wrote"},
      {"key is a link",
       [](const fs::path& f) {
         // The link leads to the very same key with the same mode, so being a link is the sole
         // ground for the refusal.
         fs::rename(f / "t.key", f / "elsewhere");
         fs::create_symlink(f / "elsewhere", f / "t.key");
       },
       "is not a regular file"},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps one case's damage out of the next.
    TempFolder tmp;
    const auto folder = tmp.path() / "secrets";
    auto store = encrypted_file_store(folder, "app.test");
    ASSERT_TRUE(store->save("t", kSecret));
    ASSERT_TRUE(store->save("u", "other"));
    c.spoil(folder);
    auto loaded = store->load("t");
    ASSERT_FALSE(loaded) << c.what;
    // Were a spoiled file reported as unavailable, a caller would take damage for a store that is
    // merely absent.
    EXPECT_FALSE(loaded.error().unavailable) << c.what;
    EXPECT_NE(loaded.error().message.find(c.message), std::string::npos) << c.what << ": " << loaded.error().message;
    EXPECT_EQ(loaded.error().message.find(kSecret), std::string::npos) << c.what;
  }
}

// Load refuses an open key or folder, but save must not: it puts the modes right and replaces the
// key, so the user is not locked out by the earlier state.
TEST(EncryptedFileStore, SavingAgainRepairsAKeyOthersCouldRead) {
  TempFolder tmp;
  const auto folder = tmp.path() / "secrets";
  auto store = encrypted_file_store(folder, "app.test");
  ASSERT_TRUE(store->save("t", kSecret));
  // Read before the second save so that the two keys can be compared.
  const auto old_key = read_file(folder / "t.key");
  ::chmod((folder / "t.key").c_str(), 0644);
  ::chmod(folder.c_str(), 0755);
  ASSERT_TRUE(store->save("t", kSecret));
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "t.key"), 0600u);
  EXPECT_NE(read_file(folder / "t.key"), old_key) << "a key others may have read is not used again";
  EXPECT_EQ(*store->load("t").value(), kSecret);
}

// Both stores have to refuse for all three operations. The longest name allowed is 64 characters,
// so 65 letters fail here and 64 pass at the end.
TEST(Stores, RefuseNamesOutsideTheirOwnForm) {
  TempFolder tmp;
  auto files = encrypted_file_store(tmp.path() / "secrets", "app.test");
  auto desktop = desktop_store("app.test", tmp.path() / "secrets");
  for (const std::string& name :
       std::vector<std::string>{"", "../escape", "a/b", "Upper", "dot.name", std::string(65, 'a')}) {
    for (Store* store : {files.get(), desktop.get()}) {
      EXPECT_FALSE(store->save(name, "x")) << name;
      EXPECT_FALSE(store->load(name)) << name;
      EXPECT_FALSE(store->erase(name)) << name;
    }
  }
  // From the "secrets" folder, "../escape" would have ended up here, one level above it.
  EXPECT_FALSE(fs::exists(tmp.path() / "escape.secret"));
  EXPECT_TRUE(valid_name("session-token"));
  EXPECT_TRUE(valid_name(std::string(64, 'z')));
}

TEST(DesktopStore, UsesTheSealedFilesWhenNoSecretServiceAnswers) {
  TempFolder tmp;
  // The address names a socket that does not exist, so connecting to the bus fails at once,
  // whatever desktop the test runs on.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp.path() / "no-bus").string());
  ScopedEnv display("DISPLAY", std::nullopt);

  auto service = secret_service_store("app.test");
  auto refused = service->save("session-token", kSecret);
  ASSERT_FALSE(refused);
  // This flag is what lets the desktop store below fall back to the files; without it the save
  // would fail instead.
  EXPECT_TRUE(refused.error().unavailable) << refused.error().message;

  const auto folder = tmp.path() / "secrets";
  auto store = desktop_store("app.test", folder);
  ASSERT_TRUE(store->save("session-token", kSecret));
  EXPECT_TRUE(fs::exists(folder / "session-token.secret"));
  EXPECT_EQ(*store->load("session-token").value(), kSecret);
  ASSERT_TRUE(store->erase("session-token"));
  EXPECT_FALSE(fs::exists(folder / "session-token.secret"));
  EXPECT_FALSE(store->load("session-token").value());
}

// A Secret Service of the test's own, which can be away: the desktop store's choice between it
// and the sealed files is what is tested, over the real files.
class ServiceStandIn final : public Store {
 public:
  // While set, each operation fails as unavailable before it touches items, so what was stored
  // earlier is still there when the service comes back.
  bool away = false;
  // The transparent comparison lets load look up a string_view without making a string of it.
  std::map<std::string, std::string, std::less<>> items;

  std::expected<void, Error> save(std::string_view name, std::string_view secret) override {
    if (away) return std::unexpected(Error{true, "no Secret Service"});
    items[std::string(name)] = std::string(secret);
    return {};
  }
  std::expected<std::optional<std::string>, Error> load(std::string_view name) override {
    if (away) return std::unexpected(Error{true, "no Secret Service"});
    auto found = items.find(name);
    return found == items.end() ? std::optional<std::string>{} : std::optional<std::string>{found->second};
  }
  std::expected<void, Error> erase(std::string_view name) override {
    if (away) return std::unexpected(Error{true, "no Secret Service"});
    // Erasing a name that is not there succeeds, as it does in the real store.
    items.erase(std::string(name));
    return {};
  }
};

// The desktop store over the stand-in and real sealed files in a folder of the test's own.
struct OverStandIn {
  // Members are made in this order and destroyed in reverse: folder needs tmp, desktop needs
  // folder and stand_in, and desktop is gone before the temporary folder is.
  TempFolder tmp;
  fs::path folder = tmp.path() / "secrets";
  // The desktop store owns this object and deletes it. The bare pointer is kept so that a test can
  // switch the service off and look into its items.
  ServiceStandIn* stand_in = new ServiceStandIn;
  std::unique_ptr<Store> desktop =
      desktop_store(std::unique_ptr<Store>(stand_in), encrypted_file_store(folder, "app.test"));
};

// Follows one secret through a service that comes and goes, checking after each step which of the
// two places holds it.
TEST(DesktopStore, TheNewestSavedSecretIsTheOneLoaded) {
  OverStandIn fixture;
  const auto& folder = fixture.folder;
  ServiceStandIn& service = *fixture.stand_in;
  Store* store = fixture.desktop.get();

  // Signed in with the keyring there, renewed while it was away: the keyring still holds the older.
  ASSERT_TRUE(store->save("session-token", "older"));
  EXPECT_FALSE(fs::exists(folder / "session-token.secret"));
  service.away = true;
  ASSERT_TRUE(store->save("session-token", "newer"));
  EXPECT_TRUE(fs::exists(folder / "session-token.secret"));
  // The service could not be reached, so its copy is now out of date. Load must therefore not
  // prefer the service merely because it answers again.
  EXPECT_EQ(service.items["session-token"], "older");

  // Loaded while the keyring is still away, and at the next start with it back: the newer, which
  // then moves into the keyring and leaves the files.
  EXPECT_EQ(*store->load("session-token").value(), "newer");
  service.away = false;
  // This load does two things: it returns the file's copy, and it saves that copy to the service
  // before erasing the file. The next two checks look at the second part.
  EXPECT_EQ(*store->load("session-token").value(), "newer");
  EXPECT_EQ(service.items["session-token"], "newer");
  EXPECT_FALSE(fs::exists(folder / "session-token.secret"));
  // With the file gone, this answer comes from the service.
  EXPECT_EQ(*store->load("session-token").value(), "newer");

  // A sign-out clears both, whichever holds a copy.
  service.away = true;
  ASSERT_TRUE(store->save("session-token", "while-away"));
  service.away = false;
  // Saving with the service back has to remove the "while-away" file; otherwise the next load
  // would bring that older value back over this one.
  ASSERT_TRUE(store->save("session-token", "back"));
  EXPECT_FALSE(fs::exists(folder / "session-token.secret"));
  ASSERT_TRUE(store->erase("session-token"));
  EXPECT_FALSE(store->load("session-token").value());
  EXPECT_TRUE(service.items.empty());
}

TEST(DesktopStore, AnUnreadableFileCopyGivesWayToTheService) {
  OverStandIn fixture;
  const auto& folder = fixture.folder;
  ServiceStandIn& service = *fixture.stand_in;
  Store* store = fixture.desktop.get();
  // Written through a file store of its own, since the desktop store would have put the secret
  // into the service.
  ASSERT_TRUE(encrypted_file_store(folder, "app.test")->save("session-token", "sealed"));
  write_file(folder / "session-token.secret", "damaged");
  service.items["session-token"] = "in-service";
  // The damaged file makes the first half of the load fail, and the service's copy is returned in
  // spite of that.
  EXPECT_EQ(*store->load("session-token").value(), "in-service");
  service.away = true;
  // Now neither place can give the secret. The file's error is the one reported, because it tells
  // of a copy that exists but cannot be read.
  auto unreadable = store->load("session-token");
  ASSERT_FALSE(unreadable);
  EXPECT_NE(unreadable.error().message.find("not in a form this program wrote"), std::string::npos)
      << unreadable.error().message;
}

// Needs a running Secret Service on the session bus: tests/secret_service.sh starts one (a fresh
// gnome-keyring on a private bus) and sets VANTOREL_SECRET_SERVICE_TEST.
TEST(SecretService, KeepsTheSecretInTheServiceAndNoFile) {
  // Without the variable the test would work on the keyring of whoever runs it, so it is skipped.
  if (!std::getenv("VANTOREL_SECRET_SERVICE_TEST")) GTEST_SKIP() << "no Secret Service of this test's own";
  TempFolder tmp;
  const auto folder = tmp.path() / "secrets";
  // A second way to the same items, past the desktop store, which shows that the secret really is
  // in the service and did not come from a file.
  auto service = secret_service_store("app.test");
  auto store = desktop_store("app.test", folder);

  // A copy left in the files by a run without the service goes once the service holds it.
  ASSERT_TRUE(encrypted_file_store(folder, "app.test")->save("session-token", "older"));
  ASSERT_TRUE(store->save("session-token", kSecret)) << "the service refused";
  EXPECT_FALSE(fs::exists(folder / "session-token.secret"));
  auto in_service = service->load("session-token");
  ASSERT_TRUE(in_service) << in_service.error().message;
  EXPECT_EQ(in_service->value_or(""), kSecret);
  EXPECT_EQ(*store->load("session-token").value(), kSecret);
  // The name is the same but the application attribute differs, so the lookup matches nothing.
  EXPECT_FALSE(secret_service_store("app.other")->load("session-token").value()) << "another application's item";

  ASSERT_TRUE(store->erase("session-token"));
  EXPECT_FALSE(service->load("session-token").value());
  EXPECT_FALSE(store->load("session-token").value());
}

TEST(MachineId, ReadsTheFirstWellFormedId) {
  TempFolder tmp;
  struct Case {
    const char* text;
    std::optional<std::string> id;
  };
  // The third text is cut at its newline and then loses its two trailing spaces. The sixth has 31
  // digits, and the seventh has the right length but ends in a "g".
  const std::vector<Case> cases = {
      {"0123456789abcdef0123456789abcdef\n", "0123456789abcdef0123456789abcdef"},
      {"0123456789ABCDEF0123456789ABCDEF", "0123456789abcdef0123456789abcdef"},
      {"0123456789abcdef0123456789abcdef  \nsecond line", "0123456789abcdef0123456789abcdef"},
      {"uninitialized\n", std::nullopt},
      {"00000000000000000000000000000000\n", std::nullopt},
      {"0123456789abcdef0123456789abcde\n", std::nullopt},
      {"0123456789abcdef0123456789abcdeg\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    write_file(tmp.path() / "machine-id", c.text);
    EXPECT_EQ(read_machine_id({tmp.path() / "machine-id"}, IdFile::kept), c.id) << c.text;
  }
  // A missing or unreadable first candidate gives way to the next, and so does a FIFO (the kept
  // id lies in a user folder), at once and left as it is.
  write_file(tmp.path() / "dbus-id", "fedcba9876543210fedcba9876543210\n");
  // The first three candidates are absent, a FIFO and "uninitialized"; only if each is passed over
  // does the fourth one's id come back.
  write_file(tmp.path() / "machine-id", "uninitialized\n");
  // A plain open of a FIFO for reading blocks until someone writes to it, so a reader that did not
  // guard against that would hang here.
  ASSERT_EQ(::mkfifo((tmp.path() / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(vantorel::testing::without_waiting_on(tmp.path() / "fifo",
                                                  [&] {
                                                    return read_machine_id(
                                                        {tmp.path() / "absent", tmp.path() / "fifo",
                                                         tmp.path() / "machine-id", tmp.path() / "dbus-id"},
                                                        IdFile::kept);
                                                  }),
            "fedcba9876543210fedcba9876543210");
  EXPECT_EQ(fs::symlink_status(tmp.path() / "fifo").type(), fs::file_type::fifo);
  // With no candidates at all the answer is simply no id.
  EXPECT_EQ(read_machine_id({}, IdFile::kept), std::nullopt);
}

// The system's id files are root's and often links (/var/lib/dbus/machine-id to /etc/machine-id):
// a link is followed to a file of root's. The kept id lies in a user folder: a link there is
// refused. Neither kind is waited on, and neither takes a file of another user or one far longer
// than an id file.
TEST(MachineId, TheSystemsIdIsReadThroughALinkAndTheKeptOneNever) {
  constexpr const char* kId = "0123456789abcdef0123456789abcdef";
  TempFolder tmp;
  const fs::path at = tmp.path() / "machine-id", target = tmp.path() / "target";
  // The padding is spaces, which the reader would trim, so a padded file can be refused for its
  // size alone: 32 + 4096 + 1 bytes are well over the limit of 1024. False means that the owner
  // could not be set.
  const auto id_file = [](const fs::path& path, uid_t owner, std::size_t padding = 0) {
    write_file(path, kId + std::string(padding, ' ') + "\n");
    return ::chown(path.c_str(), owner, owner) == 0;
  };
  const auto link = [&](const fs::path& to) { return ::symlink(to.c_str(), at.c_str()) == 0; };
  struct Case {
    const char* what;
    std::function<bool()> plant;  // puts something at `at`
    // What each kind of read is expected to do with the same planted thing. A file of root's
    // counts as the process's own in the kept case, because such cases run only as root.
    bool system_reads, kept_reads;
    bool needs_root;  // only root owns root's files and gives files to another user
  };
  const Case cases[] = {
      {"an id file of root's", [&] { return id_file(at, 0); }, true, true, true},
      {"a link to an id file of root's", [&] { return id_file(target, 0) && link(target); }, true, false, true},
      {"a FIFO", [&] { return ::mkfifo(at.c_str(), 0600) == 0; }, false, false, false},
      {"a link to a FIFO", [&] { return ::mkfifo(target.c_str(), 0600) == 0 && link(target); }, false, false, false},
      {"an id file far longer than one", [&] { return id_file(at, ::geteuid(), 4096); }, false, false, false},
      {"an id file of another user", [&] { return id_file(at, vantorel::testing::kOtherUser); }, false, false, true},
      {"a link to an id file of another user",
       [&] { return id_file(target, vantorel::testing::kOtherUser) && link(target); }, false, false, true},
  };
  // Cases that need root are passed over one by one, so the others still run for an ordinary user
  // and the skip is reported only at the end.
  bool skipped = false;
  for (const Case& c : cases) {
    if (c.needs_root && ::geteuid() != 0) {
      skipped = true;
      continue;
    }
    // Both paths are cleared first: mkfifo and symlink fail on a name that exists, and writing to
    // a FIFO left by the case before would block. Removing a link leaves its target, hence the
    // second call.
    fs::remove(at);
    fs::remove(target);
    ASSERT_TRUE(c.plant()) << c.what;
    for (const IdFile kind : {IdFile::system, IdFile::kept}) {
      const bool reads = kind == IdFile::system ? c.system_reads : c.kept_reads;
      EXPECT_EQ(vantorel::testing::without_waiting_on({at, target}, [&] { return read_machine_id({at}, kind); }),
                reads ? std::optional<std::string>(kId) : std::nullopt)
          << c.what << (kind == IdFile::system ? ", as the system's" : ", as the kept one");
    }
  }
  if (skipped) GTEST_SKIP() << "only root owns root's files and gives files to another user";
}

}  // namespace
