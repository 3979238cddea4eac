// The program under the machine's limits, as a user or a service manager sets them: at every
// limit it either serves or says in a line why it cannot go on, and ends with status 101; never a
// signal, never a core dump.
#include "loopback_client.hpp"
#include "program.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using ::testing::AnyOf;
using ::testing::HasSubstr;
using vantorel::testing::RunningProgram;

// The most address space the process has held, in bytes; 0 when it cannot be read.
std::size_t peak_address_space(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmPeak:")) return std::stoul(line.substr(7)) * 1024;
  return 0;
}

// The commands a first start of the page sends, each answered (with its reply or its failure's
// text), or false when the program went meanwhile: how it went is for the caller to check.
bool answers_first_commands(RunningProgram& program) {
  try {
    shell::testing::HttpClient http(program.port);
    for (const char* command : {"plugin:session-store|session_store_init", "get_machine_id"}) {
      const auto reply = http.ipc(command, "{}", program.token);
      if (reply.status == 0) return false;
      // A command that meets the limit fails with its text ("Database error: out of memory").
      EXPECT_THAT(reply.status, AnyOf(200, 400)) << command << ": " << reply.body;
    }
  } catch (const boost::system::system_error&) {
    return false;  // the connection went with the program
  }
  return true;
}

TEST(MachineLimits, UnderAnAddressSpaceLimitTheProgramServesOrSaysWhyNot) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than any such limit leaves";
#endif
  std::size_t peak = 0;
  {
    RunningProgram unlimited;
    ASSERT_NE(unlimited.port, 0) << unlimited.errors();
    ASSERT_TRUE(answers_first_commands(unlimited));
    peak = peak_address_space(unlimited.pid());
  }
  ASSERT_GT(peak, 0u);
  // From well below what the program holds at rest to a little above it: the loader alone, then
  // the start, then the first commands meet the limit.
  int served = 0;
  for (int percent = 50; percent <= 110; percent += 3) {
    const std::string at = "at " + std::to_string(percent) + " % of " + std::to_string(peak >> 20) + " MiB";
    RunningProgram limited("0", peak / 100 * percent);
    if (limited.port != 0) {
      if (answers_first_commands(limited)) {
        ++served;
        continue;
      }
      // A command that met the limit on the host's side lost its connection: the program may go
      // on, or end as below.
      for (const auto until = std::chrono::steady_clock::now() + 5s;
           limited.running() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(20ms);
      if (limited.running()) {
        ++served;
        continue;
      }
    }
    ASSERT_TRUE(limited.ended.has_value()) << at << ": it neither served nor ended";
    ASSERT_TRUE(WIFEXITED(*limited.ended))
        << at << ": ended by signal " << WTERMSIG(*limited.ended) << ": " << limited.errors();
    const int code = WEXITSTATUS(*limited.ended);
    const std::string said = limited.errors();
    // The loader's own refusal, before a line of the program runs.
    if (code == 127 && said.find("error while loading shared libraries") != std::string::npos) continue;
    EXPECT_EQ(code, 101) << at << ": " << said;
    EXPECT_THAT(said, AnyOf(HasSubstr("Vantorel cannot go on: "), HasSubstr("Vantorel could not start: "))) << at;
  }
  EXPECT_GT(served, 0) << "no limit of the sweep left room to serve";
}

}  // namespace
