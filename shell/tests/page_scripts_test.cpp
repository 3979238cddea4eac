// The scripts a window hands its page: in batches at most one a frame, and while the window is off
// screen only each channel's latest message, in order with everything else.
#include "gtk/page_scripts.hpp"

#include <gtest/gtest.h>

namespace {

using shell::gtk::ScriptQueue;
constexpr std::int64_t kFrame = ScriptQueue::kBatchInterval;
constexpr std::int64_t kStart = 5'000'000;  // µs on the monotonic clock

TEST(PageScripts, NamesAndKeysAreStringsInTheScript) {
  const shell::json payload = {{"k", "v"}};
  EXPECT_EQ(shell::gtk::event_script("window.__s", "a\");x(\"", payload),
            R"(window.__s && window.__s.event("a\");x(\"",{"k":"v"});)");
  EXPECT_EQ(shell::gtk::reply_script("window.__s", "k\"", {{"ok", 1}}),
            R"(window.__s && window.__s.reply("k\"",{"ok":1});)");
  EXPECT_EQ(shell::gtk::reply_script("window.__s", 7, {{"ok", 1}}), R"(window.__s && window.__s.reply(7,{"ok":1});)");
  EXPECT_EQ(shell::gtk::channel_script("window.__s", 3, R"({"v":1})"),
            R"(window.__s && window.__s.channel(3,{"v":1});)");
}

TEST(PageScripts, AScriptAfterAQuietFrameGoesAtOnceTheRestWaitForTheFrame) {
  ScriptQueue queue;
  EXPECT_EQ(queue.add("a;", std::nullopt, true, kStart), 0);
  // One batch is asked for at a time; what comes meanwhile goes with it.
  EXPECT_EQ(queue.add("b;", 1u, true, kStart + 1'000), std::nullopt);
  EXPECT_EQ(queue.take(kStart + 2'000), "a;b;");
  EXPECT_EQ(queue.add("c;", std::nullopt, true, kStart + 5'000), kStart + 2'000 + kFrame - (kStart + 5'000));
  EXPECT_EQ(queue.take(kStart + 2'000 + kFrame), "c;");
  EXPECT_EQ(queue.add("d;", std::nullopt, true, kStart + 3 * kFrame), 0);
  EXPECT_EQ(queue.take(kStart + 3 * kFrame), "d;");
  EXPECT_EQ(queue.take(kStart + 4 * kFrame), "");
}

TEST(PageScripts, OffScreenEachChannelKeepsItsLatestMessageUntilAReplyOrTheWindowShows) {
  ScriptQueue queue;
  EXPECT_EQ(queue.add("1a;", 1u, false, kStart), std::nullopt);
  EXPECT_EQ(queue.add("2a;", 2u, false, kStart), std::nullopt);
  EXPECT_EQ(queue.add("1b;", 1u, false, kStart), std::nullopt);
  EXPECT_EQ(queue.take(kStart + kFrame), "");
  // A reply or an event goes as ever, after the channels' latest messages.
  EXPECT_EQ(queue.add("reply;", std::nullopt, false, kStart + 3 * kFrame), 0);
  EXPECT_EQ(queue.take(kStart + 3 * kFrame), "1b;2a;reply;");

  EXPECT_EQ(queue.add("2b;", 2u, false, kStart + 5 * kFrame), std::nullopt);
  EXPECT_EQ(queue.add("2c;", 2u, false, kStart + 5 * kFrame), std::nullopt);
  EXPECT_EQ(queue.came_on_screen(kStart + 5 * kFrame), 0);
  EXPECT_EQ(queue.take(kStart + 5 * kFrame), "2c;");
  // Nothing held: coming on screen asks for no batch.
  EXPECT_EQ(queue.came_on_screen(kStart + 7 * kFrame), std::nullopt);
  // On screen, every message goes.
  EXPECT_EQ(queue.add("2d;", 2u, true, kStart + 7 * kFrame), 0);
  EXPECT_EQ(queue.add("2e;", 2u, true, kStart + 7 * kFrame), std::nullopt);
  EXPECT_EQ(queue.take(kStart + 7 * kFrame), "2d;2e;");
}

TEST(PageScripts, ADroppedPageRunsNothingThatWasQueued) {
  ScriptQueue queue;
  EXPECT_EQ(queue.add("a;", std::nullopt, true, kStart), 0);
  EXPECT_EQ(queue.add("1a;", 1u, false, kStart), std::nullopt);
  queue.drop();
  EXPECT_EQ(queue.take(kStart + kFrame), "");
  EXPECT_EQ(queue.came_on_screen(kStart + 2 * kFrame), std::nullopt);
}

}  // namespace
