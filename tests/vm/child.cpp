/*
 * Starts a program with its streams on pipes or files and turns what it prints to a pipe into
 * callbacks, one per line. The constructor prepares pipes, environment and arguments, forks, and
 * leaves a reader thread on each output pipe, which runs until end of file. Reaping happens in
 * wait(), which stores the status that signal() and the destructor consult. The destructor joins
 * the readers last, after the process has been reaped.
 */
#include "child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace vm {

namespace {

int open_output(const std::string& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot open " + file + ": " + std::strerror(errno));
  return fd;
}

}  // namespace

// The condition is tested before the clock, so even a zero limit tries it once.
bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

Child::Child(ChildOptions options) : on_line_(std::move(options.on_line)) {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  // Close-on-exec keeps these ends out of programs started later; the copies that dup2 makes below
  // don't carry the flag.
  if (options.stdin_pipe && ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const int out_fd = options.stdout_file.empty() ? -1 : open_output(options.stdout_file);
  const int err_fd = options.stderr_file.empty() ? -1 : open_output(options.stderr_file);
  if (out_fd < 0 && ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (err_fd < 0 && ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");

  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    // Only the name is compared: for "LANG=C" it is "LANG". An inherited entry that options.env
    // overrides is dropped, so the name does not occur twice.
    if (!options.env.contains(entry.substr(0, entry.find('=')))) env_text.push_back(std::move(entry));
  }
  for (const auto& [key, value] : options.env) env_text.push_back(key + "=" + value);
  std::vector<char*> envp;
  // The array points into these strings, so env_text must not grow from here on.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (auto& a : options.argv) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // Its own process group, so that a signal to the test does not reach it by the terminal.
    ::setpgid(0, 0);
    if (in[0] >= 0) ::dup2(in[0], 0);
    ::dup2(out_fd >= 0 ? out_fd : out[1], 1);
    ::dup2(err_fd >= 0 ? err_fd : err[1], 2);
    ::execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails; it does not search PATH, so argv[0] has to be a path.
    std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
    ::_exit(127);
  }
  if (in[0] >= 0) {
    ::close(in[0]);
    stdin_fd_ = in[1];
  }
  // If the parent kept a write end open, the readers would never see end of file.
  for (int fd : {out_fd, err_fd, out[1], err[1]})
    if (fd >= 0) ::close(fd);
  if (out[0] >= 0) readers_.emplace_back([this, fd = out[0]] { read_lines(fd); });
  // With both streams on pipes, on_line_ can run on two threads at once.
  if (err[0] >= 0) readers_.emplace_back([this, fd = err[0]] { read_lines(fd); });
}

Child::~Child() {
  close_stdin();
  if (!status_) {
    ::kill(pid_, SIGKILL);
    wait(std::chrono::hours(1));
  }
  for (auto& reader : readers_) reader.join();
}

void Child::read_lines(int fd) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    // A read can end in the middle of a line: "ab\ncd" delivers "ab" and keeps "cd" for the next
    // read.
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      if (on_line_) on_line_(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  }
  if (!pending.empty() && on_line_) on_line_(pending);
  ::close(fd);
}

void Child::write_line(const std::string& line) {
  const std::string text = line + "\n";
  if (stdin_fd_ < 0) return;
  [[maybe_unused]] auto n = ::write(stdin_fd_, text.data(), text.size());
}

void Child::close_stdin() {
  if (stdin_fd_ < 0) return;
  ::close(stdin_fd_);
  stdin_fd_ = -1;
}

void Child::signal(int number) const {
  // Once reaped, the pid may belong to another process.
  if (!status_) ::kill(pid_, number);
}

std::optional<int> Child::wait(std::chrono::milliseconds limit) {
  if (status_) return status_;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = status;
      return status_;
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace vm
