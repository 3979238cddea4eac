// A process killed in the middle of recording leaves a consistent database.
#include "store_fixture.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace session_store::testing {
namespace {

class CrashTest : public StoreTest {};

// The child records sessions as the front end does (drivers linked in batches, incidents) until
// it is killed; every driver's counters must then match the rows that were committed.
TEST_F(CrashTest, KilledWriterLeavesCountersMatchingTheStoredRows) {
  ok("session_store_init");
  for (int d = 0; d < 8; ++d) ok("driver_upsert", {{"driver", driver_json("d" + std::to_string(d), "D")}});

  for (int round = 0; round < 3; ++round) {
    // The child says when its first session is stored, so that each kill lands while it records
    // however slowly it started.
    int recorded[2];
    ASSERT_EQ(pipe(recorded), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(recorded[0]);
      SessionStoreState writer("vantorel",
                               [dir = data_] { return std::expected<std::filesystem::path, std::string>(dir); });
      for (int i = 0;; ++i) {
        const std::string s = "r" + std::to_string(round) + "-" + std::to_string(i);
        (void)call_command(writer, "session_start", {{"session", session_json(s)}});
        json entries = json::array();
        for (int d = 0; d < 8; ++d)
          entries.push_back(session_driver_json(s + "-" + std::to_string(d), s, "d" + std::to_string(d)));
        (void)call_command(writer, "session_add_drivers", {{"sessionDrivers", entries}});
        (void)call_command(writer, "incident_add",
                           {{"incident", incident_json(s + "-i", s, "d" + std::to_string(i % 8))}});
        if (i == 0) (void)!write(recorded[1], "r", 1);
      }
    }
    close(recorded[1]);
    pollfd first{recorded[0], POLLIN, 0};
    const bool started = poll(&first, 1, 60'000) == 1 && (first.revents & POLLIN) != 0;
    close(recorded[0]);
    // Then a different moment of its work in each round.
    if (started) std::this_thread::sleep_for(std::chrono::milliseconds(20 + 70 * round));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(started) << "the writer stored no session within a minute";
    ASSERT_TRUE(WIFSIGNALED(status));
  }

  EXPECT_EQ(scalar("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(scalar("SELECT count(*) FROM drivers d WHERE races_together != "
                   "(SELECT count(*) FROM session_drivers e WHERE e.driver_id = d.id)"),
            "0");
  EXPECT_EQ(scalar("SELECT count(*) FROM drivers d WHERE incident_count != "
                   "(SELECT count(*) FROM incidents i WHERE i.driver_id = d.id)"),
            "0");
  // Each linking batch is all or nothing.
  EXPECT_EQ(scalar("SELECT count(*) FROM (SELECT session_id FROM session_drivers GROUP BY session_id "
                   "HAVING count(*) != 8)"),
            "0");
  EXPECT_NE(scalar("SELECT count(*) FROM sessions"), "0");
  // And the store opens it and goes on.
  ok("session_start", {{"session", session_json("after")}});
}

}  // namespace
}  // namespace session_store::testing
