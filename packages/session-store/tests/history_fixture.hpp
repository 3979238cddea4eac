// A generated driving history written straight into a store's database file: many sessions with
// laps, drivers and their entries, start times spread over the past year in the three time forms
// the store meets (the front end's "T...Z", the store's "+00:00", SQLite's "date time").
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace session_store::testing {

struct HistoryShape {
  int sessions = 1000;
  int laps_per_session = 10;
  int drivers = 500;
  int drivers_per_session = 5;
  int archived_every = 10;  // every n-th session is archived (0: none)
  std::uint32_t seed = 7;
};

// Needs a file whose schema is in place (open the store once first). Sessions are "h<n>", drivers
// "hd<n>"; session n starts n * 25 minutes before now, so n orders them newest first.
void write_history(const std::filesystem::path& db_file, const HistoryShape& shape);

}  // namespace session_store::testing
