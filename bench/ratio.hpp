// A path timed beside its bare limit in the same run: the least that the same work can cost
// (the same files read with plain open/read, the same row fetched by its primary key, the records
// built without their reply). Each iteration runs the limit and then the path, so both meet the
// same machine load; medians keep a burst of other work from deciding the figure.
//
// Register with ->UseManualTime(): the benchmark's time is then the path's alone. Counters:
// "bare_us" the limit's median, "path_us" the path's median, "x_bare" their ratio (the figure
// the goals are written in).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

class BareRatio {
 public:
  explicit BareRatio(benchmark::State& state) : state_(state) {
    const auto expected = std::min<std::size_t>(static_cast<std::size_t>(state.max_iterations), 1u << 20);
    bare_.reserve(expected);
    path_.reserve(expected);
  }
  BareRatio(const BareRatio&) = delete;
  BareRatio& operator=(const BareRatio&) = delete;

  ~BareRatio() {
    if (bare_.empty()) return;
    const double bare = median(bare_);
    const double path = median(path_);
    state_.counters["bare_us"] = bare * 1e6;
    state_.counters["path_us"] = path * 1e6;
    state_.counters["x_bare"] = bare > 0 ? path / bare : 0;
  }

  // One iteration whose limit is a sum of parts timed apart (each on its own clock).
  void record(double bare_seconds, double path_seconds) {
    bare_.push_back(bare_seconds);
    path_.push_back(path_seconds);
    state_.SetIterationTime(path_seconds);
  }

  // One iteration of the benchmark's loop.
  template <class Bare, class Path>
  void iteration(Bare&& bare, Path&& path) {
    const auto t0 = Clock::now();
    bare();
    const auto t1 = Clock::now();
    path();
    const auto t2 = Clock::now();
    bare_.push_back(std::chrono::duration<double>(t1 - t0).count());
    path_.push_back(std::chrono::duration<double>(t2 - t1).count());
    state_.SetIterationTime(path_.back());
  }

 private:
  using Clock = std::chrono::steady_clock;

  static double median(std::vector<double>& samples) {
    auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
    std::nth_element(samples.begin(), middle, samples.end());
    return *middle;
  }

  benchmark::State& state_;
  std::vector<double> bare_;
  std::vector<double> path_;
};

}  // namespace bench
