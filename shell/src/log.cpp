/*
 * Decides which log records go out, turns each message into one visible line, and hands it to a
 * spdlog logger on stdout and to in-memory captures. `install` publishes one logger through an
 * atomic pointer, which `write`, `enabled` and `flush` read without a lock; until then, records
 * reach captures alone. Captures register in a shared list whose mutex also guards their records,
 * and they bypass the filter. The second half ends the process: `fatal` flushes the log and prints
 * an escaped message, while the terminate handler goes through `cannot_go_on`, which avoids both
 * the logger and the heap.
 */
#include "shell/log.hpp"

#include "shell/utf8.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>

namespace shell::log {

namespace {

// The digits count verbosity, 0 for off up to 5 for trace, so they run against the severity order
// that `Filter::enabled` compares by. Empty text matches nothing, which makes "net=" an error.
std::optional<Level> parse_level(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "trace" || lower == "5") return Level::trace;
  if (lower == "debug" || lower == "4") return Level::debug;
  if (lower == "info" || lower == "3") return Level::info;
  if (lower == "warn" || lower == "2") return Level::warn;
  if (lower == "error" || lower == "1") return Level::error;
  if (lower == "off" || lower == "0") return Level::off;
  return std::nullopt;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  return std::all_of(t.begin(), t.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '_' || c == ':' || c == '-' || c == '.'; });
}

// Readers take no lock, so neither member may be reassigned once `install` has published the
// object.
struct Logger {
  Filter filter;
  std::shared_ptr<spdlog::logger> sink;
};

std::atomic<Logger*> g_logger{nullptr};

// `count` follows the size of `captures`, so `write` and `enabled` can skip the mutex when nothing
// is capturing.
struct CaptureRegistry {
  std::mutex mutex;  // guards captures
  std::vector<std::vector<Record>*> captures;
  std::atomic<int> count{0};
};
// A function-local static is built on first use, so a Capture constructed during static
// initialization still finds the registry ready.
CaptureRegistry& captures() {
  static CaptureRegistry registry;
  return registry;
}

// The escape of one control character, as debug_text writes it: \n, \r, \t, \0 or \u{hex}.
void append_control(std::string& out, char32_t c) {
  switch (c) {
    case U'\n': out += "\\n"; break;
    case U'\r': out += "\\r"; break;
    case U'\t': out += "\\t"; break;
    case U'\0': out += "\\0"; break;
    default: out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
  }
}

// What a terminal or a log reader acts on rather than shows: the C0 and C1 controls, DEL, and
// the line and paragraph separators that some viewers break lines at.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::trace: return spdlog::level::trace;
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
    default: return spdlog::level::off;
  }
}

}  // namespace

// Accepts a level, a target, or target=level. A level word wins over a target of the same name:
// "info" sets info for all targets, while "net" means target net at trace. The split is at the
// first '=', so "a=b=info" fails on the level text "b=info". `reason` may be null and is written
// only on failure.
std::optional<Directive> parse_directive(std::string_view piece, std::string* reason) {
  auto eq = piece.find('=');
  if (eq == std::string_view::npos) {
    if (auto level = parse_level(piece)) return Directive{"", *level};
    if (valid_target(piece)) return Directive{std::string(piece), Level::trace};
    if (reason) *reason = "invalid filter directive";
    return std::nullopt;
  }
  auto target = piece.substr(0, eq);
  auto level_text = piece.substr(eq + 1);
  if (!valid_target(target)) {
    if (reason) *reason = "invalid filter directive";
    return std::nullopt;
  }
  auto level = parse_level(level_text);
  if (!level) {
    if (reason)
      *reason =
          "error parsing level filter: expected one of \"off\", \"error\", \"warn\", \"info\", \"debug\", "
          "\"trace\", or a number 0-5";
    return std::nullopt;
  }
  return Directive{std::string(target), *level};
}

Filter Filter::parse(std::string_view spec, const std::function<void(const std::string&)>& report) {
  Filter filter;
  std::size_t start = 0;
  // `<=` admits the empty piece after a trailing comma: "info," ends with start equal to the size,
  // where substr still is valid and the piece is skipped.
  while (start <= spec.size()) {
    auto comma = spec.find(',', start);
    auto piece = spec.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (!piece.empty()) {
      std::string reason;
      if (auto d = parse_directive(piece, &reason))
        filter.add(*d);
      else if (report)
        report("ignoring `" + std::string(piece) + "`: " + reason);
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return filter;
}

void Filter::add(Directive directive) { directives_.push_back(std::move(directive)); }

bool Filter::enabled(std::string_view target, Level level) const {
  // The most specific directive (longest matching target prefix) decides; among equals, the
  // later one.
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    // The prefix is plain text with no regard to "::", so "net" also covers "network", and an
    // empty target covers everything.
    if (!target.starts_with(d.target)) continue;
    if (!best || d.target.size() >= best->target.size()) best = &d;
  }
  // Off is settled here, so the comparison below never has to rank it.
  if (!best || best->level == Level::off) return false;
  return static_cast<int>(level) >= static_cast<int>(best->level);
}

Filter startup_filter(std::string_view variable, std::string_view app_target,
                      const std::function<void(const std::string&)>& report) {
  // A value that is not UTF-8 is no filter at all: not one line about its pieces.
  Filter filter = valid_utf8(variable) ? Filter::parse(variable, report) : Filter{};
  if (filter.empty()) filter.add(Directive{"", Level::error});
  // Added last, this beats a directive for exactly the same target in the variable; one with a
  // longer target, such as a submodule, still takes precedence.
  filter.add(Directive{std::string(app_target), Level::info});
  return filter;
}

void install(Filter filter, bool color) {
  auto logger = std::make_unique<Logger>();
  logger->filter = std::move(filter);
  spdlog::sink_ptr sink;
  if (color) {
    // Colour is forced even when stdout is no terminal; the caller has already decided.
    auto s = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::always);
    sink = s;
  } else {
    sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  }
  logger->sink = std::make_shared<spdlog::logger>("shell", sink);
  logger->sink->set_formatter(
      std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %v", spdlog::pattern_time_type::utc));
  // The logger lets every level through, leaving `Filter` as the one place that decides.
  logger->sink->set_level(spdlog::level::trace);
  logger->sink->flush_on(spdlog::level::trace);
  Logger* expected = nullptr;
  Logger* raw = logger.get();
  // The exchange succeeds only from null, so a second install ends the process instead of swapping
  // a logger that other threads may be using.
  if (!g_logger.compare_exchange_strong(expected, raw))
    fatal("failed to set global default subscriber: a global default trace dispatcher has already been set");
  // Ownership passes to the global pointer; the object then lives until the process ends, so
  // readers never see it freed.
  logger.release();
}

bool Throttle::allow(Clock::time_point now) {
  const std::int64_t t = now.time_since_epoch().count();
  std::int64_t last = last_.load(std::memory_order_relaxed);
  // A refused call leaves `last_` alone, so a steady stream still gets through once per interval:
  // with interval 100 and last 1000, 1099 is refused and 1100 passes.
  if (last != kNever && t - last < interval_) return false;
  // Of two threads at the same moment, one wins.
  return last_.compare_exchange_strong(last, t, std::memory_order_relaxed);
}

bool enabled(std::string_view target, Level level) {
  // A capture takes records of any level, so callers must not skip building a message while one
  // exists. Relaxed order is enough, as the list itself is read under the mutex.
  if (captures().count.load(std::memory_order_relaxed) > 0) return true;
  // Acquire pairs with the exchange in `install`, so a non-null pointer comes with its filter and
  // sink fully built.
  auto* logger = g_logger.load(std::memory_order_acquire);
  return logger && logger->filter.enabled(target, level);
}

// Backslashes already in the text are not doubled, so the result is for reading and cannot be
// decoded back.
std::string printable(std::string_view text) {
  // Nearly every line is plain ASCII and goes out unchanged.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b < 0x7F;
  });
  if (plain) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const char32_t c = next_code_point(text, at);
    // The decoder's replacement character can also be real text. Comparing the consumed bytes with
    // its own encoding tells the two apart, so a genuine U+FFFD is kept.
    if (c == kReplacementCharacter && text.substr(start, at - start) != "\xEF\xBF\xBD") {
      // Bytes that are no UTF-8, each shown by its value: a lone 0x9B is a terminal's CSI.
      for (std::size_t i = start; i < at; ++i) out += fmt::format("\\x{{{:02x}}}", static_cast<unsigned char>(text[i]));
    } else if (is_control(c)) {
      append_control(out, c);
    } else {
      out.append(text.substr(start, at - start));
    }
  }
  return out;
}

void write(std::string_view target, Level level, std::string_view message) {
  auto& reg = captures();
  const bool captured = reg.count.load(std::memory_order_relaxed) > 0;
  auto* logger = g_logger.load(std::memory_order_acquire);
  const bool written = logger && logger->filter.enabled(target, level);
  if (!captured && !written) return;
  // Values from outside (a device's name, a second start's argument, a game's page) must not
  // start a line of their own or drive the terminal: every record is one line of visible text.
  const std::string line = printable(message);
  if (captured) {
    std::lock_guard lock(reg.mutex);
    for (auto* c : reg.captures) c->push_back(Record{level, std::string(target), line});
  }
  // The message is an argument, not the format string, so braces in it are printed as they are.
  if (written) logger->sink->log(to_spdlog(level), "{}: {}", target, line);
}

// The second flush also covers stdio output written past the logger, or before one is installed.
void flush() {
  if (auto* logger = g_logger.load()) logger->sink->flush();
  std::fflush(stdout);
}

// The registry keeps a pointer to `records`, so its address must stay fixed from construction to
// destruction.
struct Capture::Impl {
  std::vector<Record> records;
};

Capture::Capture() : impl_(new Impl) {
  auto& reg = captures();
  std::lock_guard lock(reg.mutex);
  reg.captures.push_back(&impl_->records);
  reg.count.fetch_add(1);
}

Capture::~Capture() {
  auto& reg = captures();
  {
    std::lock_guard lock(reg.mutex);
    // Unregistering under the lock comes before the delete: `write` appends under the same lock,
    // so it cannot touch freed records.
    std::erase(reg.captures, &impl_->records);
    reg.count.fetch_sub(1);
  }
  delete impl_;
}

// Returns a copy, which the caller can read while other threads go on logging.
std::vector<Record> Capture::records() const {
  std::lock_guard lock(captures().mutex);
  return impl_->records;
}

// Records hold the escaped line, so a search for a raw newline finds nothing; look for a backslash
// and n instead.
bool Capture::contains(std::string_view part) const {
  std::lock_guard lock(captures().mutex);
  return std::any_of(impl_->records.begin(), impl_->records.end(),
                     [&](const Record& r) { return r.message.find(part) != std::string::npos; });
}

// Unlike `printable`, this escapes quotes and backslashes too. Bytes from 0x80 up are copied
// unchanged, so UTF-8 sequences stay whole.
std::string debug_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20 || b == 0x7F) {
      append_control(out, b);
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

// The wrapper keeps an empty text, Some(""), apart from an absent one, None.
std::string debug_option(const std::optional<std::string>& text) {
  return text ? "Some(" + debug_text(*text) + ")" : std::string("None");
}

}  // namespace shell::log

namespace shell {
namespace {

const char* g_uncaught_who = "the program";

// Writes without allocating: the failure may be the allocator's refusal.
void write_text(std::string_view text) {
  // The system call may take only part of the text, so the loop goes on with the rest and gives up
  // on an error.
  while (!text.empty()) {
    const auto n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

[[noreturn]] void on_terminate() {
  const char* what = nullptr;
  if (auto exception = std::current_exception()) {
    try {
      // Rethrowing is how the handler learns the type. The specific catches must precede
      // std::exception, their base, or they would never be reached.
      std::rethrow_exception(exception);
    } catch (const std::bad_alloc&) {
      what = "out of memory";
    } catch (const std::system_error& e) {
      // What std::thread throws where the machine gives no more threads or no room for a stack.
      what = e.code() == std::errc::resource_unavailable_try_again
                 ? "no thread can be started (Resource temporarily unavailable)"
                 : e.what();
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "an unknown exception";
    }
  }
  // Termination can come without an exception, for instance when a joinable std::thread is
  // destroyed; there is nothing to print then.
  if (what == nullptr) std::abort();
  cannot_go_on(g_uncaught_who, what);
}

}  // namespace

void cannot_go_on(std::string_view who, std::string_view what) {
  write_text(who);
  write_text(" cannot go on: ");
  write_text(what);
  write_text("\n");
  // _Exit runs no destructors or exit handlers, which could block or fail in a process already
  // broken.
  std::_Exit(kFatalExitCode);
}

// `who` is stored as a pointer, not copied, so it must stay valid until the process ends; a string
// literal does.
void end_uncaught_exceptions_plainly(const char* who) {
  g_uncaught_who = who;
  std::set_terminate(on_terminate);
}

void fatal(std::string_view message) {
  // Flushed first, so earlier log lines are out before the message and are not lost when _Exit
  // skips the stdio buffers.
  log::flush();
  const std::string shown = log::printable(message);
  std::fprintf(stderr, "%s\n", shown.c_str());
  std::fflush(stderr);
  std::_Exit(kFatalExitCode);
}
}  // namespace shell
