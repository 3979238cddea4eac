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

}  // namespace
