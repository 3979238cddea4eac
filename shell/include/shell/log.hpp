// One process-wide logger with a directive filter.
//
// Directives are comma-separated: a bare level ("info"), a bare target ("sim_bridge", all
// levels) or "target=level". A record is written when the most specific directive whose target
// is a prefix of the record's target allows its level; a record no directive matches is
// dropped. Targets are the program's module paths ("vantorel_lib::hid", "session_store::db").
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::log {

enum class Level { trace = 0, debug = 1, info = 2, warn = 3, error = 4, off = 5 };

struct Directive {
  std::string target;  // empty: every target
  Level level = Level::trace;
};

class Filter {
 public:
  // Parses the directives of `spec`; each piece that does not parse is skipped and reported
  // through `report` as "ignoring `<piece>`: <reason>".
  static Filter parse(std::string_view spec, const std::function<void(const std::string&)>& report);

  void add(Directive directive);
  bool enabled(std::string_view target, Level level) const;
  bool empty() const { return directives_.empty(); }
  const std::vector<Directive>& directives() const { return directives_; }

 private:
  std::vector<Directive> directives_;
};

std::optional<Directive> parse_directive(std::string_view piece, std::string* reason);

// The filter of start-up: the variable's directives (the error level for every target when none
// results), then `app_target` at info (the program's own targets, e.g. "vantorel"). A variable
// that is not UTF-8 counts as empty.
Filter startup_filter(std::string_view variable, std::string_view app_target,
                      const std::function<void(const std::string&)>& report);

// Installs the process-wide logger writing to standard output; colour unless `color` is false.
// A second installation is a fatal error ("failed to set global default subscriber").
void install(Filter filter, bool color);

bool enabled(std::string_view target, Level level);
void write(std::string_view target, Level level, std::string_view message);
void flush();

// A module's logging handle: `constexpr shell::log::Target kLog{"vantorel_lib::hid"};`
struct Target {
  std::string_view name;

  template <class... A>
  void log(Level level, fmt::format_string<A...> f, A&&... args) const {
    if (enabled(name, level)) write(name, level, fmt::format(f, std::forward<A>(args)...));
  }
  template <class... A>
  void trace(fmt::format_string<A...> f, A&&... a) const {
    log(Level::trace, f, std::forward<A>(a)...);
  }
  template <class... A>
  void debug(fmt::format_string<A...> f, A&&... a) const {
    log(Level::debug, f, std::forward<A>(a)...);
  }
  template <class... A>
  void info(fmt::format_string<A...> f, A&&... a) const {
    log(Level::info, f, std::forward<A>(a)...);
  }
  template <class... A>
  void warn(fmt::format_string<A...> f, A&&... a) const {
    log(Level::warn, f, std::forward<A>(a)...);
  }
  template <class... A>
  void error(fmt::format_string<A...> f, A&&... a) const {
    log(Level::error, f, std::forward<A>(a)...);
  }
};

// Lets a line that could be written on every pass of a loop through at most once per interval,
// from any thread; process-wide instances are constant-initialised. The line of a pass it turns
// away is written at a lower level instead (debug), so it is still there when asked for.
class Throttle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit constexpr Throttle(Clock::duration interval) : interval_(interval.count()) {}

  // True for the first call, and for a call at least the interval after the last one let through.
  bool allow(Clock::time_point now = Clock::now());
  // `preferred` when the line may go through now, else debug.
  Level level(Level preferred = Level::info) { return allow() ? preferred : Level::debug; }

 private:
  static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::min();
  std::int64_t interval_;
  std::atomic<std::int64_t> last_{kNever};
};

// `text` as one line of visible text, as every record is written: control characters (C0, DEL,
// C1, the line and paragraph separators) in the escapes of `debug_text` ("\n", "\u{1b}"), and
// bytes that are no UTF-8 as "\x{ff}"; all else unchanged.
std::string printable(std::string_view text);

// The debug form of a text, as log lines and error texts quote it: between double quotes, with
// quotes, backslashes and control characters escaped (`"a \"b\"\n"`).
std::string debug_text(std::string_view text);
// An optional text in the same form: None, or Some("...").
std::string debug_option(const std::optional<std::string>& text);

// For tests: while a Capture lives, every record (of any level and target) is also handed to it.
struct Record {
  Level level;
  std::string target;
  std::string message;
};

class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::vector<Record> records() const;
  bool contains(std::string_view message_part) const;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace shell::log

namespace shell {
// The exit status of a program that could not go on.
inline constexpr int kFatalExitCode = 101;

// Ends the process at once: the log flushed, the message alone on a line of standard error, exit
// status kFatalExitCode. A start that meets a limit of the machine, a setting it cannot use or an
// instance that does not take its hand-over ends so, with no signal and no core dump.
[[noreturn]] void fatal(std::string_view message);

// From now on an exception that nothing catches, on any thread, ends the process as `fatal` does
// instead of aborting with a core dump: "<who> cannot go on: out of memory" for a refused
// allocation, "<who> cannot go on: <what>" for any other (a thread that could not be made). At a
// limit of the machine there is nothing to debug. A terminate without an exception (a fault of
// the program itself) still aborts. `who` must outlive the process (a literal).
void end_uncaught_exceptions_plainly(const char* who);

// Ends the process with "<who> cannot go on: <what>" and kFatalExitCode, allocating nothing: for
// the handlers of failures that may be the allocator's own.
[[noreturn]] void cannot_go_on(std::string_view who, std::string_view what);
}  // namespace shell
