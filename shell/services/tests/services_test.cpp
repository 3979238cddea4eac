#include "test_app.hpp"

#include "fifo_guard.hpp"
#include "other_user.hpp"
#include "platform/process.hpp"
#include "private_bus.hpp"
#include "session_bus.hpp"
#include "shell/services/services.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using namespace shell::services;
using namespace shell::services::testing;
using shell::json;
namespace fs = std::filesystem;

// Reads the file to its end, byte for byte. A file that cannot be opened gives an empty text, so a
// missing file shows up as a failed comparison in the caller and not as an exception.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds an app with a single plug-in. `scopes` is keyed by the plug-in's name, such as "http" or
// "opener", and the default `args` hold the program's path alone, so no link is taken at the start
// unless a test passes one.
std::unique_ptr<shell::App> make_app(shell::Plugin plugin, std::map<std::string, shell::acl::Scope> scopes = {},
                                     std::vector<std::string> args = {"/usr/bin/vantorel"}) {
  shell::Context context;
  // The identifier is part of the file names the tests look for: test.app-url-handler.desktop for
  // links and test.app.desktop for autostart.
  context.identifier = "test.app";
  context.product_name = "Test App";
  context.acl = std::make_shared<ScopeAcl>(std::move(scopes));
  context.plugins = {{"shell", {{"open", true}}}, {"deep-link", {{"desktop", {{"schemes", {"vantorel"}}}}}}};
  shell::Builder builder;
  builder.args(std::move(args)).plugin(std::move(plugin));
  auto app = builder.build(std::move(context));
  EXPECT_TRUE(app.has_value());
  return std::move(*app);
}

TEST(SecondStartMessage, CarriesEachArgumentWhole) {
  // The arguments hold what would break a format that joins them with separators: a `|` inside a
  // link, an empty argument, quotes and a line break. Each has to come back as the same element of
  // the list.
  const std::vector<std::string> args{"/usr/bin/vantorel", "vantorel://auth/callback?a=1|b=2", "", "with \"quotes\"\n"};
  auto decoded = decode_second_start(encode_second_start(args, "/home/u"));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->args, args);
  EXPECT_EQ(decoded->cwd, "/home/u");
}

TEST(SecondStartMessage, MalformedMessagesAreRefused) {
  // Besides text that is no JSON, these cover a wrong type for `args`, a number or a list among
  // its elements, a missing `cwd` and an empty argument list. The message is refused as a whole;
  // no part of it is used.
  for (const char* text : {"", "a|b|c", "[]", R"({"args": "x", "cwd": "/"})", R"({"args": ["a", 1], "cwd": "/"})",
                           R"({"args": ["a"]})", R"({"args": [], "cwd": "/"})", R"({"args": [["a"]], "cwd": "/"})"})
    EXPECT_FALSE(decode_second_start(text)) << text;
}

TEST(DeepLinks, TakesOnlyASingleUrlOfAConfiguredScheme) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> accepted;
  } cases[] = {
      {{"/p", "vantorel://auth/callback?cdToken=x"}, "vantorel://auth/callback?cdToken=x"},
      {{"/p", "VANTOREL://auth/callback"}, "vantorel://auth/callback"},
      {{"/p", "vantorel://a", "vantorel://b"}, std::nullopt},
      {{"/p"}, std::nullopt},
      {{"/p", "https://example.com/"}, std::nullopt},
      {{"/p", "not a url"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new object for each case, so that current() cannot show a link left by the case before.
    DeepLinks links({"vantorel"});
    EXPECT_EQ(links.accept_args(c.args), c.accepted) << c.args.back();
    // current() gives a list with the one accepted link, or null, not an empty list, when there is
    // none.
    EXPECT_EQ(links.current(), c.accepted ? json::array({*c.accepted}) : json(nullptr)) << c.args.back();
  }
}

TEST(DeepLinks, GetCurrentGivesTheLinkOfTheFirstStart) {
  // Declared before the app so that it is destroyed after it: the app's folders exist for as long
  // as the app does.
  TempHome home;
  auto app = make_app(deep_link_plugin(), {}, {"/p", "vantorel://auth/callback?cdToken=t"});
  auto reply = call(*app, "plugin:deep-link|get_current");
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, json::array({"vantorel://auth/callback?cdToken=t"}));
}

TEST(DeepLinks, RegistersTheSchemeHandlerAndKeepsOtherDefaults) {
  TempHome home;
  // The stream is a temporary and is closed at the end of this statement, so the list is complete
  // on disk before the plug-in reads it. It already names another handler for the scheme and has a
  // second section behind it.
  std::ofstream(home.root / "config/mimeapps.list")
      << "[Default Applications]\ntext/html=firefox.desktop\n"
      << "x-scheme-handler/vantorel=old.desktop\n[Added Associations]\nx=y\n";
  auto app = make_app(deep_link_plugin());
  ASSERT_TRUE(register_deep_link_schemes(*app));
  const auto entry = read_file(home.root / "data/applications/test.app-url-handler.desktop");
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/vantorel;\n"), std::string::npos) << entry;
  // The program stands in quotes, followed by `%u`, which the desktop replaces with the link that
  // was opened.
  EXPECT_NE(entry.find("\" %u\n"), std::string::npos) << entry;
  // The old handler's line is replaced where it stands. A second line for the scheme, or one added
  // at the end of the file, would land under [Added Associations] and fail this comparison.
  EXPECT_EQ(
      read_file(home.root / "config/mimeapps.list"),
      "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/vantorel=test.app-url-handler.desktop\n"
      "[Added Associations]\nx=y\n");
}

// Dotfile managers keep the list as a link into a folder of the user's: the file it leads to
// takes the handler and the link stays. A link in a folder others may write to, or one leading
// into such a folder, is refused and nothing is written.
TEST(DeepLinks, AListKeptAsALinkOfTheUsersIsFollowedOnlyInFoldersOfTheUsers) {
  // One way of reaching the list by a link. The two refused cases differ in where the shared
  // folder sits: in the third the link itself lies in it, in the fourth only the file the link
  // leads to.
  struct Case {
    const char* name;
    const char* link_folder;  // below the home: where XDG_CONFIG_HOME points
    const char* target;       // below the home: the file the link leads to
    bool followed;
  } cases[] = {
      {"into the user's own folder", "config", "dotfiles/mimeapps.list", true},
      {"through a second link", "config", "dotfiles/second-link", true},
      {"from a shared folder", "shared", "dotfiles/mimeapps.list", false},
      {"into a shared folder", "config", "shared/mimeapps.list", false},
  };
  for (const auto& c : cases) {
    TempHome home;
    for (const char* folder : {"dotfiles", "shared"}) fs::create_directories(home.root / folder);
    // A folder every user may write to, as the shared temporary folder is.
    fs::permissions(home.root / "shared", fs::perms(01777));
    const std::string old_list = "[Default Applications]\ntext/html=firefox.desktop\n";
    std::ofstream(home.root / "dotfiles/mimeapps.list") << old_list;
    std::ofstream(home.root / "shared/mimeapps.list") << old_list;
    // The link's text is relative and so resolves within dotfiles. In the second case the path
    // runs from config/mimeapps.list to dotfiles/second-link and on to dotfiles/mimeapps.list.
    fs::create_symlink("mimeapps.list", home.root / "dotfiles/second-link");
    const auto link = home.root / c.link_folder / "mimeapps.list";
    // In the third case a regular list was just written at this very path, and create_symlink
    // fails on a name that exists. Where nothing is there, remove does nothing.
    fs::remove(link);
    fs::create_symlink(home.root / c.target, link);
    ::setenv("XDG_CONFIG_HOME", (home.root / c.link_folder).c_str(), 1);

    // Built after XDG_CONFIG_HOME is set, so that the plug-in looks for the list in this case's
    // folder.
    auto app = make_app(deep_link_plugin());
    const auto registered = register_deep_link_schemes(*app);
    EXPECT_EQ(registered.has_value(), c.followed) << c.name << ": " << (registered ? "" : registered.error());
    // Checked for refused and followed links alike: a rewrite that put a new file in the link's
    // place would cut the user's list off from the folder it is kept in.
    EXPECT_TRUE(fs::is_symlink(link)) << c.name;
    // The old list ends inside [Default Applications], so the new handler is simply its next line.
    const std::string written = old_list + "x-scheme-handler/vantorel=test.app-url-handler.desktop\n";
    // The file that holds the text at the end of the links, which is not always `target`: for
    // dotfiles/second-link it is dotfiles/mimeapps.list.
    const auto file =
        home.root / (std::string_view(c.target).starts_with("shared") ? "shared" : "dotfiles") / "mimeapps.list";
    EXPECT_EQ(read_file(file), c.followed ? written : old_list) << c.name;
  }
}

// A link of another user's is never followed, wherever it lies.
TEST(DeepLinks, AListLinkOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a link to another user";
  TempHome home;
  fs::create_directories(home.root / "dotfiles");
  std::ofstream(home.root / "dotfiles/mimeapps.list") << "[Default Applications]\n";
  const auto link = home.root / "config/mimeapps.list";
  fs::create_symlink(home.root / "dotfiles/mimeapps.list", link);
  // lchown changes the owner of the link and leaves the file behind it alone. The target still
  // belongs to the user running the test, so the link's owner is the one thing that can cause the
  // refusal.
  ASSERT_EQ(::lchown(link.c_str(), vantorel::testing::kOtherUser, vantorel::testing::kOtherUser), 0);
  auto app = make_app(deep_link_plugin());
  const auto registered = register_deep_link_schemes(*app);
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error(), link.string() + " is a link of another user");
  EXPECT_EQ(read_file(home.root / "dotfiles/mimeapps.list"), "[Default Applications]\n");
}

// The list is read whole and rewritten: one far larger than any desktop writes (garbage, or a
// file planted to exhaust memory at every start) is refused and left as it is.
TEST(DeepLinks, AListFarLargerThanAnyDesktopWritesIsRefusedUnchanged) {
  TempHome home;
  const auto list = home.root / "config/mimeapps.list";
  std::string text = "[Default Applications]\n";
  // Adds lines until the text has passed 2 MiB, that is 2,097,152 bytes. Each name carries the
  // length reached so far, which makes the entries distinct, so the list is well formed and its
  // size alone is at fault.
  while (text.size() <= 2 * 1024 * 1024)
    text += "x-scheme-handler/filler" + std::to_string(text.size()) + "=a.desktop\n";
  std::ofstream(list) << text;
  auto app = make_app(deep_link_plugin());
  const auto registered = register_deep_link_schemes(*app);
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error(), list.string() + " is larger than expected");
  // The whole text is compared, so a list that was cut short or partly rewritten before the
  // refusal would be noticed.
  EXPECT_EQ(read_file(list), text);
}

TEST(DeepLinks, AnExistingMimeappsListKeepsItsMode) {
  TempHome home;
  // Under this mask a newly created file would usually end up as 0644. The list is set to 0600
  // below, so finding 0600 at the end means that the mode was carried over from the old file.
  const auto old_mask = ::umask(022);
  const auto list = home.root / "config/mimeapps.list";
  std::ofstream(list) << "[Default Applications]\n";
  fs::permissions(list, fs::perms(0600));
  auto app = make_app(deep_link_plugin());
  ASSERT_TRUE(register_deep_link_schemes(*app));
  // The mask keeps the twelve permission bits, the set-id and sticky bits included, so an extra
  // one of those would fail the comparison too.
  EXPECT_EQ(static_cast<unsigned>(fs::status(list).permissions()) & 07777u, 0600u);
  ::umask(old_mask);
}

// The entries and the list have the modes a desktop gives them, the folders made for them are
// private, whatever the umask: under 000 nothing of them may be writable by others.
TEST(DesktopEntries, AnOpenUmaskOpensNothing) {
  TempHome home;
  // With both folders gone the plug-ins have to create them, which puts the modes of the new
  // folders under test as well as those of the files.
  fs::remove_all(home.root / "config");
  fs::remove_all(home.root / "data");
  // With no bits masked, a mode asked for at creation is the mode the file gets. A create call
  // that relied on the umask to take write permission away would leave 0666 or 0777 here.
  const auto old_mask = ::umask(0);
  auto links = make_app(deep_link_plugin());
  ASSERT_TRUE(register_deep_link_schemes(*links));
  auto autostart = make_app(autostart_plugin({"--minimized"}));
  EXPECT_EQ(call(*autostart, "plugin:autostart|enable"), json(nullptr));
  ::umask(old_mask);
  const auto mode = [](const fs::path& path) { return static_cast<unsigned>(fs::status(path).permissions()); };
  for (const char* folder : {"config", "config/autostart", "data", "data/applications"})
    EXPECT_EQ(mode(home.root / folder), 0700u) << folder;
  // Readable by others, writable by the owner alone, unlike the folders above, which are closed to
  // others entirely.
  for (const char* file :
       {"config/mimeapps.list", "config/autostart/test.app.desktop", "data/applications/test.app-url-handler.desktop"})
    EXPECT_EQ(mode(home.root / file), 0644u) << file;
}

// Another program of the user's may plant a FIFO at the list or at the entry: neither is waited
// on. The list is then left as it is and the registration fails with the reason; an entry that is
// no regular file is no entry.
TEST(DesktopEntries, AFifoAtTheListOrTheEntryIsRefusedAtOnce) {
  TempHome home;
  const auto list = home.root / "config/mimeapps.list";
  // Opening a FIFO for reading blocks until some process opens it for writing, and here none does.
  // A plain open would therefore hang the start of the program.
  ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
  auto links = make_app(deep_link_plugin());
  const auto registered =
      vantorel::testing::without_waiting_on(list, [&] { return register_deep_link_schemes(*links); });
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error(), list.string() + " is not a regular file");
  // symlink_status looks at the name without opening it or following a link, so the check itself
  // cannot block on the FIFO. It shows that the plug-in did not replace it.
  EXPECT_EQ(fs::symlink_status(list).type(), fs::file_type::fifo);

  auto autostart = make_app(autostart_plugin({"--minimized"}));
  const auto entry = home.root / "config/autostart/test.app.desktop";
  fs::create_directories(entry.parent_path());
  ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
  // Unlike the registration above, this is no error: is_enabled answers false, the same as for an
  // entry that does not exist.
  EXPECT_EQ(
      vantorel::testing::without_waiting_on(entry, [&] { return call(*autostart, "plugin:autostart|is_enabled"); }),
      json(false));
  EXPECT_EQ(fs::symlink_status(entry).type(), fs::file_type::fifo);
}

// Takes the entry through its whole life and asks is_enabled after each change, so that the answer
// is seen to follow the file and not a value kept from the last command.
TEST(Autostart, EntryIsWrittenReadAndRemoved) {
  TempHome home;
  auto app = make_app(autostart_plugin({"--minimized"}));
  const auto entry = home.root / "config/autostart/test.app.desktop";
  EXPECT_EQ(call(*app, "plugin:autostart|is_enabled"), json(false));
  EXPECT_EQ(call(*app, "plugin:autostart|enable"), json(nullptr));
  EXPECT_EQ(call(*app, "plugin:autostart|is_enabled"), json(true));
  const auto text = read_file(entry);
  // The first quote closes the program's path. The argument has quotes of its own and ends the
  // line, so nothing follows it in the command.
  EXPECT_NE(text.find("\" \"--minimized\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
  EXPECT_EQ(call(*app, "plugin:autostart|disable"), json(nullptr));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(call(*app, "plugin:autostart|is_enabled"), json(false));
  EXPECT_EQ(call(*app, "plugin:autostart|disable"), json(nullptr)) << "disabling twice is not an error";
}

// The entry starts the program with the launch arguments the caller names, each one of the
// plug-in's own; none named is all of them. An argument of another kind is refused and the entry
// stays as it was: what runs at every log-in is not the page's to write.
TEST(Autostart, EntryCarriesTheLaunchArgumentsAsked) {
  TempHome home;
  auto app = make_app(autostart_plugin({"--minimized"}));
  const auto entry = home.root / "config/autostart/test.app.desktop";
  // Gives the last quoted argument of the Exec line. The search for a quote starts at the last
  // character but one, which skips the closing quote and finds the opening one: a line ending in
  // `"/p" "--minimized"` gives `"--minimized"`. With no launch argument it would give the
  // program's path.
  const auto exec = [&] {
    std::istringstream lines(read_file(entry));
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("Exec=")) return line.substr(line.rfind('"', line.size() - 2));
    return std::string("no Exec line");
  };
  // An empty list is not the same as leaving `args` out: it writes an entry without launch
  // arguments, while the plain call in the test above wrote --minimized.
  EXPECT_EQ(call(*app, "plugin:autostart|enable", {{"args", json::array()}}), json(nullptr));
  EXPECT_EQ(read_file(entry).find("--minimized"), std::string::npos) << read_file(entry);
  EXPECT_EQ(call(*app, "plugin:autostart|enable", {{"args", {"--minimized"}}}), json(nullptr));
  EXPECT_EQ(exec(), "\"--minimized\"");
  EXPECT_EQ(call(*app, "plugin:autostart|enable", {{"args", {"--minimized", "--minimized"}}}), json(nullptr));
  EXPECT_EQ(exec(), "\"--minimized\"") << "each argument once";

  struct Refused {
    json args;
    const char* text;
  };
  // Braces make a JSON list, so `{1}` is a list with the number 1, while the last case is a bare
  // text. The second case shows that one unknown argument refuses the whole call, even next to a
  // permitted one.
  for (const auto& [args, text] : std::vector<Refused>{
           {{"--debug"}, "`--debug` is not a launch argument of this program (--minimized)"},
           {{"--minimized", "-e"}, "`-e` is not a launch argument of this program (--minimized)"},
           {{1}, "invalid args `args` for command `enable`: invalid type: integer `1`, expected a string"},
           {"--minimized",
            "invalid args `args` for command `enable`: invalid type: string \"--minimized\", expected a sequence"},
       }) {
    EXPECT_EQ(call(*app, "plugin:autostart|enable", {{"args", args}}).error(), json(text)) << args;
    // Each refusal is followed by this check, because the entry written before the loop must
    // survive all four: arguments are checked before the file is touched.
    EXPECT_EQ(exec(), "\"--minimized\"") << "unchanged";
  }
}

// Keyed by the plug-in's name. The first list holds the patterns of links that open, where `*`
// stands for whatever follows the scheme; the second list is left empty.
const std::map<std::string, shell::acl::Scope> kOpenerScope{
    {"opener", {{"mailto:*", "tel:*", "http://*", "https://*"}, {}}}};

// A link is the page's, and through it the web service's (the update notice's address). A long
// one is refused with an error whatever the thread's stack, and one within the bound is matched
// without recursion: std::regex took a frame per character and overflowed the stack.
TEST(ShellOpen, LongLinksAreMatchedWithoutRecursionOrRefused) {
  auto recorder = std::make_shared<platform::process::Recorder>();
  // Answers a start of xdg-open with exit code 0, so opening counts as a success while no browser
  // is started. What would have been run is kept in calls().
  recorder->on("xdg-open", platform::process::Output{.exit_code = 0});
  platform::process::ScopedRunner scoped(recorder);
  // The runtime's threads get a small stack, a tenth of the default 8 MiB.
  pthread_attr_t small, previous;
  // The default attributes apply to threads that are created without attributes of their own. They
  // are saved here and put back once both apps are built, so that threads started later, in this
  // test or the next, get the usual stack.
  ASSERT_EQ(pthread_getattr_default_np(&previous), 0);
  pthread_attr_init(&small);
  pthread_attr_setstacksize(&small, 512 * 1024);
  ASSERT_EQ(pthread_setattr_default_np(&small), 0);
  // After the scheme the pattern wants one word character or more, and then at least one further
  // character. Its trailing `.+` runs over the whole rest of the link, which is the part that
  // grows with the link's length.
  auto shell_app = make_app(shell_plugin(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)"));
  auto opener_app = make_app(opener_plugin(), kOpenerScope);
  pthread_setattr_default_np(&previous);
  pthread_attr_destroy(&small);
  pthread_attr_destroy(&previous);

  // The prefix has 29 characters, so 8192 - 29 filler characters give exactly the longest link
  // that is still opened.
  const std::string within = "https://example.com/download?" + std::string(8192 - 29, 'a');
  ASSERT_EQ(within.size(), 8192u);
  EXPECT_EQ(call(*shell_app, "plugin:shell|open", {{"path", within}}), json(nullptr));
  ASSERT_EQ(recorder->calls().size(), 1u);
  // The link reaches the program whole and as a single argument.
  EXPECT_EQ(recorder->calls()[0].args, std::vector<std::string>{within});

  // The 29 characters of the prefix and 100,000 more give the 100029 named in the refusal. The
  // message states the length and leaves the link out.
  const std::string hostile = "https://example.com/download?" + std::string(100'000, 'a');
  const std::string refusal = "Not allowed to open a link of 100029 characters: at most 8192 are opened";
  EXPECT_EQ(call(*shell_app, "plugin:shell|open", {{"path", hostile}}).error(), json(refusal));
  // The two plug-ins share the bound and its wording. This link does fit the opener's scope, so
  // its length is what refuses it.
  EXPECT_EQ(call(*opener_app, "plugin:opener|open_url", {{"url", hostile}}).error(), json(refusal));
  EXPECT_EQ(recorder->calls().size(), 1u) << "nothing more was opened";
}

TEST(Opener, RefusesUrlsOutsideItsScopeAndOpensTheRest) {
  auto recorder = std::make_shared<platform::process::Recorder>();
  recorder->on("xdg-open", platform::process::Output{.exit_code = 0});
  platform::process::ScopedRunner scoped(recorder);
  auto app = make_app(opener_plugin(), kOpenerScope);
  // `-x` has no scheme and would be read by the started program as an option, not as a link.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "-x", "ftp://example.com/"}) {
    auto reply = call(*app, "plugin:opener|open_url", {{"url", url}});
    ASSERT_FALSE(reply) << url;
    EXPECT_EQ(reply.error(), json(std::string("Not allowed to open url ") + url));
  }
  EXPECT_TRUE(recorder->calls().empty());
  // The space stays as it is and does not split the argument: the link is handed to the program
  // directly and not through a shell's command line.
  auto opened = call(*app, "plugin:opener|open_url", {{"url", "https://example.com/a b"}});
  EXPECT_TRUE(opened) << opened.error();
  ASSERT_EQ(recorder->calls().size(), 1u);
  EXPECT_EQ(recorder->calls()[0].program, "xdg-open");
  EXPECT_EQ(recorder->calls()[0].args, std::vector<std::string>{"https://example.com/a b"});
}

// Without a file manager on the bus (here: no bus at all) the folder that holds the item is
// opened, never the item itself; paths that are not absolute or do not exist are refused.
TEST(Opener, RevealOpensTheItemsFolderWithoutAFileManager) {
  TempHome home;
  const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied, because a later setenv may invalidate the text getenv pointed to. `previous` itself is
  // used below only to tell whether the variable was set at all.
  const std::string saved = previous ? previous : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home.root / "no-bus").string()).c_str(), 1);
  fs::create_directories(home.root / "laps");
  std::ofstream(home.root / "laps" / "spa run.ibt") << "x";
  auto recorder = std::make_shared<platform::process::Recorder>();
  recorder->on("xdg-open", platform::process::Output{.exit_code = 0});
  platform::process::ScopedRunner scoped(recorder);
  auto app = make_app(opener_plugin(), kOpenerScope);

  const struct {
    std::string path;
    // Only the start of the error is compared, since for the missing file the system's own reason
    // follows the colon.
    std::string error_start;
  } refused[] = {
      {"laps/spa run.ibt", "Not allowed to reveal laps/spa run.ibt: not an absolute path"},
      {"", "Not allowed to reveal : not an absolute path"},
      {(home.root / "missing.ibt").string(), "Failed to reveal " + (home.root / "missing.ibt").string() + ": "},
  };
  for (const auto& c : refused) {
    auto reply = call(*app, "plugin:opener|reveal_item_in_dir", {{"path", c.path}});
    ASSERT_FALSE(reply) << c.path;
    EXPECT_TRUE(reply.error().get<std::string>().starts_with(c.error_start)) << reply.error();
  }
  EXPECT_TRUE(recorder->calls().empty());

  // Two items are revealed: a file, for which its folder `laps` is opened, and then `laps` itself,
  // for which the folder above it is opened. A folder counts as an item like any other.
  const std::string file = (home.root / "laps" / "spa run.ibt").string();
  EXPECT_EQ(call(*app, "plugin:opener|reveal_item_in_dir", {{"path", file}}), json(nullptr));
  EXPECT_EQ(call(*app, "plugin:opener|reveal_item_in_dir", {{"path", (home.root / "laps").string()}}), json(nullptr));
  ASSERT_EQ(recorder->calls().size(), 2u);
  EXPECT_EQ(recorder->calls()[0].program, "xdg-open");
  // canonical resolves links on the way, so the comparison also holds where the temporary folder
  // is itself reached through a link.
  EXPECT_EQ(recorder->calls()[0].args, std::vector<std::string>{fs::canonical(home.root / "laps").string()});
  EXPECT_EQ(recorder->calls()[1].args, std::vector<std::string>{fs::canonical(home.root).string()});
  if (previous) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

// A file manager on the session bus, as org.freedesktop.FileManager1: records what it was asked
// to show. It serves its calls on a thread and a GLib context of its own.
class FakeFileManager {
 public:
  // Returns once serve() has finished on the thread, so ready() is settled before anyone can ask.
  // The context is made the thread's default before serve() runs, because GDBus delivers the calls
  // for a registered object in the context that was the default when it was registered.
  FakeFileManager() {
    std::promise<bool> ready;
    thread_ = std::thread([this, &ready] {
      g_main_context_push_thread_default(context_);
      ready.set_value(serve());
      // Entered even when serve() failed, so the destructor ends the thread in the same way in
      // both cases.
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    ready_ = ready.get_future().get();
  }
  // The loop is stopped and the thread joined before anything is released, because the thread uses
  // the connection, the loop and the context until it ends. The two checks cover a serve() that
  // failed before it had set them.
  ~FakeFileManager() {
    g_main_loop_quit(loop_);
    thread_.join();
    if (bus_) g_object_unref(bus_);
    if (node_) g_dbus_node_info_unref(node_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  bool ready() const { return ready_; }
  // Gives a copy made under the lock, since the bus thread may add to the list while a test reads
  // it. The outer list has one element for each call, the inner one that call's URIs.
  std::vector<std::vector<std::string>> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  // True when the connection, the object and the name are all in place. The object is registered
  // before the name is requested, so a caller that finds the name on the bus also finds something
  // that answers.
  bool serve() {
    bus_ = shell::testing::new_session_bus_connection();
    if (!bus_) return false;
    node_ = g_dbus_node_info_new_for_xml(R"(<node><interface name="org.freedesktop.FileManager1">
        <method name="ShowItems"><arg name="uris" type="as" direction="in"/><arg name="startup" type="s" direction="in"/></method>
      </interface></node>)",
                                         nullptr);
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args,
            GDBusMethodInvocation* invocation, gpointer self) {
          auto* manager = static_cast<FakeFileManager*>(self);
          const gchar** uris = nullptr;
          const gchar* startup = nullptr;
          // In this format the strings are borrowed from `args` and only the array around them is
          // newly allocated. That is why the array is freed below and its strings are not, and why
          // they are copied first.
          g_variant_get(args, "(^a&s&s)", &uris, &startup);
          std::vector<std::string> shown;
          for (const gchar** u = uris; u && *u; ++u) shown.emplace_back(*u);
          g_free(uris);
          {
            // The lock is held for the append alone and released before the reply goes out.
            // Because the call is stored first, a caller that waits for the reply will find it in
            // shown().
            std::lock_guard lock(manager->mutex_);
            manager->shown_.push_back(std::move(shown));
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    if (!g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1", node_->interfaces[0], &vtable, this,
                                           nullptr, nullptr))
      return false;
    // The name is requested by a blocking call with a limit of 5000 ms, so a bus that does not
    // answer makes serve() return false and the test fail, not hang.
    GVariant* owned =
        g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!owned) return false;
    guint32 result = 0;
    g_variant_get(owned, "(u)", &result);
    g_variant_unref(owned);
    return result == 1;  // the primary owner
  }

  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  // Declared ahead of the mutex and the list, which the thread uses, but started only in the
  // constructor's body, when those members have been constructed.
  std::thread thread_;
  bool ready_ = false;
  std::mutex mutex_;
  std::vector<std::vector<std::string>> shown_;
};

// With a file manager on the session bus, it is asked to show the item itself, by its URI, and
// no folder is opened.
TEST(Opener, RevealAsksTheFileManagerToShowTheItem) {
  constexpr const char* kFlag = "SHELL_OPENER_TEST_ON_PRIVATE_BUS";
  // The first run of this test does not get past this block: it starts the test again on a private
  // bus and returns. The rest runs in that second round, where on_private_bus is true, so the fake
  // never takes the name on the user's own session bus.
  if (!shell::testing::on_private_bus(kFlag)) {
    if (!shell::testing::on_path("dbus-run-session")) GTEST_SKIP() << "dbus-run-session is not installed";
    shell::testing::rerun_on_private_bus(kFlag);
    return;
  }
  TempHome home;
  std::ofstream(home.root / "spa run.ibt") << "x";
  FakeFileManager manager;
  ASSERT_TRUE(manager.ready());
  auto recorder = std::make_shared<platform::process::Recorder>();
  recorder->on("xdg-open", platform::process::Output{.exit_code = 0});
  platform::process::ScopedRunner scoped(recorder);
  auto app = make_app(opener_plugin(), kOpenerScope);
  const fs::path item = fs::canonical(home.root / "spa run.ibt");
  EXPECT_EQ(call(*app, "plugin:opener|reveal_item_in_dir", {{"path", item.string()}}), json(nullptr));
  // One call with one URI is expected. The space in the name becomes %20, while the slashes
  // between the folders stay as they are.
  EXPECT_EQ(manager.shown(),
            (std::vector<std::vector<std::string>>{{"file://" + item.parent_path().string() + "/spa%20run.ibt"}}));
  EXPECT_TRUE(recorder->calls().empty());
}

TEST(ShellOpen, ChecksThePattern) {
  auto recorder = std::make_shared<platform::process::Recorder>();
  recorder->on("xdg-open", platform::process::Output{.exit_code = 0});
  platform::process::ScopedRunner scoped(recorder);
  auto app = make_app(shell_plugin(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)"));
  for (const char* path : {"file:///etc/passwd", "https://", "javascript:x", "/bin/sh"}) {
    auto reply = call(*app, "plugin:shell|open", {{"path", path}});
    EXPECT_FALSE(reply) << path;
  }
  EXPECT_TRUE(recorder->calls().empty());
  // `mailto:team` is matched by the scheme's part of the pattern and `@example.com` by the `.+`
  // behind it.
  EXPECT_EQ(call(*app, "plugin:shell|open", {{"path", "mailto:team@example.com"}}), json(nullptr));
  EXPECT_EQ(recorder->calls().size(), 1u);
}

// ---- HTTP ---------------------------------------------------------------------------------------

// A small HTTP/1.1 server on 127.0.0.1 (port 0), a thread per connection: "/echo" answers with
// the method, the header X-Test and the body; "/echo-head" with the request's head; "/to-echo"
// and "/to-echo-head" redirect there; "/moved/<status>" redirects with that status to the
// server's `elsewhere` (another origin, a hostile service's choice); "/to-outside" redirects off
// the scope; "/big" answers 2000 bytes; "/silent" accepts and never answers; "/stalled" sends its
// head and never the body; "/trickle" sends a byte of its body every 100 ms, without end.
class LocalServer {
 public:
  // The socket is listening before the thread starts and before the constructor returns, so a
  // client may connect at once: its connection waits in the queue until serve() accepts it.
  explicit LocalServer(std::string elsewhere = "http://localhost:1/elsewhere") : elsewhere_(std::move(elsewhere)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    // With port 0 the system chose a free one at bind; it is read back here, because base() needs
    // the real number.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  // The shutdown wakes the thread from accept(), which does not look at the stop token. The
  // descriptor is closed only after the join, so its number cannot be given to another socket
  // while accept() might still use it.
  ~LocalServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.request_stop();
    thread_.join();
    ::close(fd_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve(std::stop_token stop) {
    // Threads of finished connections stay in this list until the server ends. Leaving serve()
    // joins them, so none is still using this object when the destructor goes on.
    std::vector<std::jthread> connections;
    while (!stop.stop_requested()) {
      int c = ::accept(fd_, nullptr, nullptr);
      // A failed accept() is how the loop normally ends: the destructor's shutdown causes it.
      if (c < 0) break;
      connections.emplace_back([this, c](std::stop_token s) {
        answer(c, s);
        ::close(c);
      });
    }
    // All are asked to stop before the first is joined. Otherwise the joins would run one after
    // another, each waiting out a thread that had only just been told.
    for (auto& t : connections) t.request_stop();
  }

  // Without MSG_NOSIGNAL, writing to a client that has hung up would raise SIGPIPE and end the
  // whole test program. Here it gives false, as does a text that was sent only in part.
  static bool send_text(int c, const std::string& text) {
    return ::send(c, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }

  // Sleeps in small steps until the server ends; false then.
  static bool pause(std::stop_token& stop, std::chrono::milliseconds total) {
    // A pause of 100 ms is ten steps of 10 ms, so a request to stop is noticed after about one
    // step.
    for (auto waited = std::chrono::milliseconds(0); waited < total; waited += std::chrono::milliseconds(10)) {
      if (stop.stop_requested()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !stop.stop_requested();
  }

  // Reads one request and answers it; the caller closes the connection afterwards, which matches
  // the "Connection: close" in the replies.
  void answer(int c, std::stop_token stop) const {
    std::string req;
    char buf[4096];
    // A request may arrive in pieces of any size, so reading goes on until the empty line that
    // ends the head. The last piece may already hold the beginning of the body, which is split off
    // below.
    while (req.find("\r\n\r\n") == std::string::npos) {
      auto n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      req.append(buf, n);
    }
    const auto head_end = req.find("\r\n\r\n");
    std::string head = req.substr(0, head_end), body = req.substr(head_end + 4);
    std::size_t length = 0;
    // The name has 16 characters with its colon and space, and stoul stops at the line's end. A
    // request without this header, such as a plain GET, keeps the length 0 and nothing more is
    // read.
    if (auto p = head.find("Content-Length: "); p != std::string::npos) length = std::stoul(head.substr(p + 16));
    while (body.size() < length) {
      auto n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      body.append(buf, n);
    }
    std::string method = head.substr(0, head.find(' '));
    // For `GET /echo HTTP/1.1` the method takes 3 characters, the path begins at 4 and the next
    // space is at 9, so the length is 9 - 3 - 1 = 5 and the path is `/echo`.
    std::string path = head.substr(method.size() + 1, head.find(' ', method.size() + 1) - method.size() - 1);
    std::string x_test;
    // When X-Test is the last header, no line end follows it in `head` and find gives npos. The
    // length is then far more than what is left, and substr takes the rest of the text, which is
    // the value.
    if (auto p = head.find("X-Test: "); p != std::string::npos)
      x_test = head.substr(p + 8, head.find("\r\n", p) - p - 8);
    if (path == "/echo") {
      const std::string text = method + "|" + x_test + "|" + body;
      // Answers 201 and not the usual 200, so that a test can tell the server's own status from
      // one the plug-in might fill in.
      send_text(c, "HTTP/1.1 201 Created\r\nContent-Type: text/plain\r\nContent-Length: " +
                       std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text);
    } else if (path == "/echo-head") {
      send_text(c, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(head.size()) +
                       "\r\nConnection: close\r\n\r\n" + head);
    } else if (path == "/to-echo" || path == "/to-echo-head") {
      // The first four characters, `/to-`, are cut off: `/to-echo-head` leads to `/echo-head`. The
      // address has no host, so the client has to resolve it against the request's own URL.
      send_text(c, "HTTP/1.1 302 Found\r\nLocation: /" + path.substr(4) +
                       "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else if (path.starts_with("/moved/")) {
      // The seven characters of `/moved/` are cut off, so `/moved/307` answers with the status
      // 307.
      send_text(c, "HTTP/1.1 " + path.substr(7) + " Moved\r\nLocation: " + elsewhere_ +
                       "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else if (path == "/binary") {
      // Holds the values 0 to 255 once each, among them the zero byte and bytes that are not valid
      // UTF-8, so a step that treats the body as text would change it.
      std::string every_byte;
      for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
      send_text(c, "HTTP/1.1 200 OK\r\nContent-Length: 256\r\nConnection: close\r\n\r\n" + every_byte);
    } else if (path == "/big") {
      send_text(c, "HTTP/1.1 200 OK\r\nContent-Length: 2000\r\nConnection: close\r\n\r\n" + std::string(2000, 'x'));
    } else if (path == "/silent") {
      while (pause(stop, std::chrono::milliseconds(100))) {}
    } else if (path == "/stalled") {
      // Promises 100 bytes and sends none: the client has a complete head and then waits.
      send_text(c, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n");
      while (pause(stop, std::chrono::milliseconds(100))) {}
    } else if (path == "/trickle") {
      send_text(c, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\nConnection: close\r\n\r\n");
      // Ends when the server stops or when the client has hung up and the send fails.
      while (pause(stop, std::chrono::milliseconds(100)) && send_text(c, "x")) {}
    } else {
      // Any path not named above ends here, /to-outside among them. The target is on another host
      // and port, so a scope that covers base() does not cover it.
      send_text(c,
                "HTTP/1.1 302 Found\r\nLocation: http://localhost:1/elsewhere\r\nContent-Length: 0\r\nConnection: "
                "close\r\n\r\n");
    }
  }

  std::string elsewhere_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::jthread thread_;
};

// A body as "fetch_read_body" hands it over: its bytes in base64; "" when it is no such text.
std::string body_text(const json& reply) {
  if (!reply.is_string()) return "";
  // The length comes from the decoder and not from a search for a terminating zero, since a
  // decoded body may contain zero bytes.
  gsize size = 0;
  guchar* bytes = g_base64_decode(reply.get<std::string>().c_str(), &size);
  std::string s(reinterpret_cast<const char*>(bytes), size);
  g_free(bytes);
  return s;
}

TEST(Http, FetchesWithinTheScope) {
  LocalServer server;
  auto app = make_app(http_plugin(), {{"http", {{server.base() + "/**"}, {}}}});
  // Only checks and keeps the request; it goes out with fetch_send. The data here is a list of
  // byte values, 123 and 125 being `{}`.
  auto rid = call(*app, "plugin:http|fetch",
                  {{"clientConfig",
                    {{"method", "POST"},
                     {"url", server.base() + "/to-echo"},
                     {"headers", json::array({json::array({"X-Test", "yes"})})},
                     {"data", json::array({123, 125})}}}});
  ASSERT_TRUE(rid) << rid.error();
  auto response = call(*app, "plugin:http|fetch_send", {{"rid", *rid}});
  ASSERT_TRUE(response) << response.error();
  // The status and the URL are those of the last hop, /echo, not of the redirect that came first.
  EXPECT_EQ((*response)["status"], 201);
  EXPECT_EQ((*response)["url"], server.base() + "/echo");
  // The id is the one from the response, which stands for the kept body; the request's own id is
  // not used again.
  auto body = call(*app, "plugin:http|fetch_read_body", {{"rid", (*response)["rid"]}});
  ASSERT_TRUE(body);
  // A 302 after a POST continues as a GET without the body, as browsers do.
  EXPECT_EQ(body_text(*body), "GET|yes|");

  // This time the data is a text, which is sent as it is. No X-Test header is given, so the middle
  // field of the echo is empty.
  rid = call(*app, "plugin:http|fetch",
             {{"clientConfig", {{"method", "POST"}, {"url", server.base() + "/echo"}, {"data", "{\"token\":\"t\"}"}}}});
  ASSERT_TRUE(rid);
  response = call(*app, "plugin:http|fetch_send", {{"rid", *rid}});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(body_text(*call(*app, "plugin:http|fetch_read_body", {{"rid", (*response)["rid"]}})),
            "POST||{\"token\":\"t\"}");
}

// The body goes to the page as one base64 text, a third larger than the body: as a list of
// numbers, a reply of 16 MiB took nearly 500 MB to build and send. Every byte arrives as it was.
TEST(Http, TheBodyIsHandedOverAsBase64) {
  LocalServer server;
  auto app = make_app(http_plugin(), {{"http", {{server.base() + "/**"}, {}}}});
  for (const auto& [path, size] : {std::pair{"/big", 2000}, std::pair{"/binary", 256}}) {
    auto rid = call(*app, "plugin:http|fetch", {{"clientConfig", {{"url", server.base() + path}}}});
    ASSERT_TRUE(rid) << rid.error();
    auto response = call(*app, "plugin:http|fetch_send", {{"rid", *rid}});
    ASSERT_TRUE(response) << response.error();
    auto body = call(*app, "plugin:http|fetch_read_body", {{"rid", (*response)["rid"]}});
    ASSERT_TRUE(body) << body.error();
    ASSERT_TRUE(body->is_string()) << path << ": " << body->dump().substr(0, 80);
    // Base64 turns each 3 bytes, or a rest of 1 or 2, into 4 characters. 2000 bytes give 2002 / 3
    // = 667 groups and 2668 characters; 256 bytes give 86 groups and 344 characters.
    EXPECT_EQ(body->get<std::string>().size(), static_cast<std::size_t>((size + 2) / 3 * 4)) << path;
    std::string expected;
    for (int b = 0; b < size; ++b) expected.push_back(std::string_view(path) == "/big" ? 'x' : static_cast<char>(b));
    EXPECT_EQ(body_text(*body), expected) << path;
  }
}

TEST(Http, RefusesUrlsOutsideTheScope) {
  LocalServer server;
  auto app = make_app(http_plugin(), {{"http", {{server.base() + "/**"}, {}}}});
  // The first address differs from the server's in its port alone, which is enough to be outside.
  // These are refused by fetch itself, before there is an id that could be sent.
  for (const std::string url : {"http://127.0.0.1:1/echo", "file:///etc/passwd", "https://example.com/"}) {
    auto reply = call(*app, "plugin:http|fetch", {{"clientConfig", {{"url", url}}}});
    ASSERT_FALSE(reply) << url;
    EXPECT_EQ(reply.error(), json("url not allowed on the configured scope: " + url));
  }
  // A redirect off the scope is refused at the hop.
  auto rid = call(*app, "plugin:http|fetch", {{"clientConfig", {{"url", server.base() + "/to-outside"}}}});
  ASSERT_TRUE(rid);
  auto reply = call(*app, "plugin:http|fetch_send", {{"rid", *rid}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), json("url not allowed on the configured scope: http://localhost:1/elsewhere"));
}

// The service hands its sign-in on by redirects of its own: the session token, the cookie and the
// exchange's one-time code must stay with it. A hostile or compromised service redirects to a
// listener another user holds on a port the scope allows (the local development port): that hop
// is followed without them, and one that would send the body again is refused.
TEST(Http, ARedirectToAnotherOriginCarriesNoCredentialsNorTheBody) {
  vantorel::testing::OtherUsersListener listener;
  if (listener.port() == 0) GTEST_SKIP() << "only root can listen as another user";
  LocalServer service(listener.origin() + "/steal");
  // Both origins are in the scope on purpose: the scope cannot refuse the hop, so what is kept
  // back is kept back by the rule about origins.
  auto app = make_app(http_plugin(), {{"http", {{service.base() + "/**", listener.origin() + "/**"}, {}}}});
  const json credentials = json::array(
      {json::array({"Authorization", "Bearer session-token"}), json::array({"Cookie", "session=session-token"})});
  // Sends one request with the credentials to the service. A null `data` means no body.
  const auto send = [&](const std::string& method, const std::string& path, const json& data) {
    auto rid = call(*app, "plugin:http|fetch",
                    {{"clientConfig",
                      {{"method", method}, {"url", service.base() + path}, {"headers", credentials}, {"data", data}}}});
    EXPECT_TRUE(rid) << rid.error();
    return call(*app, "plugin:http|fetch_send", {{"rid", *rid}});
  };
  for (const char* status : {"301", "302", "303", "307", "308"}) {
    auto followed = send("GET", std::string("/moved/") + status, nullptr);
    ASSERT_TRUE(followed) << status << ": " << followed.error();
    EXPECT_EQ((*followed)["url"], listener.origin() + "/steal") << status;
  }
  // After these three statuses a POST goes on as a GET without its body, so the hop can be
  // followed and the one-time code stays behind.
  for (const char* status : {"301", "302", "303"}) {
    auto followed = send("POST", std::string("/moved/") + status, "{\"token\":\"one-time-code\"}");
    ASSERT_TRUE(followed) << status << ": " << followed.error();
  }
  // These two statuses ask the client to repeat the method and the body, so following them would
  // hand the code over. The request fails, and the error names the address.
  for (const char* status : {"307", "308"}) {
    auto refused = send("POST", std::string("/moved/") + status, "{\"token\":\"one-time-code\"}");
    ASSERT_FALSE(refused) << status;
    EXPECT_EQ(refused.error(),
              json("redirect to another origin with the request's body refused: " + listener.origin() + "/steal"));
  }
  const std::string heard = listener.received();
  // Without this check the next ones would pass for a listener that was not reached at all.
  EXPECT_NE(heard.find("GET /steal HTTP/1.1"), std::string::npos) << "the listener was reached";
  for (const char* secret : {"session-token", "one-time-code", "Authorization", "Cookie"})
    EXPECT_EQ(heard.find(secret), std::string::npos) << secret << " reached the other user:\n" << heard;

  // Within the service's own origin the credentials go along.
  auto own = send("GET", "/to-echo-head", nullptr);
  ASSERT_TRUE(own) << own.error();
  const auto head = body_text(*call(*app, "plugin:http|fetch_read_body", {{"rid", (*own)["rid"]}}));
  EXPECT_NE(head.find("Authorization: Bearer session-token"), std::string::npos) << head;
  EXPECT_NE(head.find("Cookie: session=session-token"), std::string::npos) << head;
}

TEST(Http, RedirectHopsByOrigin) {
  struct Case {
    const char* from;
    const char* to;
    std::expected<RedirectHop, std::string> hop;
  } cases[] = {
      {"https://service.example/a", "https://service.example/b?c", RedirectHop::same_origin},
      {"https://service.example/a", "https://SERVICE.example:443/b", RedirectHop::same_origin},
      {"http://127.0.0.1:3005/a", "http://localhost:3005/a", RedirectHop::other_origin},
      {"http://127.0.0.1:3005/a", "http://127.0.0.1:3006/a", RedirectHop::other_origin},
      {"https://service.example/a", "https://service.example:8443/a", RedirectHop::other_origin},
      {"http://service.example/a", "https://service.example/a", RedirectHop::other_origin},
      {"https://service.example/a", "http://service.example/a",
       std::unexpected("redirect from https to http refused: http://service.example/a")},
      {"https://service.example/a", "http://127.0.0.1:3005/**",
       std::unexpected("redirect from https to http refused: http://127.0.0.1:3005/**")},
      {"https://service.example/a", "http://[::1",
       std::unexpected("redirect to an address that does not parse refused: http://[::1")},
  };
  for (const auto& c : cases) EXPECT_EQ(redirect_hop(c.from, c.to), c.hop) << c.from << " -> " << c.to;
}

// The caller knows what it can use of a reply and how long it can wait: a page that reads a small
// JSON reply is not held by a body of megabytes, nor for minutes by one that trickles in.
TEST(Http, TheCallersBoundAndDeadlineHold) {
  LocalServer server;
  auto app = make_app(http_plugin(), {{"http", {{server.base() + "/**"}, {}}}});
  // Merges the case's bounds into the request's configuration and sends it. The reply, be it a
  // response or an error, is left to the caller to judge.
  const auto send = [&](const std::string& path, json bounds) {
    json config = {{"url", server.base() + path}};
    config.update(bounds);
    auto rid = call(*app, "plugin:http|fetch", {{"clientConfig", config}});
    EXPECT_TRUE(rid) << rid.error();
    return call(*app, "plugin:http|fetch_send", {{"rid", *rid}});
  };
  EXPECT_EQ(send("/big", {{"maxBodyBytes", 1000}}).error(), json("response body larger than 1000 bytes"));
  // The body has exactly 2000 bytes, so a body as large as the bound is still accepted.
  EXPECT_TRUE(send("/big", {{"maxBodyBytes", 2000}}));
  const auto started = std::chrono::steady_clock::now();
  // At a byte every 100 ms, about 15 of the 1,000,000 promised bytes have arrived after 1500 ms.
  // The connection is not idle, so it is the limit on the whole request that ends it.
  EXPECT_EQ(send("/trickle", {{"timeout", 1500}}).error(), json("request timed out after 1500 ms"));
  // The plug-in's own bound is 300 s; the caller's ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  // Refused by fetch, before anything is sent. As the message says, 0 is still allowed.
  EXPECT_EQ(
      call(*app, "plugin:http|fetch", {{"clientConfig", {{"url", server.base() + "/big"}, {"timeout", -1}}}}).error(),
      json("clientConfig.timeout must be a whole number from 0"));
}

TEST(Http, BadRequestsAreRejectedWithTheirReason) {
  auto app = make_app(http_plugin());
  // Each of these is refused by fetch, and the error names the field or value at fault. The line
  // break in the header's value would start a second header, X-B; 300 does not fit into a byte.
  struct Case {
    json config;
    std::string error;
  } cases[] = {
      {{{"url", "http://127.0.0.1/"}, {"headers", json::array({json::array({"X-A", "a\r\nX-B: b"})})}},
       "invalid header X-A"},
      {{{"url", "http://127.0.0.1/"}, {"method", "GE T"}}, "invalid method GE T"},
      {{{"url", 5}}, "clientConfig.url must be a text"},
      {{{"url", "http://127.0.0.1/"}, {"data", {300}}}, "clientConfig.data must be bytes"},
  };
  for (const auto& c : cases) {
    auto reply = call(*app, "plugin:http|fetch", {{"clientConfig", c.config}});
    ASSERT_FALSE(reply) << c.error;
    EXPECT_EQ(reply.error(), json(c.error));
  }
  EXPECT_EQ(call(*app, "plugin:http|fetch_send", {{"rid", 99}}).error(), json("invalid request id"));
}

// Short bounds, so that each way of never finishing ends within the test.
HttpLimits short_limits() {
  // The http tests below are built on these numbers: 1000 bytes is less than the 2000 of /big, and
  // 3 is the bound on waiting requests and, counted separately, on bodies not yet read.
  HttpLimits limits;
  limits.connect_timeout = std::chrono::milliseconds(2000);
  limits.low_speed_time = std::chrono::seconds(1);
  limits.total_time = std::chrono::seconds(3);
  limits.max_pending = 3;
  limits.max_body_bytes = 1000;
  return limits;
}

// Sends one request; nullopt when no answer came within the (generous) bound.
std::optional<shell::Reply> send_within(shell::App& app, const std::string& url, std::chrono::seconds bound) {
  auto rid = call(app, "plugin:http|fetch", {{"clientConfig", {{"url", url}}}});
  // A request refused at this first step comes back as a reply with an error, so nullopt is left
  // to mean that no answer came.
  if (!rid) return rid;
  // Shared with the responder, because this function may give up and return first. An answer that
  // comes later then still finds its promise.
  auto promise = std::make_shared<std::promise<shell::Reply>>();
  auto future = promise->get_future();
  shell::Invocation inv;
  inv.command = "plugin:http|fetch_send";
  inv.payload = json{{"rid", *rid}};
  inv.responder = shell::Responder([promise](shell::Reply r) { promise->set_value(std::move(r)); });
  // Invoked with a responder of its own so that the wait below can have a limit; a request that
  // hangs then fails one test and does not hold up the run.
  app.invoke(std::move(inv));
  if (future.wait_for(bound) != std::future_status::ready) return std::nullopt;
  return future.get();
}

TEST(Http, AServerThatNeverFinishesEndsTheRequestWithAnError) {
  LocalServer server;
  auto app = make_app(http_plugin(short_limits()), {{"http", {{server.base() + "/**"}, {}}}});
  // Three ways of not finishing: no head at all, a head without its body, and a body that keeps
  // coming too slowly. The request's own limit is 3 s, so the 60 s are reached only if that limit
  // does not work.
  for (const char* path : {"/silent", "/stalled", "/trickle"}) {
    auto reply = send_within(*app, server.base() + path, std::chrono::seconds(60));
    ASSERT_TRUE(reply.has_value()) << path << ": no answer";
    ASSERT_FALSE(*reply) << path;
    EXPECT_TRUE(reply->error().is_string()) << path;
  }
}

TEST(Http, ABodyOverTheBoundIsAClearError) {
  LocalServer server;
  auto app = make_app(http_plugin(short_limits()), {{"http", {{server.base() + "/**"}, {}}}});
  auto reply = send_within(*app, server.base() + "/big", std::chrono::seconds(60));
  ASSERT_TRUE(reply.has_value());
  ASSERT_FALSE(*reply);
  EXPECT_EQ(reply->error(), json("response body larger than 1000 bytes"));
  // A request after the failed one still succeeds, so the oversized body has not used up anything
  // the next one needs.
  auto small = send_within(*app, server.base() + "/echo", std::chrono::seconds(60));
  ASSERT_TRUE(small.has_value());
  EXPECT_TRUE(*small) << small->error();
}

TEST(Http, RequestsAndBodiesKeptAreBounded) {
  LocalServer server;
  auto app = make_app(http_plugin(short_limits()), {{"http", {{server.base() + "/**"}, {}}}});
  const json config = {{"clientConfig", {{"url", server.base() + "/echo"}}}};
  std::vector<json> rids;
  // Three requests fill the bound, as fetch keeps each one until it is sent or cancelled. The
  // fourth is refused at once and does not push out an older one.
  for (int i = 0; i < 3; ++i) rids.push_back(*call(*app, "plugin:http|fetch", config));
  EXPECT_EQ(call(*app, "plugin:http|fetch", config).error(), json("too many requests waiting to be sent (3)"));
  EXPECT_EQ(call(*app, "plugin:http|fetch_cancel", {{"rid", rids[0]}}), json(nullptr));
  EXPECT_TRUE(call(*app, "plugin:http|fetch", config)) << "a cancelled request makes room";

  // Bodies that are never read count the same way: a send that would keep one more is refused.
  std::vector<json> bodies;
  // Starts at 1 because rids[0] was cancelled. Sending these two leaves one request waiting, the
  // one added after the cancellation, and two bodies unread.
  for (int i = 1; i < 3; ++i) {
    auto response = call(*app, "plugin:http|fetch_send", {{"rid", rids[i]}});
    ASSERT_TRUE(response) << response.error();
    bodies.push_back((*response)["rid"]);
  }
  // Keeps the third body, which is the last that fits. The next send gets its request accepted,
  // since few are waiting, and is refused only for its body.
  auto third = send_within(*app, server.base() + "/echo", std::chrono::seconds(60));
  ASSERT_TRUE(third.has_value() && *third);
  auto refused = send_within(*app, server.base() + "/echo", std::chrono::seconds(60));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->error(), json("too many response bodies not read (3)"));
  // Reading hands the body over and gives up its place: three unread bodies become two, and the
  // send that follows fills the third place again.
  EXPECT_TRUE(call(*app, "plugin:http|fetch_read_body", {{"rid", bodies[0]}}));
  auto again = send_within(*app, server.base() + "/echo", std::chrono::seconds(60));
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(*again) << "a body read makes room";
}

}  // namespace
