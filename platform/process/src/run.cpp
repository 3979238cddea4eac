// The system runner: stand-ins first, otherwise posix_spawnp with the output read through
// pipes. The child gets a process group of its own so that a time limit ends it together with
// anything it started.
#include "platform/process.hpp"
#include "platform/user_file.hpp"
#include "shell/try.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

// start() hands this to posix_spawnp, so a child gets our environment as it stands at that moment.
extern char** environ;

namespace platform::process {

namespace {

using Clock = std::chrono::steady_clock;

// A runaway child must not exhaust our memory; what it writes beyond this is read and dropped.
constexpr std::size_t kMaxCaptured = 16u << 20;

Error errno_error(int code, std::string_view what) {
  return Error{code, std::string(what) + ": " + std::strerror(code)};
}

struct Pipe {
  FileDescriptor read, write;
};

// Close-on-exec keeps both ends out of children that other threads start meanwhile. The copies
// that run() places on the child's descriptors 1 and 2 don't carry the flag, so those two survive
// the exec.
std::expected<Pipe, Error> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno_error(errno, "pipe"));
  return Pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

// posix_spawn's attribute and file-action objects, released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // The signal mask and ignored signals outlive an exec. The child therefore starts with nothing
    // blocked, and with the default action for the three signals below even if we ignore them.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Group 0 means a new group whose id is the child's own pid; kill_and_reap() depends on that
    // when it signals -pid.
    posix_spawnattr_setpgroup(&attr, 0);
    // An attribute set above has no effect unless its flag is given here.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Turns the command into a null-terminated argv and starts it; a program name without a slash is
// looked up in PATH. {"printf", {"a b"}} becomes "printf", "a b", null. The pointers refer to the
// command's own strings, so it has to outlive the call.
std::expected<Pid, Error> start(const Command& command, SpawnSetup& setup) {
  if (command.program.empty()) return std::unexpected(Error{ENOENT, "no program given"});
  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, command.program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  // posix_spawnp returns the error number instead of setting errno.
  if (rc != 0) return std::unexpected(errno_error(rc, command.program));
  return static_cast<Pid>(pid);
}

// An exit with 7 gives 7; an end by a signal has no exit code and gives -1.
int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Waits for the child until the deadline; false when it is still running then.
bool wait_until(Pid pid, std::optional<Clock::time_point> deadline, int& status) {
  if (!deadline) {
    while (::waitpid(pid, &status, 0) < 0)
      if (errno != EINTR) return true;
    return true;
  }
  for (;;) {
    // waitpid has no timeout, so this asks without blocking and sleeps briefly in between. Asking
    // before looking at the clock lets a child that has already ended count as in time, even when
    // the deadline has just passed.
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return true;
    if (Clock::now() >= *deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Must run while the child is still unreaped: until then its pid can't be given to another
// process, so the signals can't hit a stranger. The wait afterwards is short, as SIGKILL can't be
// caught or ignored.
void kill_and_reap(Pid pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

// Reads both pipes to their end or until the deadline; false on timeout.
bool drain(int out_fd, int err_fd, std::optional<Clock::time_point> deadline, std::string& out, std::string& err) {
  // Both pipes are watched together. Reading one to its end first could hang: the child would
  // block on the other once that was full, and so not close the first.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    int wait_ms = -1;
    if (deadline) {
      // The cast cuts off fractions, so less than a millisecond left counts as timed out.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return false;
      // Capping the wait at a second keeps a long limit within poll's int; the loop just goes
      // round again, so a 5 s limit still lasts 5 s.
      wait_ms = static_cast<int>(std::min<long long>(left, 1000));
    }
    int n = ::poll(fds, 2, wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    for (int i = 0; i < 2; ++i) {
      // revents can also hold POLLHUP or POLLERR, which nobody asked for; the read below then
      // reports the end or the error.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // poll skips negative descriptors. The descriptor itself stays open, since the caller owns
        // it.
        fds[i].fd = -1;
        --open;
        continue;
      }
      auto& sink = *sinks[i];
      // Past the cap the loop keeps reading, or the child would block on a full pipe. With 100
      // bytes of room left, a read of 65536 adds 100.
      if (sink.size() < kMaxCaptured)
        sink.append(buf, std::min<std::size_t>(static_cast<std::size_t>(got), kMaxCaptured - sink.size()));
    }
  }
  return true;
}

std::string normalised_name(std::string_view program) {
  std::string name(base_name(program));
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  if (name.size() > 4 && name.ends_with(".exe")) name.resize(name.size() - 4);
  return name;
}

class SystemRunner final : public Runner {
 public:
  std::expected<Output, Error> run(const Command& command) override {
    if (auto stand_in = find_stand_in(command.program)) return (*stand_in)(command.args);

    auto out_pipe = VANTOREL_TRY(make_pipe());
    auto err_pipe = VANTOREL_TRY(make_pipe());

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, out_pipe.write.get(), 1);
    posix_spawn_file_actions_adddup2(&setup.actions, err_pipe.write.get(), 2);

    std::optional<Clock::time_point> deadline;
    // Taken before the start, and shared by drain() and wait_until(), so the limit covers the
    // whole run and not each step.
    if (command.time_limit) deadline = Clock::now() + *command.time_limit;

    auto pid = VANTOREL_TRY(start(command, setup));
    // Our write ends have to go before drain(): a pipe reports its end once no write end is open,
    // ours included.
    out_pipe.write = FileDescriptor();
    err_pipe.write = FileDescriptor();

    Output result;
    // Output is read before waiting, because a child blocked on a full pipe would not exit. The
    // wait is still needed afterwards: a child can close its output and run on.
    bool in_time = drain(out_pipe.read.get(), err_pipe.read.get(), deadline, result.out, result.err);
    int status = 0;
    if (in_time) in_time = wait_until(pid, deadline, status);
    if (!in_time) {
      kill_and_reap(pid);
      // A fresh result, so that partial output can't be taken for a complete answer.
      Output timed_out;
      timed_out.timed_out = true;
      return timed_out;
    }
    result.exit_code = exit_code_of(status);
    return result;
  }

  std::expected<Pid, Error> spawn(const Command& command) override {
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    auto pid = start(command, setup);
    VANTOREL_TRY(pid);
    // Nobody waits for a started program, so reap it here rather than leave a zombie.
    std::thread([p = *pid] {
      int status = 0;
      while (::waitpid(p, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
    // The thread may already have reaped a program that ended quickly, so the pid is no proof that
    // it still runs, and callers must not wait for it themselves.
    return pid;
  }
};

struct Registry {
  std::mutex mutex;  // guards current and stand_ins
  std::shared_ptr<Runner> system = std::make_shared<SystemRunner>();
  // Members are initialised in the order they are declared, so this has to stay below system.
  std::shared_ptr<Runner> current = system;
  std::map<std::string, StandIn, std::less<>> stand_ins;
};

// Looks for "/NH" in either case and ignores the other arguments; the answer is CSV whatever
// format they ask for.
Output tasklist_stand_in(const std::vector<std::string>& args) {
  bool header = std::none_of(args.begin(), args.end(), [](const std::string& a) {
    std::string lower = a;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower == "/nh";
  });
  Output out;
  out.exit_code = 0;
  if (header) out.out = "\"Image Name\",\"PID\",\"Session Name\",\"Session#\",\"Mem Usage\"\r\n";
  out.out += tasklist_csv(list_processes());
  return out;
}

Registry& registry() {
  static Registry* r = [] {
    auto* reg = new Registry;
    reg->stand_ins.emplace("tasklist", tasklist_stand_in);
    return reg;
  }();
  return *r;
}

}  // namespace

// Cuts at either kind of slash, as Windows paths turn up too: "C:\AC\acs.exe" gives "acs.exe", and
// a trailing slash gives an empty name. The result points into the argument.
std::string_view base_name(std::string_view path) {
  auto cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// The caller's share keeps the runner alive even if set_runner() replaces it during a call.
std::shared_ptr<Runner> runner() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.current;
}

std::shared_ptr<Runner> system_runner() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.system;
}

// Null brings back the system runner. Dropping the last share of the old runner destroys it under
// the lock, so a runner's destructor must not call back into these functions.
void set_runner(std::shared_ptr<Runner> next) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.current = next ? std::move(next) : r.system;
}

// The old runner is fetched before the new one is set. The change holds for the whole process, not
// just this thread, and nested scopes must end in reverse order.
ScopedRunner::ScopedRunner(std::shared_ptr<Runner> next) : previous_(runner()) { set_runner(std::move(next)); }
ScopedRunner::~ScopedRunner() { set_runner(std::move(previous_)); }

void register_stand_in(std::string name, StandIn stand_in) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.stand_ins.insert_or_assign(normalised_name(name), std::move(stand_in));
}

std::optional<StandIn> find_stand_in(std::string_view program) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.stand_ins.find(normalised_name(program));
  if (it == r.stand_ins.end()) return std::nullopt;
  return it->second;
}

std::expected<Output, Error> run(const Command& command) { return runner()->run(command); }
std::expected<Pid, Error> spawn(const Command& command) { return runner()->spawn(command); }

// The program becomes pkexec's first argument, and its own arguments follow unchanged. The time
// limit also covers the time the user takes over the password prompt.
std::expected<Output, Error> run_elevated(const Command& command) {
  Command elevated{"pkexec", {command.program}, command.time_limit};
  elevated.args.insert(elevated.args.end(), command.args.begin(), command.args.end());
  return run(elevated);
}

bool elevation_cancelled(const Output& output) { return output.exit_code == kElevationCancelled; }

// ---- Recorder -------------------------------------------------------------------------------

Recorder& Recorder::on(std::string program, Output output) {
  return on(std::move(program), Answer([output](const Command&) -> std::expected<Output, Error> { return output; }));
}

// Rules are searched from the front, so the first one for a name wins and a later one for the same
// name isn't reached.
Recorder& Recorder::on(std::string program, Answer answer) {
  std::lock_guard lock(mutex_);
  rules_.push_back({normalised_name(program), std::move(answer)});
  return *this;
}

// The caller must hold mutex_. Returning a copy lets run() call the answer after unlocking.
std::optional<Recorder::Answer> Recorder::answer_for(const Command& command) const {
  auto name = normalised_name(command.program);
  for (const auto& rule : rules_)
    if (rule.program == name) return rule.answer;
  return std::nullopt;
}

std::expected<Output, Error> Recorder::run(const Command& command) {
  std::optional<Answer> answer;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the lookup, so refused commands show up in calls() too.
    calls_.push_back(command);
    answer = answer_for(command);
  }
  if (!answer) return std::unexpected(errno_error(ENOENT, command.program));
  // Called without the lock, so an answer may use the recorder itself.
  return (*answer)(command);
}

std::expected<Pid, Error> Recorder::spawn(const Command& command) {
  VANTOREL_TRY(run(command));
  // The answer's output is dropped and just its error passed on. 0 is no real process: kill()
  // would take it as our own group.
  return Pid{0};
}

std::vector<Command> Recorder::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace platform::process
