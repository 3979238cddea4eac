// The program as another local user (or another program of the user's) would attack it: FIFOs
// where it opens a simulator's page and HidHide's state, while a process of that game's name runs.
#include "fifo_guard.hpp"
#include "loopback_client.hpp"
#include "other_user.hpp"
#include "program.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The shm folder with a FIFO at Assetto Corsa's page, a process list in which the game runs, and a
// platform root whose HidHide state is a FIFO; the variables point the program at them.
struct HostileMachine {
  vantorel::testing::TempFolder root{"vantorel-hostile"};
  fs::path page = root / "shm/acpmf_physics";
  fs::path state = root / "platform/hidhide/state";

  HostileMachine() {
    for (const char* folder : {"shm", "proc/1000", "platform/hidhide"}) fs::create_directories(root / folder);
    std::ofstream(root / "proc/1000/cmdline", std::ios::binary) << std::string("C:\\Games\\acs.exe\0", 17);
    for (const auto& fifo : {page, state}) ::mkfifo(fifo.c_str(), 0666);
    ::setenv("VANTOREL_SHM_DIR", (root / "shm").c_str(), 1);
    ::setenv("VANTOREL_PROC_DIR", (root / "proc").c_str(), 1);
    ::setenv("VANTOREL_PLATFORM_ROOT", (root / "platform").c_str(), 1);
  }
  ~HostileMachine() {
    for (const char* name : {"VANTOREL_SHM_DIR", "VANTOREL_PROC_DIR", "VANTOREL_PLATFORM_ROOT"}) ::unsetenv(name);
  }
};

// Detection runs again and again, as the page asks every second: none of it may wait on the page,
// or the bridge's locks, and then the runtime's every task, would be held for ever. Then the other
// subsystems' commands answer too, and both FIFOs are left as they are.
TEST(HostileFiles, FifosAtAPageAndAtTheHidHideStateHangNoCommand) {
  HostileMachine machine;
  vantorel::testing::RunningProgram program;
  ASSERT_NE(program.port, 0) << "the program did not start: " << program.log();
  shell::testing::HttpClient client(program.port);
  const auto answer = [&](const std::string& command) {
    return vantorel::testing::without_waiting_on(std::vector{machine.page, machine.state},
                                                 [&] { return client.ipc(command, "{}", program.token); });
  };
  for (int round = 0; round < 50 && !::testing::Test::HasFailure(); ++round) {
    for (const char* command : {"plugin:sim-bridge|get_available_sims", "plugin:sim-bridge|auto_connect"}) {
      const auto reply = answer(command);
      ASSERT_EQ(reply.status, 200) << command << ": " << reply.body;
    }
  }
  const auto status = answer("drivers_check_status");
  ASSERT_EQ(status.status, 200) << status.body;
  EXPECT_EQ(status.value()["hidhide_installed"], false) << status.body;
  const auto store = answer("plugin:session-store|session_store_init");
  EXPECT_EQ(store.status, 200) << store.body;
  EXPECT_EQ(store.body, "true");
  for (const auto& fifo : {machine.page, machine.state}) {
    struct stat info {};
    ASSERT_EQ(::lstat(fifo.c_str(), &info), 0) << fifo;
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << fifo;
  }
}

// Another user took the loopback host's port first: the start ends with a clear message and its
// own exit code, not an abort.
TEST(HostileUsers, ALoopbackPortTakenByAnotherUserEndsTheStartPlainly) {
  vantorel::testing::OtherUsersListener squatter;
  if (squatter.port() == 0) GTEST_SKIP() << "only root can listen as another user";
  vantorel::testing::RunningProgram program(std::to_string(squatter.port()));
  ASSERT_TRUE(program.ended.has_value()) << "the program started on a port another user holds: " << program.errors();
  ASSERT_TRUE(WIFEXITED(*program.ended)) << "ended by signal " << WTERMSIG(*program.ended) << ": " << program.errors();
  EXPECT_EQ(WEXITSTATUS(*program.ended), 1);
  EXPECT_NE(program.errors().find("loopback: cannot listen on 127.0.0.1:" + std::to_string(squatter.port()) +
                                  ": Address already in use; another program holds the port; set "
                                  "VANTOREL_LOOPBACK_PORT to another port (0: a free one)\n"),
            std::string::npos)
      << program.errors();
}

}  // namespace
