// The single-instance service: where the instances meet, and real starts racing for it.
#include "test_app.hpp"

#include "other_user.hpp"

#include "shell/services/services.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

using namespace shell::services;
using namespace shell::services::testing;
namespace fs = std::filesystem;

TEST(InstanceSocket, AnUnusableRuntimeFolderFallsBackAsAnUnsetOne) {
  TempHome home;
  ::unsetenv("XDG_RUNTIME_DIR");
  const auto fallback = instance_socket_path("test.app");
  ASSERT_TRUE(fallback) << fallback.error();
  EXPECT_EQ(*fallback, (home.root / "cache/vantorel/run/test.app.instance").string());

  std::ofstream(home.root / "a-file") << "x";
  const std::string long_folder = (home.root / std::string(120, 'l')).string();
  fs::create_directories(long_folder);
  fs::permissions(long_folder, fs::perms::owner_all);
  fs::create_directories(home.root / "shared");
  fs::permissions(home.root / "shared", fs::perms::all | fs::perms::sticky_bit);
  struct Case {
    const char* what;
    std::string value;
  } cases[] = {
      {"a missing folder", (home.root / "gone").string()},
      {"a regular file", (home.root / "a-file").string()},
      {"a path too long for a socket", long_folder},
      {"a relative path", "run"},
      {"a folder open to every user, as /tmp", (home.root / "shared").string()},
  };
  for (const auto& c : cases) {
    ::setenv("XDG_RUNTIME_DIR", c.value.c_str(), 1);
    const auto path = instance_socket_path("test.app");
    ASSERT_TRUE(path) << c.what << ": " << path.error();
    EXPECT_EQ(*path, *fallback) << c.what;
  }
  ::setenv("XDG_RUNTIME_DIR", (home.root / "run").c_str(), 1);
  EXPECT_EQ(instance_socket_path("test.app"), (home.root / "run/test.app.instance").string());
}

// Exit code 0 when the program's instance socket has its place while another user's folder stands
// where a fallback folder of the shared temporary folder would be; the reason on standard error
// otherwise.
[[noreturn]] void find_the_socket_beside_another_users_folder() {
  const std::string taken = "/tmp/app.vantorel-" + std::to_string(::geteuid());
  if (!vantorel::testing::own_tmp() ||
      !vantorel::testing::as_other_user([&] { return ::mkdir(taken.c_str(), 0755) == 0; })) {
    std::fprintf(stderr, "cannot make the other user's folder\n");
    std::_Exit(2);
  }
  TempHome home;
  ::unsetenv("XDG_RUNTIME_DIR");
  const auto path = instance_socket_path("app.vantorel");
  if (!path) {
    std::fprintf(stderr, "%s\n", path.error().c_str());
    std::_Exit(1);
  }
  std::_Exit(path->starts_with(home.root.string()) ? 0 : 3);
}

TEST(InstanceSocket, AnotherUsersFolderInTheSharedTemporaryFolderChangesNothing) {
  if (!vantorel::testing::can_play_other_user())
    GTEST_SKIP() << "only root with mount namespaces can play another user here";
  EXPECT_EXIT(find_the_socket_beside_another_users_folder(), ::testing::ExitedWithCode(0), "");
}

// The pipe whose end lets every start of a round run at once: the test closes its write end.
struct Go {
  int read = -1, write = -1;
  Go() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    read = fds[0];
    write = fds[1];
  }
  ~Go() { open(); }
  void open() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
    read = write = -1;
  }
};

// What a start of the program does up to its event loop, in a child of this process: builds the
// app, waits for the end of `go` and sets up the single-instance service. A start that finds an
// instance hands over and ends with 0 inside the set-up; the instance writes "instance" to `out`
// and waits to be ended. The child runs this process's own code without an exec: a start costs a fork, so many
// of them race closely and the test stays short.
[[noreturn]] void start_in_child(const Go& go, int out, const fs::path& runtime_folder) {
  if (runtime_folder.empty())
    ::unsetenv("XDG_RUNTIME_DIR");
  else
    ::setenv("XDG_RUNTIME_DIR", runtime_folder.c_str(), 1);
  // The child's copy of the write end would keep the pipe from ending.
  ::close(go.write);
  shell::Context context;
  context.identifier = "single-instance-probe";
  shell::Builder builder;
  // The wait is the set-up just before the service's, so the starts race from the same point.
  builder.args({"/usr/bin/probe", "--from-test"})
      .plugin(shell::Plugin("go").setup([&go](shell::App&) -> std::expected<void, std::string> {
        char ignored[16];
        while (::read(go.read, ignored, sizeof ignored) > 0) {}
        return {};
      }))
      .plugin(single_instance_plugin(nullptr));
  auto app = builder.build(std::move(context));
  if (!app) ::_exit(1);
  const char line[] = "instance\n";
  if (::write(out, line, sizeof line - 1) < 0) ::_exit(2);
  for (;;) ::pause();
}

// One start in `runtime_folder` (none: $XDG_RUNTIME_DIR unset); its output is read without blocking.
class Start {
 public:
  Start(const Go& go, const fs::path& runtime_folder) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(out[0]);
      start_in_child(go, out[1], runtime_folder);
    }
    ::close(out[1]);
    out_ = out[0];
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
  }
  ~Start() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }

  // Looks once: true when the start has ended (with `exit_code`) or announced itself the instance.
  bool settled() {
    char buffer[64];
    for (ssize_t n; (n = ::read(out_, buffer, sizeof buffer)) > 0;) output_.append(buffer, static_cast<std::size_t>(n));
    if (instance()) return true;
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return pid_ < 0;
  }
  bool instance() const { return output_.find("instance\n") != std::string::npos; }

  int exit_code = -2;

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
};

// A socket file that nobody listens at, as an instance that crashed leaves it.
void leave_stale_socket(const std::string& path) {
  ::unlink(path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  ::close(fd);
}

// The socket path of the probe program in `folder`.
std::string probe_socket(const fs::path& folder) { return (folder / "single-instance-probe.instance").string(); }

// Waits for every start to hand over or become the instance; false when one does neither in time.
bool all_settle(std::vector<std::unique_ptr<Start>>& starts) {
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < until;) {
    bool all = true;
    for (auto& s : starts) all = s->settled() && all;
    if (all) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Starts racing for one folder, round after round: in each, exactly one runs and the others hand
// over and end with 0. The rounds run in a few folders side by side, to keep the test short.
TEST(SingleInstance, OfStartsRacingOverAStaleSocketExactlyOneRuns) {
  TempHome home;
  constexpr int kLanes = 3, kRoundsPerLane = 10, kStarts = 5;
  std::vector<fs::path> lanes;
  for (int lane = 0; lane < kLanes; ++lane) {
    lanes.push_back(home.root / ("run-" + std::to_string(lane)));
    fs::create_directories(lanes.back());
    fs::permissions(lanes.back(), fs::perms::owner_all);
  }
  for (int round = 0; round < kRoundsPerLane; ++round) {
    Go go;
    std::vector<std::vector<std::unique_ptr<Start>>> starts(kLanes);
    for (int lane = 0; lane < kLanes; ++lane) {
      leave_stale_socket(probe_socket(lanes[lane]));
      for (int i = 0; i < kStarts; ++i) starts[lane].push_back(std::make_unique<Start>(go, lanes[lane]));
    }
    go.open();
    for (int lane = 0; lane < kLanes; ++lane) {
      ASSERT_TRUE(all_settle(starts[lane])) << "round " << round << ", lane " << lane;
      int instances = 0;
      for (auto& s : starts[lane]) {
        if (s->instance())
          ++instances;
        else
          EXPECT_EQ(s->exit_code, 0) << "round " << round << ", lane " << lane;
      }
      ASSERT_EQ(instances, 1) << "round " << round << ", lane " << lane;
    }
  }
}

// The instance is the holder of the lock beside the socket. A start that cannot take the lock
// never removes the socket, stale as it looks: it waits for the holder and hands over to it.
TEST(SingleInstance, AStartThatCannotTakeTheLockLeavesTheSocketToItsHolder) {
  TempHome home;
  const fs::path folder = home.root / "run";
  const std::string socket_path = probe_socket(folder);
  leave_stale_socket(socket_path);
  const int lock = ::open((socket_path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  // Told when the start opens the lock file: by then it has found the socket stale.
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(::inotify_add_watch(watch, (socket_path + ".lock").c_str(), IN_OPEN), 0);

  Go go;
  std::vector<std::unique_ptr<Start>> starts;
  starts.push_back(std::make_unique<Start>(go, folder));
  go.open();
  bool opened = false;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !opened && !starts[0]->settled() && std::chrono::steady_clock::now() < until;) {
    pollfd p{watch, POLLIN, 0};
    opened = ::poll(&p, 1, 10) == 1;
  }
  ASSERT_TRUE(opened) << (starts[0]->instance() ? "the start took the instance over" : "the start ended");
  EXPECT_TRUE(fs::is_socket(fs::symlink_status(socket_path))) << "the start removed the holder's socket";

  // The holder comes up at the socket and takes the hand-over.
  ::unlink(socket_path.c_str());
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  pollfd p{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 60'000), 1) << "no hand-over came";
  const int peer = ::accept(listener, nullptr, nullptr);
  std::string message;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(peer, buffer, sizeof buffer, 0)) > 0;)
    message.append(buffer, static_cast<std::size_t>(n));
  ::send(peer, "ok", 2, MSG_NOSIGNAL);
  ::close(peer);
  auto start = decode_second_start(message);
  ASSERT_TRUE(start) << start.error();
  EXPECT_EQ(start->args, (std::vector<std::string>{"/usr/bin/probe", "--from-test"}));
  ASSERT_TRUE(all_settle(starts));
  EXPECT_FALSE(starts[0]->instance());
  EXPECT_EQ(starts[0]->exit_code, 0);
  ::close(listener);
  ::close(watch);
  ::close(lock);
}

// Without a runtime folder the instances meet in the fallback folder of the cache, whose path may
// be longer than a socket's address holds: the first start becomes the instance there and the
// second hands over to it.
TEST(SingleInstance, StartsMeetInAFallbackFolderOfAnyLength) {
  TempHome home;
  const fs::path cache = home.root / std::string(120, 'c');
  fs::create_directories(cache);
  ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  const fs::path folder = cache / "vantorel/run";
  ASSERT_GE(probe_socket(folder).size(), sizeof(sockaddr_un::sun_path));
  Go go;
  go.open();
  std::vector<std::unique_ptr<Start>> first;
  first.push_back(std::make_unique<Start>(go, fs::path()));
  ASSERT_TRUE(all_settle(first));
  ASSERT_TRUE(first[0]->instance()) << "the first start ended with " << first[0]->exit_code;
  EXPECT_TRUE(fs::is_socket(fs::symlink_status(probe_socket(folder))));
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  std::vector<std::unique_ptr<Start>> second;
  second.push_back(std::make_unique<Start>(go, fs::path()));
  ASSERT_TRUE(all_settle(second));
  EXPECT_FALSE(second[0]->instance()) << "a second instance runs beside the first";
  EXPECT_EQ(second[0]->exit_code, 0);
}

// A start that sends its message a byte at a time, never ending it, holds up no other start, and
// is cut off at its deadline.
TEST(SingleInstance, ASlowSenderNeitherHoldsUpAnotherStartNorStaysForEver) {
  TempHome home;
  const fs::path folder = home.root / "run";
  Go go;
  go.open();
  std::vector<std::unique_ptr<Start>> instance;
  instance.push_back(std::make_unique<Start>(go, folder));
  ASSERT_TRUE(all_settle(instance));
  ASSERT_TRUE(instance[0]->instance());

  // Forked before the sender's thread starts, and held at its own `go` until the sender sends.
  Go second_go;
  std::vector<std::unique_ptr<Start>> second;
  second.push_back(std::make_unique<Start>(second_go, folder));

  const int slow = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, probe_socket(folder).c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  // JSON that never ends: an argument list followed by spaces, one every 100 ms, until the
  // instance closes the connection (or the bound of the test ends).
  std::atomic<bool> cut{false};
  std::thread sender([&] {
    const std::string opening = R"({"args":[)";
    if (::send(slow, opening.data(), opening.size(), MSG_NOSIGNAL) < 0) return;
    for (int i = 0; i < 600; ++i) {
      if (::send(slow, " ", 1, MSG_NOSIGNAL) < 0) {
        cut = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  second_go.open();
  EXPECT_TRUE(all_settle(second));
  EXPECT_EQ(second[0]->exit_code, 0) << "the second start did not hand over beside the slow one";
  sender.join();
  EXPECT_TRUE(cut) << "the slow sender was heard for a minute";
  ::close(slow);
}

}  // namespace
