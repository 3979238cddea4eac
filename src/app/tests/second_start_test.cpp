// Two real processes: the second start hands its arguments to the first and exits 0; the
// first emits the deep-link events to a page connected over the loopback host.
#include "loopback_client.hpp"

#include <platform/process.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::json;

class RunningProgram {
 public:
  RunningProgram() {
    root_ = fs::temp_directory_path() / ("vantorel-second-start-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(std::random_device{}()));
    for (const char* d : {"run", "data", "config"}) fs::create_directories(root_ / d);
    fs::permissions(root_ / "run", fs::perms::owner_all);
    // Both processes see the same folders; the second inherits them from this process.
    ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("VANTOREL_BACKEND", "loopback", 1);
    ::setenv("VANTOREL_LOOPBACK_PORT", "0", 1);
    ::setenv("VANTOREL_VJOY_BACKEND", "memory", 1);
    ::setenv("VANTOREL_INPUT_BACKEND", "memory", 1);
    ::setenv("VANTOREL_LOG", "desktop_vantorel=info", 1);
    ::setenv("NO_COLOR", "1", 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    const auto err = (root_ / "stderr").string(), out = (root_ / "stdout").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(e, 2);
      ::dup2(o, 1);
      ::execl(VANTOREL_BINARY, VANTOREL_BINARY, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const std::regex line(R"(loopback: http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))");
    for (int i = 0; i < 300 && port == 0; ++i) {
      std::ifstream in(err);
      std::string text((std::istreambuf_iterator<char>(in)), {});
      std::smatch m;
      if (std::regex_search(text, m, line)) {
        port = static_cast<std::uint16_t>(std::stoi(m[1]));
        token = m[2];
      } else {
        std::this_thread::sleep_for(50ms);
      }
    }
  }
  ~RunningProgram() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string log() const {
    std::ifstream in(root_ / "stdout");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  std::uint16_t port = 0;
  std::string token;

 private:
  fs::path root_;
  pid_t pid_ = -1;
};

TEST(SecondStart, HandsItsArgumentsOverAndTheFirstEmitsBothEvents) {
  RunningProgram first;
  ASSERT_NE(first.port, 0) << "the first instance did not start: " << first.log();
  shell::testing::WsClient page(first.port, first.token);
  page.send(json{{"listen", "deep-link://new-url"}});
  page.send(json{{"listen", "deep-link-received"}});
  // The listen messages and the second start travel on different sockets.
  std::this_thread::sleep_for(300ms);

  const std::string link = "vantorel://auth/callback?cdToken=a|b";
  auto second = platform::process::run({.program = VANTOREL_BINARY, .args = {link}, .time_limit = 20s});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->exit_code, 0);

  auto new_url = page.next();
  EXPECT_EQ(new_url["event"], "deep-link://new-url");
  EXPECT_EQ(new_url["payload"], json::array({link}));
  auto received = page.next();
  EXPECT_EQ(received["event"], "deep-link-received");
  EXPECT_EQ(received["payload"], json(link)) << "the link arrives whole, \"|\" included";
  EXPECT_NE(first.log().find("Deep link found in argv: " + link), std::string::npos) << first.log();

  // Two links: the deep-link service takes none, each is forwarded on its own.
  second = platform::process::run({.program = VANTOREL_BINARY, .args = {"vantorel://one", "vantorel://two"}, .time_limit = 20s});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->exit_code, 0);
  EXPECT_EQ(page.next()["payload"], json("vantorel://one"));
  EXPECT_EQ(page.next()["payload"], json("vantorel://two"));
  page.close();
}

}  // namespace
