#include "shell/log.hpp"

#include <gtest/gtest.h>

namespace {

using shell::log::Level;

struct Reported {
  std::vector<std::string> lines;
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& l) { lines.push_back(l); };
  }
};

TEST(LogFilter, UnsetVariableGivesErrorsEverywhereAndVantorelInfo) {
  Reported reported;
  auto f = shell::log::startup_filter("", "vantorel", reported.sink());
  EXPECT_TRUE(reported.lines.empty());
  EXPECT_TRUE(f.enabled("sim_bridge::provider", Level::error));
  EXPECT_FALSE(f.enabled("sim_bridge::provider", Level::warn));
  EXPECT_TRUE(f.enabled("vantorel_lib::hid", Level::info));
  EXPECT_TRUE(f.enabled("vantorel_lib::hid", Level::warn));
  EXPECT_FALSE(f.enabled("vantorel_lib::hid", Level::debug));
  // The executable's own target does not begin with "vantorel".
  EXPECT_FALSE(f.enabled("desktop_vantorel", Level::info));
  EXPECT_TRUE(f.enabled("desktop_vantorel", Level::error));
}

TEST(LogFilter, BadDirectiveIsReportedAndSkippedWithoutTheErrorDefault) {
  Reported reported;
  auto f = shell::log::startup_filter("session_store=debug,foo=loud", "vantorel", reported.sink());
  ASSERT_EQ(reported.lines.size(), 1u);
  EXPECT_EQ(reported.lines[0].rfind("ignoring `foo=loud`: ", 0), 0u) << reported.lines[0];
  EXPECT_TRUE(f.enabled("session_store::db", Level::debug));
  // No error-level default was added: a target that neither directive matches writes nothing.
  EXPECT_FALSE(f.enabled("sim_bridge::provider", Level::error));
  EXPECT_TRUE(f.enabled("vantorel_lib::hid", Level::info));
}

// The variable as a whole is ignored when it is not UTF-8, valid pieces included: the default
// filter, and no "ignoring" line.
TEST(LogFilter, VariableThatIsNotUtf8CountsAsEmpty) {
  for (const char* value : {"\xff", "debug\xc3", "sim_bridge=debug,\xed\xa0\x80", "info,\xc0\x80"}) {
    Reported reported;
    auto f = shell::log::startup_filter(value, "vantorel", reported.sink());
    EXPECT_TRUE(reported.lines.empty()) << reported.lines.front();
    EXPECT_TRUE(f.enabled("sim_bridge::provider", Level::error)) << value;
    EXPECT_FALSE(f.enabled("sim_bridge::provider", Level::warn)) << value;
    EXPECT_TRUE(f.enabled("vantorel_lib::hid", Level::info)) << value;
  }
}

TEST(LogFilter, DirectiveForms) {
  struct Case {
    const char* spec;
    const char* target;
    Level level;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {"info", "desktop_vantorel", Level::info, true},
      {"INFO", "anything", Level::info, true},
      {"desktop_vantorel=info", "desktop_vantorel", Level::info, true},
      {"desktop_vantorel=info", "desktop_vantorel", Level::debug, false},
      {"sim_bridge", "sim_bridge::provider", Level::trace, true},
      {"sim_bridge=warn", "sim_bridge::provider", Level::info, false},
      // The most specific directive wins over a broader one, in either order.
      {"sim_bridge=error,sim_bridge::provider=debug", "sim_bridge::provider", Level::debug, true},
      {"sim_bridge::provider=debug,sim_bridge=error", "sim_bridge::adapters", Level::warn, false},
      {"off", "vantorel_lib::hid", Level::error, false},
      {"vantorel=off", "vantorel_lib::hid", Level::error, false},
      {",,info,,", "x", Level::info, true},
  };
  for (const auto& c : cases) {
    auto f = shell::log::Filter::parse(c.spec, nullptr);
    EXPECT_EQ(f.enabled(c.target, c.level), c.enabled) << c.spec << " / " << c.target;
  }
}

TEST(LogFilter, UnparsablePieces) {
  for (const char* piece : {"=info", "a b", "x=", "x=verbose", "[span]"}) {
    Reported reported;
    auto f = shell::log::Filter::parse(piece, reported.sink());
    EXPECT_TRUE(f.empty()) << piece;
    ASSERT_EQ(reported.lines.size(), 1u) << piece;
    EXPECT_EQ(reported.lines[0].rfind(std::string("ignoring `") + piece + "`: ", 0), 0u);
  }
}

TEST(LogCapture, SeesRecordsOfEveryLevel) {
  constexpr shell::log::Target kLog{"shell::test"};
  shell::log::Capture capture;
  kLog.debug("value {}", 42);
  EXPECT_TRUE(capture.contains("value 42"));
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].target, "shell::test");
}

TEST(LogThrottle, LetsALineThroughOncePerInterval) {
  using namespace std::chrono_literals;
  shell::log::Throttle throttle(1s);
  const shell::log::Throttle::Clock::time_point t0{};
  struct Step {
    std::chrono::milliseconds at;
    bool allowed;
  };
  // The interval counts from the last line let through, not from the last one turned away.
  const Step steps[] = {{0ms, true},     {10ms, false},   {999ms, false}, {1000ms, true},
                        {1500ms, false}, {1999ms, false}, {2000ms, true}, {9000ms, true}};
  for (const auto& step : steps) EXPECT_EQ(throttle.allow(t0 + step.at), step.allowed) << step.at.count();
}

// A device's name or a second start's argument carries whatever its author wrote: a record stays
// one line of visible text whatever its values hold.
TEST(LogLine, ValuesCannotStartALineOrDriveTheTerminal) {
  struct Case {
    std::string_view value;
    std::string_view written;
  } cases[] = {
      {"Box\x1b[2J\n2024-01-01T00:00:00Z ERROR forged", R"(Box\u{1b}[2J\n2024-01-01T00:00:00Z ERROR forged)"},
      {"a\r\tb", R"(a\r\tb)"},
      {std::string_view("nul\0end", 7), R"(nul\0end)"},
      {"\x7f", R"(\u{7f})"},
      {"\xc2\x9b[31m", R"(\u{9b}[31m)"},  // C1's CSI, in UTF-8
      {"line\xe2\x80\xa8sep", R"(line\u{2028}sep)"},
      {"\x9b[31m \xff", R"(\x{9b}[31m \x{ff})"},                           // bytes that are no UTF-8
      {"Pédale \xef\xbf\xbd \\n \"q\"", "Pédale \xef\xbf\xbd \\n \"q\""},  // visible text stays as it is
  };
  constexpr shell::log::Target kLog{"vantorel_lib::hid"};
  for (const auto& c : cases) {
    shell::log::Capture capture;
    kLog.info("Connected to HID device: {}", c.value);
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "Connected to HID device: " + std::string(c.written)) << c.written;
  }
}

TEST(DebugText, QuotesAndEscapes) {
  using shell::log::debug_option;
  using shell::log::debug_text;
  EXPECT_EQ(debug_text(""), R"("")");
  EXPECT_EQ(debug_text("Box \"2\"\\"), R"("Box \"2\"\\")");
  EXPECT_EQ(debug_text(std::string_view("a\n\r\t\0\x01\x7f\xc3\xa9", 9)), R"("a\n\r\t\0\u{1}\u{7f}é")");
  EXPECT_EQ(debug_option(std::nullopt), "None");
  EXPECT_EQ(debug_option("pedals"), R"(Some("pedals"))");
}

}  // namespace
