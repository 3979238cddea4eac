// The desktop handlers against a recording backend: which window requests and events they make.
#include "app/desktop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

using shell::json;
using shell::services::TrayIconEvent;

// What the backend was asked to do, in order, as text that a test can compare whole. The lock
// matters where a request comes from another thread while the test polls, as in the delayed
// minimise.
struct Recording {
  std::mutex mutex;
  std::vector<std::string> requests;  // "show main", "emit deep-link-received \"...\"", "exit 0"
  void add(std::string r) {
    std::lock_guard lock(mutex);
    requests.push_back(std::move(r));
  }
  // Hands over the list and leaves an empty one under the same lock, so each expectation sees only
  // the requests made since the last take, and none is lost or seen twice.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(requests, {});
  }
};

// Stands in for the desktop window: requests become lines in the record, and one flag remembers
// whether the window is on screen, since handlers may ask before they act.
class RecordingBackend final : public shell::Backend {
 public:
  explicit RecordingBackend(Recording& rec) : rec_(rec) {}
  // Returns as soon as ready has run, so SetUp gets control back and the tests call the handlers
  // themselves.
  int run(std::function<void()> ready) override {
    ready();
    return 0;
  }
  // Runs the task on the calling thread before returning, so what a handler posts is already in
  // the record when the handler returns.
  void post(std::function<void()> task) override { task(); }
  void exit(int code) override { rec_.add("exit " + std::to_string(code)); }
  bool window_exists(std::string_view label) const override { return label == "main"; }
  bool window_visible(std::string_view) const override { return visible_; }
  void show_window(std::string_view label) override {
    visible_ = true;
    rec_.add("show " + std::string(label));
  }
  void hide_window(std::string_view label) override {
    visible_ = false;
    rec_.add("hide " + std::string(label));
  }
  // Unlike hiding, minimising leaves the window counted as visible.
  void minimize_window(std::string_view label) override {
    visible_ = true;  // on the taskbar
    rec_.add("minimize " + std::string(label));
  }
  void focus_window(std::string_view label) override { rec_.add("focus " + std::string(label)); }
  void set_title(std::string_view, const std::string&) override {}
  void emit(std::string_view event, const json& payload) override {
    rec_.add("emit " + std::string(event) + " " + shell::to_text(payload));
  }
  bool deliver(const std::string&, std::uint32_t, std::string_view) override { return true; }

 private:
  Recording& rec_;
  // Starts true, a window on screen: the tray-loss test relies on this for its first case. Atomic
  // because a delayed task may change it off the test's thread.
  std::atomic<bool> visible_{true};
};

// The backend keeps a reference to rec, so rec must outlive app. Members are destroyed in reverse
// order, which is why app is declared last.
struct DesktopTest : ::testing::Test {
  Recording rec;
  std::shared_ptr<vantorel::CloseToTray> close_choice = std::make_shared<vantorel::CloseToTray>();
  std::unique_ptr<shell::App> app;
  void SetUp() override {
    shell::Builder builder;
    builder.backend([this](shell::App&) { return std::make_unique<RecordingBackend>(rec); });
    builder.on_window_event(vantorel::hide_on_close_request);
    builder.manage(close_choice);
    auto built = builder.build(shell::Context{});
    // A fatal failure in SetUp keeps the test's body from running, so no test dereferences an
    // empty app.
    ASSERT_TRUE(built);
    app = std::move(*built);
    app->run();  // the recording backend runs no loop: it only installs itself
  }
};

// No tray shows an icon here (no tray icon at all, or one without a host on the bus): a window
// hidden now could not be found again, and one minimised may have no taskbar to come back from,
// so closing it ends the program, whatever the choice of closing to the tray. A tray host's hide
// is the window test's (tests/window), and the host's coming and going the tray's own (tray_test).
TEST_F(DesktopTest, CloseRequestWithoutATrayQuitsAndCancelsTheClose) {
  // Both choices must give the same single request; a "hide main" in either round would fail the
  // comparison.
  for (const bool to_tray : {true, false}) {
    vantorel::set_close_to_tray(*close_choice, to_tray);
    shell::WindowEvent close{shell::WindowEvent::Kind::close_requested, "main"};
    app->window_event(close);
    EXPECT_TRUE(close.prevent_close) << "the exit takes the window with it";
    EXPECT_EQ(rec.take(), std::vector<std::string>{"exit 0"}) << to_tray;
  }
  // Another kind of event passes through the same handler untouched: nothing is cancelled and
  // nothing requested.
  shell::WindowEvent focused{shell::WindowEvent::Kind::focused, "main"};
  app->window_event(focused);
  EXPECT_FALSE(focused.prevent_close);
  EXPECT_TRUE(rec.take().empty());
}

TEST_F(DesktopTest, TrayMenuShowsOrQuits) {
  vantorel::handle_tray_menu_event(*app, "show");
  EXPECT_EQ(rec.take(), (std::vector<std::string>{"show main", "focus main"}));
  vantorel::handle_tray_menu_event(*app, "quit");
  EXPECT_EQ(rec.take(), std::vector<std::string>{"exit 0"});
  // Ids are matched exactly, so "Quit", the item's text, does nothing where "quit" ends the
  // program.
  for (const char* id : {"status", "sep", "Quit", ""}) vantorel::handle_tray_menu_event(*app, id);
  EXPECT_TRUE(rec.take().empty());
}

TEST_F(DesktopTest, OnlyALeftButtonReleaseOnTheIconShowsTheWindow) {
  using K = TrayIconEvent::Kind;
  using B = TrayIconEvent::Button;
  using S = TrayIconEvent::State;
  vantorel::handle_tray_icon_event(*app, {K::click, B::left, S::released});
  EXPECT_EQ(rec.take(), (std::vector<std::string>{"show main", "focus main"}));
  // Each of these differs from the accepted event in state, button or kind; a double click is
  // ignored even with the left button released.
  for (TrayIconEvent e :
       {TrayIconEvent{K::click, B::left, S::pressed}, TrayIconEvent{K::click, B::right, S::released},
        TrayIconEvent{K::click, B::middle, S::released}, TrayIconEvent{K::double_click, B::left, S::released},
        TrayIconEvent{K::enter}, TrayIconEvent{K::move}, TrayIconEvent{K::leave}})
    vantorel::handle_tray_icon_event(*app, e);
  EXPECT_TRUE(rec.take().empty());
}

TEST_F(DesktopTest, SecondStartForwardsEachDeepLinkThenBringsTheWindowForward) {
  vantorel::on_second_instance(*app,
                               {"/usr/bin/vantorel", "vantorel://a|b", "VANTOREL://caps", "x vantorel://inside",
                                "vantorel:/", "vantorel://", "vantorel://a|b"},
                               "/home");
  EXPECT_EQ(rec.take(), (std::vector<std::string>{
                            "emit deep-link-received \"vantorel://a|b\"", "emit deep-link-received \"vantorel://\"",
                            "emit deep-link-received \"vantorel://a|b\"", "focus main", "show main"}));
  // Without a link the window still comes forward. Focus precedes show here, the reverse of the
  // tray menu's order.
  vantorel::on_second_instance(*app, {"/usr/bin/vantorel"}, "/");
  EXPECT_EQ(rec.take(), (std::vector<std::string>{"focus main", "show main"}));
}

TEST_F(DesktopTest, ATrayThatGoesMinimisesTheWindowHiddenInIt) {
  vantorel::tray_host_changed(*app, true);
  EXPECT_TRUE(rec.take().empty());
  vantorel::tray_host_changed(*app, false);
  EXPECT_TRUE(rec.take().empty()) << "a window on screen stays as it is";
  // Only a window that is hidden when the host goes is minimised. The take after hiding drops
  // "hide main", so the last comparison sees the tray's request alone.
  app->hide_window("main");
  rec.take();
  vantorel::tray_host_changed(*app, false);
  EXPECT_EQ(rec.take(), std::vector<std::string>{"minimize main"});
}

TEST_F(DesktopTest, StartedMinimisedWithoutATrayHostMinimisesTheMainWindowAfterHalfASecond) {
  // Taken before setup_app, so the delay measured can only be longer than the real one and the 500
  // ms lower bound cannot fail by timing.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(vantorel::setup_app(*app, true));
  std::vector<std::string> seen;
  // Polls every 20 ms and stops at the first request; the five seconds only bound the wait on a
  // slow machine or when no request comes.
  while (seen.empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    seen = rec.take();
  }
  EXPECT_EQ(seen, std::vector<std::string>{"minimize main"});
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_TRUE(shell::services::tray_by_id(*app, vantorel::kTrayId)) << "the tray icon is kept, bus or not";
}

// The status line follows the device as the tooltip does.
TEST(TrayMenu, TheStatusLineFollowsTheDevice) {
  // An empty name counts as no name and gives "Connected"; when disconnected, the name is ignored.
  const struct {
    bool connected;
    std::optional<std::string> name;
    const char* line;
  } cases[] = {
      {true, "Wheel | Pedals", "\u25CF Wheel | Pedals"},
      {true, std::nullopt, "\u25CF Connected"},
      {true, "", "\u25CF Connected"},
      {false, "Wheel", "\u25CF Disconnected"},
      {false, std::nullopt, "\u25CF Disconnected"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vantorel::tray_status_line(c.connected, c.name), c.line) << c.connected << " " << c.name.value_or("-");
}

TEST(TrayMenu, FourItemsWithTheirTexts) {
  auto menu = vantorel::tray_menu();
  ASSERT_EQ(menu.size(), 4u);
  EXPECT_EQ(menu[0].text, "\u25CF Disconnected");
  // size() counts bytes, not characters, so a change to the text can alter this number without
  // altering its visible length.
  EXPECT_EQ(menu[1].text.size(), 39u);
  EXPECT_FALSE(menu[0].enabled);
  EXPECT_FALSE(menu[1].enabled);
  EXPECT_EQ(menu[2].id, "show");
  EXPECT_EQ(menu[3].text, "Quit");
}

// Names before "=" stay readable and what follows is hidden, even when empty: "b=" becomes
// "b=<redacted>". A piece without "=" is hidden whole, so the empty one in "a=1&&b=" shows as
// "<redacted>" too. The fragment is split off first, so the "?" in "#frag?not=query" starts no
// query. The scheme matches in either case here, and text that is not such a link comes back
// unchanged.
TEST(DeepLinkLog, QueryValuesAndFragmentsAreRedacted) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"vantorel://auth/callback?cdToken=abc123", "vantorel://auth/callback?cdToken=<redacted>"},
      {"vantorel://auth/callback?cdToken=abc&state=s1", "vantorel://auth/callback?cdToken=<redacted>&state=<redacted>"},
      {"vantorel://auth/callback?abc123", "vantorel://auth/callback?<redacted>"},
      {"vantorel://auth/callback?a=1&&b=", "vantorel://auth/callback?a=<redacted>&<redacted>&b=<redacted>"},
      {"vantorel://auth/callback#access=xyz", "vantorel://auth/callback#<redacted>"},
      {"vantorel://x?code=1#frag?not=query", "vantorel://x?code=<redacted>#<redacted>"},
      {"VANTOREL://auth/callback?cdToken=abc", "VANTOREL://auth/callback?cdToken=<redacted>"},
      {"vantorel://devices", "vantorel://devices"},
      {"--minimized", "--minimized"},
      {"https://example.org/?q=kept", "https://example.org/?q=kept"},
  };
  for (const auto& [link, shown] : cases) EXPECT_EQ(vantorel::redact_deep_link(link), shown) << link;
}

}  // namespace
