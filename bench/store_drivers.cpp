// "driver_find_by_name", which the recording tick runs for each driver in the standings, at 400,
// 4,000 and 40,000 drivers met (a fifth of them iRacing's). Its bare limit: the same driver's row
// fetched by its primary key through a bare prepared statement on the same file. Goal: flat
// across the three sizes and within 2x of the limit.
#include "ratio.hpp"
#include "store_common.hpp"

#include <sqlite3.h>

#include <benchmark/benchmark.h>

namespace {

using store_bench::json;

// One prepared statement on its own read-only connection, stepped and reset per look-up.
class BareQuery {
 public:
  BareQuery(const std::filesystem::path& file, const char* sql) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
  }
  ~BareQuery() {
    sqlite3_finalize(stmt_);
    sqlite3_close(db_);
  }
  BareQuery(const BareQuery&) = delete;
  BareQuery& operator=(const BareQuery&) = delete;

  // The bytes of every column of the row found, so the limit reads what the look-up reads.
  std::size_t row(const std::string& key) {
    sqlite3_bind_text(stmt_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    std::size_t bytes = 0;
    if (sqlite3_step(stmt_) == SQLITE_ROW)
      for (int c = 0; c < sqlite3_column_count(stmt_); ++c) {
        benchmark::DoNotOptimize(sqlite3_column_text(stmt_, c));
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt_, c));
      }
    sqlite3_reset(stmt_);
    return bytes;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

void BM_DriverLookup(benchmark::State& state) {
  const int drivers = static_cast<int>(state.range(0));
  store_bench::World world(100, drivers);
  BareQuery by_id(world.db_file(),
                  "SELECT id, name, platform_id, simulator, tag, notes, races_together, incident_count, first_seen, "
                  "last_seen, metadata FROM drivers WHERE id = ?1");
  bench::BareRatio ratio(state);
  long long k = 0;
  for (auto _ : state) {
    const auto d =
        static_cast<int>(k++ * 5 * 7919 % drivers);  // a multiple of 5: an iRacing driver, spread over the table
    const std::string id = "hd" + std::to_string(d);
    json args = {{"name", "Driver " + std::to_string(d)}, {"simulator", "iRacing"}};
    ratio.iteration([&] { benchmark::DoNotOptimize(by_id.row(id)); },
                    [&] { benchmark::DoNotOptimize(world.call("driver_find_by_name", std::move(args))); });
  }
}
BENCHMARK(BM_DriverLookup)->Arg(400)->Arg(4000)->Arg(40000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
