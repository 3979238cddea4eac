// Two real processes: the second start hands its arguments to the first and exits 0; the
// first emits the deep-link events to a page connected over the loopback host.
#include "built_path.hpp"
#include "loopback_client.hpp"
#include "program.hpp"

#include "platform/process.hpp"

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
using vantorel::testing::RunningProgram;

TEST(SecondStart, HandsItsArgumentsOverAndTheFirstEmitsBothEvents) {
  RunningProgram first;
  ASSERT_NE(first.port, 0) << "the first instance did not start: " << first.log();
  shell::testing::WsClient page(first.port, first.token);
  page.listen("deep-link://new-url");
  page.listen("deep-link-received");

  const std::string link = "vantorel://auth/callback?cdToken=a|b";
  auto second = platform::process::run(
      {.program = vantorel::testing::built_path(VANTOREL_BINARY), .args = {link}, .time_limit = 20s});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->exit_code, 0);

  auto new_url = page.next();
  EXPECT_EQ(new_url["event"], "deep-link://new-url");
  EXPECT_EQ(new_url["payload"], json::array({link}));
  auto received = page.next();
  EXPECT_EQ(received["event"], "deep-link-received");
  EXPECT_EQ(received["payload"], json(link)) << "the link arrives whole, \"|\" included";
  // The one-time code reaches the page, never the log.
  EXPECT_NE(first.log().find("Deep link found in argv: vantorel://auth/callback?cdToken=<redacted>"), std::string::npos)
      << first.log();
  EXPECT_NE(first.log().find("Single instance callback triggered with argv: ["), std::string::npos) << first.log();
  EXPECT_EQ(first.log().find("a|b"), std::string::npos) << first.log();

  // Two links: the deep-link service takes none, each is forwarded on its own.
  second = platform::process::run({.program = vantorel::testing::built_path(VANTOREL_BINARY),
                                   .args = {"vantorel://one", "vantorel://two"},
                                   .time_limit = 20s});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->exit_code, 0);
  EXPECT_EQ(page.next()["payload"], json("vantorel://one"));
  EXPECT_EQ(page.next()["payload"], json("vantorel://two"));

  // An argument is anyone's text: it reaches the log as one line of visible text, with no
  // terminal escape and no line of its own.
  const std::string forged = "vantorel://x\x1b[2J\n2024-01-01T00:00:00.000000Z ERROR desktop_vantorel: forged";
  second = platform::process::run(
      {.program = vantorel::testing::built_path(VANTOREL_BINARY), .args = {forged}, .time_limit = 20s});
  ASSERT_TRUE(second);
  EXPECT_EQ(page.next()["payload"], json(forged));
  const auto log = first.log();
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
  EXPECT_EQ(log.find("\n2024-01-01T00:00:00.000000Z ERROR"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(Deep link found in argv: vantorel://x\u{1b}[2J\n2024-01-01)"), std::string::npos) << log;
  page.close();
}

// A second start whose arguments cannot be handed over says so in a line of its own and ends
// with a failing status, never with a signal and a core dump.
TEST(SecondStart, AHandOverThatCannotBeDoneEndsWithAPlainMessage) {
  RunningProgram first;
  ASSERT_NE(first.port, 0) << "the first instance did not start: " << first.log();
  shell::testing::WsClient page(first.port, first.token);
  page.listen("deep-link-received");
  const auto program = vantorel::testing::built_path(VANTOREL_BINARY);

  // More than a hand-over may carry: refused before a byte is sent.
  auto second = platform::process::run(
      {.program = program, .args = std::vector<std::string>(12, std::string(100'000, 'x')), .time_limit = 20s});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->exit_code, 101) << second->err;
  EXPECT_NE(second->err.find("Vantorel is already running; the arguments of this start are too long to hand over to "
                             "it: 1200"),
            std::string::npos)
      << second->err;
  EXPECT_EQ(second->err.find(" (at "), std::string::npos) << second->err;

  // A running instance that does not answer (stopped, here): the start gives up after its wait.
  ASSERT_EQ(::kill(first.pid(), SIGSTOP), 0);
  const std::string link = "vantorel://auth/callback?cdToken=late";
  second = platform::process::run({.program = program, .args = {link}, .time_limit = 20s});
  ::kill(first.pid(), SIGCONT);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->exit_code, 101) << second->err;
  EXPECT_NE(second->err.find("Vantorel is already running but did not confirm the hand-over of this start's "
                             "arguments"),
            std::string::npos)
      << second->err;
  // What was sent stays with the instance, which takes it once it runs again.
  EXPECT_EQ(page.next()["payload"], json(link));
  page.close();
}

}  // namespace
