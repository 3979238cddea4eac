// The atomic file write on a real temporary folder.
#include "platform/atomic_file.hpp"

#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::AtomicWriteOptions;
using platform::write_file_atomic;

class AtomicFileTest : public ::testing::Test {
 protected:
  // A case may close the folder to writes: open it again, so that it can be removed.
  void TearDown() override {
    std::error_code ec;
    fs::permissions(folder(), fs::perms::owner_all, fs::perm_options::add, ec);
  }

  const fs::path& folder() const { return folder_.path(); }

  // The names in the folder, so that a leftover temporary shows.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder())) out.insert(entry.path().filename().string());
    return out;
  }

  // Every path under `root`, folders included.
  static std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
      out.insert(fs::relative(entry.path(), root).string());
    return out;
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static unsigned mode_of(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
  }

 private:
  vantorel::testing::TempFolder folder_{"vantorel-atomic"};
};

struct Umask {
  explicit Umask(mode_t mask) : old(::umask(mask)) {}
  ~Umask() { ::umask(old); }
  mode_t old;
};

// A reader that opened the old file keeps reading all of it; a new reader sees all of the new
// one, with no tail of the longer old one.
TEST_F(AtomicFileTest, ReplacesTheFileWhole) {
  const auto path = folder() / "state";
  const std::string old_text(100000, 'o');
  ASSERT_TRUE(write_file_atomic(path, old_text, {.sync = true}));
  std::ifstream old_reader(path, std::ios::binary);
  ASSERT_TRUE(write_file_atomic(path, "new", {.sync = true}));
  EXPECT_EQ(read(path), "new");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old_reader), {}), old_text);
  EXPECT_EQ(names(), std::set<std::string>{"state"});
}

TEST_F(AtomicFileTest, ModeOfTheNewFile) {
  struct Case {
    const char* name;
    std::optional<mode_t> existing;  // the file at the path before the write, with this mode
    AtomicWriteOptions options;
    mode_t umask;
    unsigned expected;
  };
  const Case cases[] = {
      {"a new file takes the mode exactly", std::nullopt, {.mode = 0644}, 022, 0644},
      {"an open umask opens nothing", std::nullopt, {.mode = 0644}, 0, 0644},
      {"a private mode stays private", std::nullopt, {.mode = 0600}, 0, 0600},
      {"an existing file's mode is not kept unless asked", 0640, {.mode = 0600}, 022, 0600},
      {"a kept mode is the old file's exactly, whatever the umask",
       0646,
       {.mode = 0600, .keep_existing_mode = true},
       077,
       0646},
      {"with nothing to keep, the mode", std::nullopt, {.mode = 0644, .keep_existing_mode = true}, 0, 0644},
      {"without a mode, a private file", std::nullopt, {}, 0, 0600},
  };
  for (const auto& c : cases) {
    const auto path = folder() / "file";
    std::error_code ec;
    fs::remove(path, ec);
    if (c.existing) {
      std::ofstream(path) << "old";
      ::chmod(path.c_str(), *c.existing);
    }
    const Umask mask(c.umask);
    ASSERT_TRUE(write_file_atomic(path, "text", c.options)) << c.name;
    EXPECT_EQ(mode_of(path), c.expected) << c.name;
    EXPECT_EQ(read(path), "text") << c.name;
  }
}

// Missing folders are made private whatever the umask, as the XDG rules ask of the folders a
// program makes; one that exists keeps its mode.
TEST_F(AtomicFileTest, CreatesMissingFoldersWhenAsked) {
  const auto path = folder() / "a/b/file";
  EXPECT_EQ(write_file_atomic(path, "text").error(), std::errc::no_such_file_or_directory);
  fs::create_directory(folder() / "a");
  fs::permissions(folder() / "a", fs::perms(0755));
  const Umask mask(0);
  ASSERT_TRUE(write_file_atomic(path, "text", {.create_parent = true}));
  EXPECT_EQ(read(path), "text");
  EXPECT_EQ(mode_of(folder() / "a"), 0755u);
  EXPECT_EQ(mode_of(folder() / "a/b"), 0700u);
}

// Whatever step fails, every old file is as it was, no temporary is left beside it, and the
// caller gets the step's errno to branch on.
TEST_F(AtomicFileTest, AFailureLeavesTheOldFileAndNoTemporary) {
  struct Case {
    const char* name;
    // Fills the case's own folder; gives back the path to write.
    std::function<fs::path(const fs::path& folder)> plant;
    std::string data;
    AtomicWriteOptions options;
    std::errc expected;
  };
  const Case cases[] = {
      {"the target is a folder",
       [](const fs::path& f) {
         fs::create_directories(f / "state/inside");
         return f / "state";
       },
       "new",
       {},
       std::errc::is_a_directory},
      {"a folder to create is a file",
       [](const fs::path& f) {
         std::ofstream(f / "file") << "old";
         return f / "file/state";
       },
       "new",
       {.create_parent = true},
       std::errc::not_a_directory},
      // A write cut short (here by the file size limit) is not renamed over the old file.
      {"the data cannot all be written",
       [](const fs::path& f) {
         std::ofstream(f / "state") << "old";
         const rlimit limit{1024, RLIM_INFINITY};
         ::setrlimit(RLIMIT_FSIZE, &limit);
         return f / "state";
       },
       std::string(64 * 1024, 'x'),
       {},
       std::errc::file_too_large},
  };
  auto* const old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit unlimited{};
  ::getrlimit(RLIMIT_FSIZE, &unlimited);
  for (const auto& c : cases) {
    const auto case_folder = folder() / c.name;
    fs::create_directories(case_folder);
    const auto target = c.plant(case_folder);
    const auto before = tree(case_folder);
    const auto result = write_file_atomic(target, c.data, c.options);
    ::setrlimit(RLIMIT_FSIZE, &unlimited);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name << ": " << result.error().message();
    EXPECT_EQ(tree(case_folder), before) << c.name;
    for (const auto& entry : fs::recursive_directory_iterator(case_folder)) {
      if (entry.is_regular_file()) {
        EXPECT_EQ(read(entry.path()), "old") << c.name;
      }
    }
  }
  std::signal(SIGXFSZ, old_handler);
}

TEST_F(AtomicFileTest, AFolderThatCannotBeWrittenIsRefused) {
  const auto target = folder() / "file";
  std::ofstream(target) << "old";
  fs::permissions(folder(), fs::perms::owner_read | fs::perms::owner_exec);
  if (::access(folder().c_str(), W_OK) == 0) GTEST_SKIP() << "this user writes into any folder";
  const auto result = write_file_atomic(target, "new");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), std::errc::permission_denied);
  fs::permissions(folder(), fs::perms::owner_all);
  EXPECT_EQ(names(), std::set<std::string>{"file"});
  EXPECT_EQ(read(target), "old");
}

// A link planted at the target is replaced by the new file; what it names is never written.
TEST_F(AtomicFileTest, ALinkAtTheTargetIsReplacedNotFollowed) {
  const auto victim = folder() / "victim";
  std::ofstream(victim) << "victim";
  const auto target = folder() / "state";
  fs::create_symlink(victim, target);
  ASSERT_TRUE(write_file_atomic(target, "new", {.mode = 0600}));
  EXPECT_EQ(fs::symlink_status(target).type(), fs::file_type::regular);
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(read(victim), "victim");
}

}  // namespace

// What a write killed mid-way leaves: its temporary, named as the writer names it (the name a
// real write gives is taken as it is created). A start removes the leftovers of the program's own
// files; everything else in the folder stays.
TEST_F(AtomicFileTest, TheLeftoversOfKilledWritesAreRemovedAndNothingElse) {
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, folder().c_str(), IN_CREATE), 0);
  ASSERT_TRUE(write_file_atomic(folder() / "session-token.secret", "sealed"));
  alignas(inotify_event) char events[4096];
  const auto length = ::read(watch, events, sizeof events);
  ::close(watch);
  ASSERT_GT(length, 0);
  const std::string real_temporary = reinterpret_cast<const inotify_event*>(events)->name;
  ASSERT_TRUE(real_temporary.starts_with("session-token.secret.")) << real_temporary;

  const std::vector<std::string> leftovers = {real_temporary, "session-token.key.tmp-00000000deadbeef"};
  for (const auto& name : leftovers) std::ofstream(folder() / name) << "half";
  const std::set<std::string> kept = {
      "session-token.secret",
      "session-token.secret.tmp-0123",              // not a name the writer gives
      "session-token.secret.tmp-0123456789abcdeg",  // nor these
      "session-token.secret.tmp-0123456789ABCDEF",
      "session-token.secret.tmp-0123456789abcdef.backup",  // the user's own
      "notes.txt.tmp-0123456789abcdef",                    // of a file that is not ours
      "link.secret.tmp-0123456789abcdef",                  // a link at such a name
      "folder.secret.tmp-0123456789abcdef",                // a folder
  };
  for (const auto& name : kept) {
    if (name.starts_with("link."))
      fs::create_symlink(folder() / "session-token.secret", folder() / name);
    else if (name.starts_with("folder."))
      fs::create_directory(folder() / name);
    else if (name != "session-token.secret")
      std::ofstream(folder() / name) << "kept";
  }

  auto removed =
      platform::remove_leftover_temporaries(folder(), [](std::string_view name) { return !name.starts_with("notes"); });
  std::sort(removed.begin(), removed.end());
  auto expected = leftovers;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed, expected);
  EXPECT_EQ(names(), kept);
  EXPECT_EQ(read(folder() / "session-token.secret"), "sealed");
  EXPECT_TRUE(
      platform::remove_leftover_temporaries(folder() / "missing", [](std::string_view) { return true; }).empty());
}
