#include "platform/process.hpp"

#include "other_user.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
namespace proc = platform::process;
using namespace std::chrono_literals;

// A fake proc root: one folder per pid with the files the list reads.
class FakeProc {
 public:
  // `cmdline` holds argv joined by NUL bytes, as the kernel writes it.
  void add(int pid, std::string cmdline, std::string comm = "", std::string statm = "") {
    auto dir = root_ / std::to_string(pid);
    // The folder belongs to the user running the test, which the list requires before it reads a
    // process.
    fs::create_directories(dir);
    std::ofstream(dir / "cmdline", std::ios::binary) << cmdline;
    std::ofstream(dir / "comm") << comm;
    // Without this file the memory is reported as 0.
    if (!statm.empty()) std::ofstream(dir / "statm") << statm;
  }
  const fs::path& root() const { return root_.path(); }

 private:
  vantorel::testing::TempFolder root_{"vantorel-proc"};
};

TEST(ProcessRun, ArgumentsReachTheProgramUninterpreted) {
  // A shell would split, expand and chain these; argv passes them as they are.
  auto out = proc::run({"printf", {"%s|%s", "a b;echo x", "$HOME*"}, std::nullopt});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out, "a b;echo x|$HOME*");
  EXPECT_EQ(out->exit_code, 0);
  EXPECT_FALSE(out->timed_out);
}

// The two streams must arrive apart, and 7 is the shell's own exit code.
TEST(ProcessRun, CapturesStandardErrorAndExitCode) {
  auto out = proc::run({"sh", {"-c", "echo out; echo err >&2; exit 7"}, 5s});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out, "out\n");
  EXPECT_EQ(out->err, "err\n");
  EXPECT_EQ(out->exit_code, 7);
}

TEST(ProcessRun, MissingProgramIsAnError) {
  auto out = proc::run({"vantorel-no-such-program", {}, std::nullopt});
  ASSERT_FALSE(out);
  // The code comes from the failed start, and the message begins with the program's name.
  EXPECT_EQ(out.error().code, ENOENT);
  EXPECT_NE(out.error().message.find("vantorel-no-such-program"), std::string::npos);
}

TEST(ProcessRun, TimeLimitKillsTheChildAndDropsItsOutput) {
  auto start = std::chrono::steady_clock::now();
  // The text is written well before the limit, so an empty result shows that it was dropped rather
  // than not yet there.
  auto out = proc::run({"sh", {"-c", "echo partial; sleep 20"}, 200ms});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->timed_out);
  EXPECT_EQ(out->out, "");
  // The value of a fresh Output: a run that timed out reports no exit status.
  EXPECT_EQ(out->exit_code, -1);
  // Far above the 200 ms limit but well below the 20 s sleep, so it fails if run() waits for the
  // child to finish.
  EXPECT_LT(took, 10s);
}

TEST(ProcessRun, TimeLimitAlsoBoundsAGrandchildHoldingThePipe) {
  // The child exits at once, but what it started keeps standard output open.
  auto start = std::chrono::steady_clock::now();
  // The shell has ended long before the limit, but drain() sees no end of output while the sleep
  // holds the pipe. Killing the process group reaches the sleep as well.
  auto out = proc::run({"sh", {"-c", "sleep 20 & echo started"}, 300ms});
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(ProcessRun, ChildDoesNotInheritOurStandardInput) {
  // With our input, cat could wait until the limit; from /dev/null it reads the end at once and
  // exits with 0.
  auto out = proc::run({"cat", {}, 5s});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out, "");
  EXPECT_EQ(out->exit_code, 0);
}

TEST(ProcessSpawn, StartsWithoutWaiting) {
  auto start = std::chrono::steady_clock::now();
  auto pid = proc::spawn({"sleep", {"5"}, std::nullopt});
  ASSERT_TRUE(pid);
  EXPECT_GT(*pid, 0);
  // Below the 5 s sleep, so waiting for the program would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // A missing program is reported by the call itself, not later.
  EXPECT_FALSE(proc::spawn({"vantorel-no-such-program", {}, std::nullopt}));
}

TEST(ProcessElevated, RunsThroughPkexecAndReportsACancel) {
  auto recorder = std::make_shared<proc::Recorder>();
  proc::Output cancelled;
  cancelled.exit_code = proc::kElevationCancelled;
  // The recorder answers in pkexec's place, so nothing is started and nobody is asked for a
  // password.
  recorder->on("pkexec", cancelled);
  proc::ScopedRunner scope(recorder);

  auto out = proc::run_elevated({"/opt/x/install.sh", {"--quiet", "a b"}, 60s});
  ASSERT_TRUE(out);
  EXPECT_TRUE(proc::elevation_cancelled(*out));
  auto calls = recorder->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].program, "pkexec");
  // "a b" has to stay a single argument behind the script's path.
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"/opt/x/install.sh", "--quiet", "a b"}));
  EXPECT_EQ(calls[0].time_limit, 60s);
}

TEST(ProcessRecorder, MatchesByNameWithoutFolderOrExeAndRefusesTheRest) {
  auto recorder = std::make_shared<proc::Recorder>();
  proc::Output ok;
  ok.exit_code = 0;
  ok.out = "done";
  // "Reg" here and "REG.EXE" below both come down to "reg", which is why the rule matches.
  recorder->on("Reg", ok);
  proc::ScopedRunner scope(recorder);

  auto hit = proc::run({"C:\\Windows\\System32\\REG.EXE", {"query"}, std::nullopt});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->out, "done");
  auto miss = proc::run({"pnputil", {}, std::nullopt});
  ASSERT_FALSE(miss);
  EXPECT_EQ(miss.error().code, ENOENT);
  // The refused command is recorded as well as the answered one.
  EXPECT_EQ(recorder->calls().size(), 2u);
}

TEST(ProcessRecorder, ScopeRestoresTheSystemRunner) {
  {
    proc::ScopedRunner scope(std::make_shared<proc::Recorder>());
    // Compares the pointers themselves, so it tells which runner is set and not just its type.
    EXPECT_NE(proc::runner(), proc::system_runner());
  }
  EXPECT_EQ(proc::runner(), proc::system_runner());
}

TEST(ProcessList, NamesComeFromArgvZerosLastComponent) {
  FakeProc fake;
  // The length is passed because the text contains NUL bytes; without it the string would end at
  // the first one. The kernel cuts comm to 15 characters, as in "iRacingSim64DX1", so the full
  // name expected below can come just from argv[0].
  fake.add(4242, std::string("C:\\Games\\iRacing\\iRacingSim64DX11.exe\0-x\0", 40), "iRacingSim64DX1");
  fake.add(17, std::string("/usr/bin/bash\0--login\0", 22), "bash", "1000 256 0 0 0 0 0");
  fake.add(2, "", "kthreadd\n");  // kernel threads have no command line
  fake.add(99, std::string("Z:\\home\\u\\Le Mans Ultimate.exe\0", 32), "Le Mans Ultimat");
  // argv[0] of a thousand characters, and one too long to be read: the kernel's name then.
  fake.add(4999, "/opt/" + std::string(1000, 'd') + "/deep.exe" + std::string("\0--flag\0", 8), "deep.exe");
  // argv[0] is 5 + 6000 + 9 = 6014 characters, so the scan's 4096-byte read fills up without
  // meeting a NUL and comm is used, minus its newline. The one before it has 1014 characters and
  // fits.
  fake.add(5000, "/opt/" + std::string(6000, 'd') + "/long.exe" + std::string("\0--flag\0", 8), "long.exe\n");
  // Folders that aren't processes. "12abc" starts with a number, but the whole name has to be one.
  fs::create_directories(fake.root() / "self");
  fs::create_directories(fake.root() / "sys");
  fs::create_directories(fake.root() / "12abc");

  auto list = proc::list_processes(fake.root().string());
  ASSERT_EQ(list.size(), 6u);
  // The list is sorted by pid, so these positions don't depend on the order in which the folder is
  // read.
  EXPECT_EQ(list[0].pid, 2);
  EXPECT_EQ(list[0].name, "kthreadd");
  EXPECT_EQ(list[1].pid, 17);
  EXPECT_EQ(list[1].name, "bash");
  // statm counts pages: with pages of 4096 bytes, 256 of them are 1024 KiB.
  EXPECT_EQ(list[1].memory_kib, 256u * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) / 1024);
  EXPECT_EQ(list[2].name, "Le Mans Ultimate.exe");
  EXPECT_EQ(list[3].pid, 4242);
  EXPECT_EQ(list[3].name, "iRacingSim64DX11.exe");
  EXPECT_EQ(list[4].name, "deep.exe");
  EXPECT_EQ(list[5].name, "long.exe");

  // The names alone, as the detection reads them: the same names.
  auto names = proc::process_names(fake.root().string());
  ASSERT_TRUE(names);
  // process_names() keeps the folder's order, so sort before comparing. Capitals come before small
  // letters, which puts "Le Mans Ultimate.exe" first.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"Le Mans Ultimate.exe", "bash", "deep.exe", "iRacingSim64DX11.exe",
                                              "kthreadd", "long.exe"}));
}

// A sleeping child whose argv[0] is `argv0`, as another user when asked; -1 when it did not start.
// Returns once the name is in place (the pipe closes at the exec).
pid_t start_named(const std::string& argv0, bool as_other_user) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    if (as_other_user && !vantorel::testing::become_other_user()) ::_exit(1);
    ::fcntl(ready[1], F_SETFD, FD_CLOEXEC);
    ::execl("/bin/sleep", argv0.c_str(), "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ready[1]);
  char byte;
  // Nothing is written to the pipe: the read returns 0 once the child's end closes, at the exec or
  // when the child exits.
  while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {}
  ::close(ready[0]);
  // The caller has to kill and reap this child, or it sleeps on for a minute.
  return child;
}

// A game runs as its player: another user's processes are neither listed nor read, so none of
// them can pass for a game or slow the scan down; this user's are. The names are this run's own:
// any other process of this user (another suite's stand-in of the game) may carry the game's name.
TEST(ProcessList, AnotherUsersProcessesAreNotListed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can start a process as another user";
  const std::string stem = "iRacingSim64DX11-" + std::to_string(::getpid());
  const std::string others = stem + "-other.exe", own = stem + "-own.exe";
  const pid_t other_child = start_named("C:\\Games\\iRacing\\" + others, true);
  const pid_t own_child = start_named("C:\\Games\\iRacing\\" + own, false);
  // Read while the child lives. It proves that the other user's process was there under its name,
  // without which its absence from the list would mean nothing.
  std::ifstream cmdline("/proc/" + std::to_string(other_child) + "/cmdline");
  std::string seen((std::istreambuf_iterator<char>(cmdline)), {});

  const auto list = proc::list_processes("/proc");
  const auto names = proc::process_names("/proc");
  // Both children are ended before the first assertion, because a failed ASSERT leaves the test at
  // once and would leave them running.
  for (pid_t child : {other_child, own_child}) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  // Only the start is compared, since a NUL and the argument "60" follow the name.
  ASSERT_TRUE(seen.starts_with("C:\\Games\\iRacing\\" + others)) << "the other user's process did not start";
  const auto listed = [&](pid_t pid) {
    return std::any_of(list.begin(), list.end(), [&](const auto& p) { return p.pid == pid; });
  };
  EXPECT_FALSE(listed(other_child));
  EXPECT_TRUE(listed(own_child));
  EXPECT_TRUE(listed(::getpid()));
  ASSERT_TRUE(names);
  EXPECT_EQ(std::count(names->begin(), names->end(), others), 0);
  EXPECT_EQ(std::count(names->begin(), names->end(), own), 1);
}

TEST(ProcessList, MissingRootGivesAnEmptyList) {
  EXPECT_TRUE(proc::list_processes("/nonexistent/vantorel-proc").empty());
  // Unlike the list, the names tell an unreadable root (nullopt) from one without processes (an
  // empty vector).
  EXPECT_EQ(proc::process_names("/nonexistent/vantorel-proc"), std::nullopt);
}

TEST(ProcessList, RealProcListsThisProcess) {
  auto list = proc::list_processes("/proc");
  auto self = std::find_if(list.begin(), list.end(), [](const auto& p) { return p.pid == ::getpid(); });
  ASSERT_NE(self, list.end());
  // The name of the test's executable; renaming that target means changing this too.
  EXPECT_EQ(self->name, "platform_process_tests");
}

TEST(Tasklist, CsvHasTasklistsFieldsAndLineEnds) {
  // 1234567 has seven digits, so commas go in before the second and the fifth. The other entry
  // covers a quote, which CSV doubles, and a size too short for a comma.
  std::vector<proc::ProcessEntry> list{{4, "acs.exe", 1234567}, {5, "odd\"name", 0}};
  EXPECT_EQ(proc::tasklist_csv(list),
            "\"acs.exe\",\"4\",\"Console\",\"1\",\"1,234,567 K\"\r\n"
            "\"odd\"\"name\",\"5\",\"Console\",\"1\",\"0 K\"\r\n");
}

TEST(Tasklist, SystemRunnerAnswersFromTheProcRoot) {
  FakeProc fake;
  fake.add(300, std::string("C:\\AC\\acs.exe\0", 14));
  ::setenv("VANTOREL_PROC_DIR", fake.root().c_str(), 1);
  auto out = proc::run({"tasklist", {"/FO", "CSV", "/NH"}, 5s});
  auto with_header = proc::run({"tasklist.exe", {"/FO", "CSV"}, 5s});
  ::unsetenv("VANTOREL_PROC_DIR");
  // Checked after the variable is unset, so a failure here can't leave later tests on the fake
  // root.
  ASSERT_TRUE(out);
  EXPECT_EQ(out->exit_code, 0);
  EXPECT_EQ(out->out, "\"acs.exe\",\"300\",\"Console\",\"1\",\"0 K\"\r\n");
  ASSERT_TRUE(with_header);
  EXPECT_TRUE(with_header->out.starts_with("\"Image Name\",\"PID\""));
}

TEST(StandIn, RegisteredStandInAnswersInsteadOfExecuting) {
  proc::register_stand_in("vantorel-test-tool", [](const std::vector<std::string>& args) {
    proc::Output o;
    o.exit_code = 3;
    o.out = std::to_string(args.size());
    return o;
  });
  auto out = proc::run({"C:\\bin\\Vantorel-Test-Tool.exe", {"a", "b"}, std::nullopt});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out, "2");
  EXPECT_EQ(out->exit_code, 3);
}

}  // namespace
