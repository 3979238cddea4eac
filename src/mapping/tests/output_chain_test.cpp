/*
 * Checks the steps that turn one raw report into outputs: reading a byte, word or bit at a mapped
 * position, shaping an axis position, smoothing it and scaling it to the vJoy range. The functions
 * are called one at a time with plain values, so a failure points at one step and not at the
 * chain. Between the steps a position is a float from 0 to 1, and the scaling turns it into 1 to
 * 32768. Many cases sit on edges where a step must still give a defined value: NaN, an index past
 * the report, a deadzone of 100.
 */
#include "mapping/output_chain.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <vector>

namespace vantorel::output {
namespace {

// Fields other than the id keep their defaults. The input test below counts on this: it reads a
// single byte before it ever sets input_16bit.
AxisMapping linear_axis() {
  AxisMapping m;
  m.id = "x";
  return m;
}

// The expected values follow 1 + v * 32767 with the fraction dropped: 0.25 gives 8192.75 and so
// 8192, and 0.001 gives 33.767 and so 33. NaN has no integer value to convert to, so it must land
// on the lowest position, 1.
TEST(AxisScaling, ZeroToOneBecomesOneTo32768) {
  struct Case {
    float v;
    std::int32_t expected;
  };
  for (auto [v, expected] : {Case{0.0f, 1}, Case{0.001f, 33}, Case{0.25f, 8192}, Case{0.5f, 16384}, Case{1.0f, 32768},
                             Case{128.0f / 255.0f, 16448}, Case{NAN, 1}})
    EXPECT_EQ(vjoy_axis_value(v), expected) << v;
}

// The upper limit is that of the 8-bit result, 255, and not 100. The fraction is cut off, not
// rounded, so 99.99 stays 99.
TEST(Percent, LimitedTruncatedAndNaNIsZero) {
  struct Case {
    float percent;
    std::uint8_t expected;
  };
  for (auto [p, expected] : {Case{50.19f, 50}, Case{99.99f, 99}, Case{-3.0f, 0}, Case{300.0f, 255}, Case{NAN, 0}})
    EXPECT_EQ(percent_u8(p), expected) << p;
}

// One byte is divided by 255 and a word by 65535, so both reach 1.0 at their largest value. The
// word is little-endian: 0x34 at index 2 and 0x12 at index 3 make 0x1234. A position that does not
// fit in the report reads as 0.
TEST(AxisInput, BytesAndWordsWithinTheReportOnly) {
  const std::vector<std::uint8_t> report = {0x00, 0x80, 0x34, 0x12};
  AxisMapping m = linear_axis();
  m.input_byte = 1;
  EXPECT_FLOAT_EQ(axis_input(report, m), 128.0f / 255.0f);
  m.input_byte = 4;
  EXPECT_EQ(axis_input(report, m), 0.0f);
  m.input_16bit = true;
  m.input_byte = 2;
  EXPECT_FLOAT_EQ(axis_input(report, m), 0x1234 / 65535.0f);
  m.input_byte = 3;  // the word would need a byte past the end
  EXPECT_EQ(axis_input(report, m), 0.0f);
  // An index whose +1 wraps around must not read inside (or outside) the report.
  m.input_byte = UINT64_MAX;
  EXPECT_EQ(axis_input(report, m), 0.0f);
  m.input_16bit = false;
  EXPECT_EQ(axis_input(report, m), 0.0f);
}

// A report is a span of the pass's batch, in a slot as long as the device's longest report: the
// bytes past its end are the slot's fill or, for a report of the full length, the next report.
TEST(ReportEnd, NoMappingReadsPastTheLastByte) {
  // The two 0xFF bytes lie in the vector but outside the span, so a read past the end would stay
  // in valid memory and show up as a wrong value: 1.0 for the byte at 4, 0xFF12 for the word at 3.
  const std::vector<std::uint8_t> slots = {0x00, 0x80, 0x34, 0x12, 0xFF, 0xFF};
  const std::span<const std::uint8_t> report(slots.data(), 4);
  AxisMapping axis = linear_axis();
  axis.input_byte = 4;
  EXPECT_EQ(axis_input(report, axis), 0.0f) << "byte";
  axis.input_16bit = true;
  axis.input_byte = 3;
  EXPECT_EQ(axis_input(report, axis), 0.0f) << "word";
  ButtonMapping button;
  button.input_byte = 4;
  EXPECT_FALSE(button_pressed(report, button));
  // Inversion applies to the released state that an absent byte gives, hence pressed. Had the 0xFF
  // been read, both button checks would come out the other way round.
  button.inverted = true;
  EXPECT_TRUE(button_pressed(report, button));
}

// The rows fix the order of the steps: deadzone, travel, lock, curve, inversion. With deadzone 10
// and travel 50, 0.3 becomes (0.3 - 0.1) / 0.9 = 0.222, then 0.222 / 0.5 = 0.444. With lock 40,
// scurve and inversion, 1.0 becomes 0.4, then 2 * 0.4 * 0.4 = 0.32, then 0.68.
TEST(AxisShape, DeadzoneTravelLockCurveAndInversion) {
  struct Case {
    const char* name;
    float input;
    std::uint8_t deadzone = 0;
    std::uint8_t max_travel = 100;
    std::optional<std::uint8_t> lock;
    ResponseCurve curve = ResponseCurve::Linear;
    bool invert = false;
    float expected;
  };
  const Case cases[] = {
      {"deadzone swallows the start", 0.05f, 10, 100, {}, ResponseCurve::Linear, false, 0.0f},
      {"deadzone stretches the rest", 0.55f, 10, 100, {}, ResponseCurve::Linear, false, 0.5f},
      {"deadzone 100 at full input is 0, not NaN", 1.0f, 100, 100, {}, ResponseCurve::Linear, false, 0.0f},
      {"deadzone 100 below full", 0.7f, 100, 100, {}, ResponseCurve::Linear, false, 0.0f},
      {"deadzone beyond 100", 1.0f, 150, 100, {}, ResponseCurve::Linear, false, 0.0f},
      {"travel 50 at half is full", 0.5f, 0, 50, {}, ResponseCurve::Linear, false, 1.0f},
      {"travel 50 at quarter", 0.25f, 0, 50, {}, ResponseCurve::Linear, false, 0.5f},
      {"travel 0 changes nothing", 0.3f, 0, 0, {}, ResponseCurve::Linear, false, 0.3f},
      {"travel 100 changes nothing", 0.3f, 0, 100, {}, ResponseCurve::Linear, false, 0.3f},
      // The deadzone is taken off the raw position, and travel stretches what is left.
      {"deadzone 10, then travel 50", 0.3f, 10, 50, {}, ResponseCurve::Linear, false, 0.44444445f},
      {"within the deadzone, travel 50 lifts nothing", 0.08f, 10, 50, {}, ResponseCurve::Linear, false, 0.0f},
      {"lock 40 caps full input", 1.0f, 0, 100, 40, ResponseCurve::Linear, false, 0.4f},
      {"lock 0 then invert is full", 1.0f, 0, 100, 0, ResponseCurve::Linear, true, 1.0f},
      {"exponential", 0.5f, 0, 100, {}, ResponseCurve::Exponential, false, 0.25f},
      {"logarithmic at 1/e", 0.36787944f, 0, 100, {}, ResponseCurve::Logarithmic, false, 0.0f},
      {"logarithmic at half", 0.5f, 0, 100, {}, ResponseCurve::Logarithmic, false, 0.30685282f},
      {"logarithmic at 0", 0.0f, 0, 100, {}, ResponseCurve::Logarithmic, false, 0.0f},
      {"scurve low", 0.25f, 0, 100, {}, ResponseCurve::SCurve, false, 0.125f},
      {"scurve high", 0.75f, 0, 100, {}, ResponseCurve::SCurve, false, 0.875f},
      {"invert", 0.2f, 0, 100, {}, ResponseCurve::Linear, true, 0.8f},
      // The curve bends the position before it is inverted, and after the lock has capped it.
      {"exponential, then inverted", 0.2f, 0, 100, {}, ResponseCurve::Exponential, true, 0.96f},
      {"lock 50, then exponential", 1.0f, 0, 100, 50, ResponseCurve::Exponential, false, 0.25f},
      {"lock 40, then scurve, then inverted", 1.0f, 0, 100, 40, ResponseCurve::SCurve, true, 0.68f},
      // 1 + ln(v) is negative below 1/e: unclamped, 0.1 would leave as -1.3 (vJoy -42,680).
      {"logarithmic below 1/e is 0", 0.1f, 0, 100, {}, ResponseCurve::Logarithmic, false, 0.0f},
      {"logarithmic below 1/e, inverted, is full", 0.1f, 0, 100, {}, ResponseCurve::Logarithmic, true, 1.0f},
  };
  for (const auto& c : cases) {
    AxisMapping m = linear_axis();
    m.deadzone = c.deadzone;
    m.max_travel = c.max_travel;
    m.lock_limit = c.lock;
    m.curve = c.curve;
    m.invert = c.invert;
    float got = shape_axis(c.input, m);
    // A deadzone of 100 at full input would divide 0 by 0, so NaN gets its own check, which names
    // the cause more clearly than a failed comparison.
    EXPECT_FALSE(std::isnan(got)) << c.name;
    EXPECT_NEAR(got, c.expected, 1e-5f) << c.name;
  }
}

// The settings object is changed step by step, so each check also depends on the assignments
// before it. In the last one 0.5 is squared to 0.25 and then inverted to 0.75.
TEST(AxisShape, LegacyAxisUsesTheSettingsOwnShapeWithoutLock) {
  VJoySettings s;
  s.deadzone = 100;
  EXPECT_EQ(shape_legacy(1.0f, s), 0.0f);
  s.deadzone = 10;
  s.max_travel = 50;
  EXPECT_NEAR(shape_legacy(0.3f, s), 0.44444445f, 1e-5f) << "the deadzone comes off before travel stretches";
  s.deadzone = 0;
  s.max_travel = 100;
  s.invert_axis = true;
  s.curve = ResponseCurve::Exponential;
  EXPECT_FLOAT_EQ(shape_legacy(0.5f, s), 0.75f);
}

// Each result is fed back as the previous value: 0.2 * 1 + 0.8 * 0 = 0.2, then 0.2 + 0.8 * 0.2 =
// 0.36, then 0.2 + 0.8 * 0.36 = 0.488. A weight of 1 or NaN passes the new value through
// unchanged.
TEST(Smoothing, ApproachesTheStepWithTheWeightOfTheNewValue) {
  std::optional<float> previous = 0.0f;
  const float expected[] = {0.2f, 0.36f, 0.488f};
  for (float e : expected) {
    previous = smooth(1.0f, 0.2f, previous);
    EXPECT_NEAR(*previous, e, 1e-6f);
  }
  EXPECT_NEAR(smooth(1.0f, 0.0f, 0.0f), 0.01f, 1e-7f) << "weights below 0.01 count as 0.01";
  EXPECT_EQ(smooth(0.7f, 0.5f, std::nullopt), 0.7f) << "the first value smooths against itself";
  EXPECT_EQ(smooth(0.7f, 1.0f, 0.0f), 0.7f);
  EXPECT_EQ(smooth(0.7f, NAN, 0.0f), 0.7f);
}

TEST(ButtonBit, BitNumberModuloEightAndInversion) {
  const std::vector<std::uint8_t> report = {0x00, 0b0000'0010};
  ButtonMapping b;
  b.input_byte = 1;
  b.input_bit = 9;  // reads bit 1
  EXPECT_TRUE(button_pressed(report, b));
  b.input_bit = 0;
  EXPECT_FALSE(button_pressed(report, b));
  b.inverted = true;
  EXPECT_TRUE(button_pressed(report, b));
  b.input_byte = 200;  // beyond the report: released, or pressed when inverted
  EXPECT_TRUE(button_pressed(report, b));
  b.inverted = false;
  EXPECT_FALSE(button_pressed(report, b));
}

}  // namespace
}  // namespace vantorel::output
