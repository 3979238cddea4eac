// A child process with its standard output read line by line on a thread of its own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vm {

// How long a wait may last before the test fails: generous, since the machine emulates its
// processor in software and may share the host with other work. Waits end as soon as the state
// they wait for is there. VM_PATIENCE_SECONDS shortens it where a failure is expected.
inline const std::chrono::milliseconds kPatience = [] {
  const char* seconds = std::getenv("VM_PATIENCE_SECONDS");
  return std::chrono::milliseconds(std::chrono::seconds(seconds && *seconds ? std::atoi(seconds) : 60));
}();

// Polls `ready` until it holds; false when it did not within `limit`.
bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit = kPatience);

struct ChildOptions {
  std::vector<std::string> argv;
  std::map<std::string, std::string> env;  // over this process's environment
  std::string stdout_file;                 // empty: lines go to `on_line`
  std::string stderr_file;                 // empty: stderr lines go to `on_line` too
  std::function<void(const std::string&)> on_line;
  bool stdin_pipe = false;
};

class Child {
 public:
  explicit Child(ChildOptions options);
  Child(const Child&) = delete;
  ~Child();  // kills the child if it still runs, then reaps it

  pid_t pid() const { return pid_; }
  // Writes a line to the child's standard input (with stdin_pipe).
  void write_line(const std::string& line);
  void close_stdin();
  void signal(int number) const;
  // The exit status (waitpid's), waiting at most `limit`; none if it still runs.
  std::optional<int> wait(std::chrono::milliseconds limit = kPatience);

 private:
  void read_lines(int fd);

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::optional<int> status_;
  std::function<void(const std::string&)> on_line_;
  std::vector<std::thread> readers_;
};

}  // namespace vm
