// Report analysis and calibration: byte ranges, ranking, primary axis, the 16-bit axis and the
// normalised value, through the pure functions behind the HidManager's analysis
// (manager_analysis_test.cpp tests them through the manager).
#include "mapping/report_analysis.hpp"
#include "mapping/percent.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace vantorel {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Percent, SaturatesAndTruncates) {
  const std::vector<std::pair<float, std::uint8_t>> cases = {
      {0.0f, 0},
      {50.9f, 50},
      {100.0f, 100},
      {254.99f, 254},
      {255.0f, 255},
      {1e9f, 255},
      {-0.5f, 0},
      {-1e9f, 0},
      {std::numeric_limits<float>::infinity(), 255},
      {-std::numeric_limits<float>::infinity(), 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_u8(in), out) << in;
}

struct Ranked {
  std::optional<ByteAnalysis> primary;
  AnalysisList analysis;
};

Ranked rank(Calibration& cal, std::span<const std::uint8_t> report) {
  Ranked out;
  out.analysis.push_back({});  // a list filled in place holds nothing of what it held before
  out.primary = rank_bytes(cal, report, out.analysis);
  return out;
}

TEST(Analysis, FreshThreeByteReport) {
  Calibration cal;
  const Bytes report{1, 128, 200};
  const auto r = rank(cal, report);
  EXPECT_EQ(cal.byte_ranges.at(0)->min, 1);
  EXPECT_EQ(cal.byte_ranges.at(2)->max, 200);
  ASSERT_EQ(r.analysis.size(), 2u);
  EXPECT_EQ(r.analysis[0], (ByteAnalysis{1, 128, 128, 128, 0}));
  EXPECT_EQ(r.analysis[1], (ByteAnalysis{2, 200, 200, 200, 0}));
  EXPECT_FALSE(r.primary);
  EXPECT_FALSE(axis16_source(report));
  EXPECT_EQ(normalize8(r.primary, report), 50);
}

TEST(Analysis, PrimaryNeedsRangeSixAndLocksAtTwentyOne) {
  Calibration cal;
  auto feed = [&](std::uint8_t b1, std::uint8_t b2) { return rank(cal, Bytes{0, b1, b2}); };
  feed(10, 100);
  EXPECT_FALSE(feed(15, 100).primary);  // range 5
  auto r = feed(16, 100);               // range 6: primary, not locked
  ASSERT_TRUE(r.primary);
  EXPECT_EQ(r.primary->byte_index, 1u);
  EXPECT_FALSE(cal.primary_axis);

  r = feed(16, 115);  // byte 2 overtakes while nothing is locked
  EXPECT_EQ(r.primary->byte_index, 2u);
  EXPECT_FALSE(cal.primary_axis);
  r = feed(31, 115);  // byte 1: range 21, largest again: locked
  EXPECT_EQ(r.primary->byte_index, 1u);
  EXPECT_EQ(cal.primary_axis, 1u);
  r = feed(31, 250);  // byte 2 moves much more, byte 1 stays primary
  EXPECT_EQ(r.analysis[0].byte_index, 2u);
  EXPECT_EQ(r.primary->byte_index, 1u);
  EXPECT_EQ(r.primary->current_value, 31);
}

TEST(Analysis, ByteZeroIsNeverAnalysed) {
  Calibration cal;
  rank(cal, Bytes{0, 5});
  const auto r = rank(cal, Bytes{255, 5});
  ASSERT_EQ(r.analysis.size(), 1u);
  EXPECT_EQ(r.analysis[0].byte_index, 1u);
  EXPECT_FALSE(r.primary);
}

TEST(Analysis, EqualRangesKeepByteOrderAndShorterReportsKeepPositions) {
  Calibration cal;
  rank(cal, Bytes{0, 0, 0, 0, 9});
  auto r = rank(cal, Bytes{0, 7, 0, 7, 9});
  ASSERT_EQ(r.analysis.size(), 4u);
  EXPECT_EQ(r.analysis[0].byte_index, 1u);
  EXPECT_EQ(r.analysis[1].byte_index, 3u);
  r = rank(cal, Bytes{0, 7});
  ASSERT_EQ(r.analysis.size(), 4u);
  EXPECT_EQ(r.analysis[3], (ByteAnalysis{4, 9, 9, 0, 0}));
}

// A pass ranks only its newest report; the ones before it only teach. The calibration must come
// out as if each had been ranked, locks included: which byte locks depends on the order the bytes
// crossed the lock's range.
TEST(Analysis, LearningTheOlderReportsOfAPassLocksAsRankingEachWould) {
  const std::vector<std::vector<Bytes>> passes = {
      {{0, 10, 100}, {0, 31, 100}, {0, 31, 250}},         // byte 1 locks first, byte 2 then moves more
      {{0, 10, 100}, {0, 10, 130}, {0, 40, 130}},         // byte 2 locks first
      {{0, 0, 0, 50}, {0, 21, 21, 50}, {0, 21, 21, 90}},  // bytes 1 and 2 cross together: the lower locks
      {{0, 0, 0}, {0, 30, 0}, {0}},                       // locked, then a report too short to hold it
      {{0, 0}, {0, 20}},                                  // range 20: nothing locks
      {{0, 9}},                                           // one report: nothing to learn before it
  };
  for (std::size_t p = 0; p < passes.size(); ++p) {
    const auto& reports = passes[p];
    Calibration each, learnt;
    Ranked by_each;
    for (const auto& r : reports) by_each = rank(each, r);
    for (std::size_t i = 0; i + 1 < reports.size(); ++i) learn_bytes(learnt, reports[i]);
    const auto by_learning = rank(learnt, reports.back());
    EXPECT_EQ(learnt.primary_axis, each.primary_axis) << "pass " << p;
    EXPECT_EQ(by_learning.primary, by_each.primary) << "pass " << p;
    EXPECT_EQ(by_learning.analysis, by_each.analysis) << "pass " << p;
  }
}

// Past the 256 positions that an 8-bit index names, a report's bytes reach only the raw data.
TEST(Analysis, LongReportsAreAnalysedAsFarAsAnIndexNamesThem) {
  Calibration cal;
  const Bytes report(300, 1);
  const auto r = rank(cal, report);
  EXPECT_EQ(r.analysis.size(), 255u);
  EXPECT_TRUE(cal.byte_ranges.at(255));
  EXPECT_FALSE(cal.byte_ranges.at(256));
}

TEST(Axis16, SourceByReportLength) {
  struct Case {
    std::size_t length;
    std::uint8_t lo6, hi6;
    std::optional<std::size_t> position;
  };
  const std::vector<Case> cases = {
      {7, 1, 2, std::nullopt}, {8, 1, 2, 6},   {10, 0x20, 0x80, std::nullopt}, {10, 0x21, 0x80, 6}, {12, 1, 2, 6},
      {13, 0x20, 0x80, 11},    {64, 0, 0, 11},
  };
  for (const auto& c : cases) {
    Bytes report(c.length, 0);
    report[6] = c.lo6;
    report[7 % c.length] = c.hi6;
    if (c.length >= 13) {
      report[11] = 0x34;
      report[12] = 0x12;
    }
    const auto s = axis16_source(report);
    ASSERT_EQ(s.has_value(), c.position.has_value()) << c.length;
    if (!s) continue;
    EXPECT_EQ(s->position, *c.position);
    EXPECT_EQ(s->value, c.length >= 13 ? 0x1234 : c.lo6 | (c.hi6 << 8));
  }
}

TEST(Axis16, PercentNeedsARangeOfEleven) {
  EXPECT_EQ(axis16_percent(5, 0, 10), 0);
  EXPECT_EQ(axis16_percent(11, 0, 11), 100);
  EXPECT_EQ(axis16_percent(32768, 0, 65535), 50);
  EXPECT_EQ(axis16_percent(100, 200, 100), 0);   // max below min
  EXPECT_EQ(axis16_percent(100, 200, 1000), 0);  // value below min
}

TEST(Normalize8, FromPrimaryOrByteOne) {
  EXPECT_EQ(normalize8(ByteAnalysis{1, 10, 30, 20, 20}, Bytes{0, 20}), 50);
  EXPECT_EQ(normalize8(ByteAnalysis{1, 10, 30, 0, 20}, Bytes{0}), 0);  // locked byte past the report
  EXPECT_EQ(normalize8(ByteAnalysis{1, 10, 30, 30, 20}, Bytes{0, 30}), 100);
  EXPECT_EQ(normalize8(std::nullopt, Bytes{0, 255}), 100);
  EXPECT_EQ(normalize8(std::nullopt, Bytes{9}), 0);
}

}  // namespace
}  // namespace vantorel
