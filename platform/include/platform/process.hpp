// Running other programs, and the list of running processes.
//
// A program is always started from its argv, never through a shell, so no argument can change
// what runs. Windows programs the application asks for ("tasklist") are answered by stand-ins
// that give the same output from Linux facts. Tests swap the runner for a Recorder.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::process {

struct Command {
  std::string program;            // a name looked up on PATH, or a path
  std::vector<std::string> args;  // argv[1..]
  // Past this the child is killed and its output counts as empty. None: wait for its end.
  std::optional<std::chrono::milliseconds> time_limit;
};

struct Output {
  int exit_code = -1;      // the child's exit status; -1 when it ended by a signal or timed out
  std::string out;         // standard output, whole
  std::string err;         // standard error, whole
  bool timed_out = false;  // killed at the time limit (out and err are then empty)
};

// The program could not be started at all.
struct Error {
  int code = 0;  // errno
  std::string message;
};

using Pid = int;

// pkexec's exit status when the user dismissed the authentication dialog.
inline constexpr int kElevationCancelled = 126;

// How commands are carried out. The system runner forks and execs (after the stand-ins); tests
// install a Recorder.
class Runner {
 public:
  virtual ~Runner() = default;
  virtual std::expected<Output, Error> run(const Command& command) = 0;
  // Starts the program without waiting; its output goes nowhere.
  virtual std::expected<Pid, Error> spawn(const Command& command) = 0;
};

// Runs a command through the current runner and waits for it (or for its time limit).
std::expected<Output, Error> run(const Command& command);
// Starts a command through the current runner and returns at once.
std::expected<Pid, Error> spawn(const Command& command);
// Runs the command elevated: "pkexec <program> <args...>". An exit code of kElevationCancelled
// means the user cancelled.
std::expected<Output, Error> run_elevated(const Command& command);
bool elevation_cancelled(const Output& output);

// The runner in use: the system runner unless a test installed another. Installing nullptr
// restores the system runner.
std::shared_ptr<Runner> runner();
void set_runner(std::shared_ptr<Runner> runner);
std::shared_ptr<Runner> system_runner();

// Installs `runner` for the scope's lifetime and restores the previous one afterwards.
class ScopedRunner {
 public:
  explicit ScopedRunner(std::shared_ptr<Runner> runner);
  ~ScopedRunner();
  ScopedRunner(const ScopedRunner&) = delete;
  ScopedRunner& operator=(const ScopedRunner&) = delete;

 private:
  std::shared_ptr<Runner> previous_;
};

// A program the system runner answers itself instead of executing it (a Windows tool that has
// no Linux binary). Matched by the program's name without folder and without ".exe", ignoring
// letter case. Other platform modules may register their own ("reg", "pnputil").
using StandIn = std::function<Output(const std::vector<std::string>& args)>;
void register_stand_in(std::string name, StandIn stand_in);
std::optional<StandIn> find_stand_in(std::string_view program);

// ---- the process list -----------------------------------------------------------------------

struct ProcessEntry {
  Pid pid = 0;
  // The last component (after "/" or "\") of argv[0]: Wine and Proton start a game with its
  // Windows path as argv[0], so this is the name the game has on Windows. The kernel's `comm`
  // when the command line is empty (kernel threads, zombies) or argv[0] does not end within the
  // first 4 KiB of it.
  std::string name;
  std::uint64_t memory_kib = 0;  // resident set size
};

// "/proc", or the folder named by VANTOREL_PROC_DIR (test fixtures).
std::string proc_root();
// This user's processes under `root` (default: proc_root()), in ascending pid order: a game runs
// as its player, and another user's processes are neither listed nor read. Entries that vanish
// or cannot be read while listing are skipped.
std::vector<ProcessEntry> list_processes();
std::vector<ProcessEntry> list_processes(const std::string& root);

// The names of the processes under `root` (default: proc_root()), as list_processes gives them,
// in no particular order and with repeats; none when the folder cannot be read. Reads only what a
// name needs, for callers that ask every second (the simulator detection).
std::optional<std::vector<std::string>> process_names();
std::optional<std::vector<std::string>> process_names(const std::string& root);

// The last component of a path, split at "/" or "\".
std::string_view base_name(std::string_view path);

// What "tasklist /FO CSV /NH" prints for these processes: one line per process,
// "name","pid","Console","1","12,345 K" ending in CR LF.
std::string tasklist_csv(const std::vector<ProcessEntry>& processes);

// ---- a recorder for tests -------------------------------------------------------------------

// Records every command and answers from a script: the first rule whose program matches (same
// rule as the stand-ins) gives the output; an unmatched command fails with ENOENT.
class Recorder : public Runner {
 public:
  using Answer = std::function<std::expected<Output, Error>(const Command&)>;

  Recorder& on(std::string program, Output output);
  Recorder& on(std::string program, Answer answer);

  std::expected<Output, Error> run(const Command& command) override;
  std::expected<Pid, Error> spawn(const Command& command) override;

  std::vector<Command> calls() const;

 private:
  struct Rule {
    std::string program;
    Answer answer;
  };
  std::optional<Answer> answer_for(const Command& command) const;

  mutable std::mutex mutex_;  // guards rules_ and calls_
  std::vector<Rule> rules_;
  std::vector<Command> calls_;
};

}  // namespace platform::process
