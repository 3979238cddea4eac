// The rFactor 2 standings the front end asks for, built from a snapshot of a full field of 128
// cars (the player last, so every search walks the whole field).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "adapters/rfactor2/getters.hpp"

namespace {

dashvane::Rf2PageSnapshot full_field() {
  constexpr int kCars = 128;
  auto scoring = std::make_shared<dashvane::Rf2ScoringPage>();
  auto telemetry = std::make_shared<dashvane::Rf2TelemetryPage>();
  scoring->lap_dist = 5000;
  for (int i = 0; i < kCars; ++i) {
    dashvane::Rf2VehicleScoring v;
    v.id = i + 1;
    v.place = static_cast<std::uint8_t>(kCars - i);
    v.is_player = i + 1 == kCars ? 1 : 0;
    v.driver_name = "Driver " + std::to_string(i);
    v.vehicle_name = "Car " + std::to_string(i % 10);
    v.vehicle_class = "GT3";
    v.lap_dist = 40.0 * i;
    v.time_behind_next = 0.5;
    scoring->vehicles.push_back(std::move(v));
    dashvane::Rf2VehicleTelemetry t;
    t.id = i + 1;
    t.local_vel = {30, 0, 40};
    telemetry->vehicles.push_back(t);
  }
  dashvane::Rf2PageSnapshot pages;
  pages.scoring = std::move(scoring);
  pages.telemetry = std::move(telemetry);
  return pages;
}

void BM_Rf2Standings(benchmark::State& state) {
  const dashvane::Rf2PageSnapshot pages = full_field();
  for (auto _ : state) benchmark::DoNotOptimize(sim_bridge::rfactor2::rf2_build_standings(pages, 0));
}
BENCHMARK(BM_Rf2Standings)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
