/*
 * Checks how VANTOREL_TRY treats a std::expected operand: its value is handed on, or its error is
 * returned from the enclosing function. Small helpers apply it to a temporary, to a result without
 * a value and to a named one, while counters and a flag passed by reference show how often the
 * operand ran and whether the code after it did.
 */
#include "shell/try.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>

namespace {

using Result = std::expected<std::unique_ptr<int>, std::string>;
using Text = std::expected<std::string, std::string>;
using Done = std::expected<void, std::string>;
using Number = std::expected<int, std::string>;

Result made(bool ok, int value, int& calls) {
  ++calls;
  if (!ok) return std::unexpected("no " + std::to_string(value));
  return std::make_unique<int>(value);
}

// A caller of another value type: the error is what goes up, whatever the callee's value was.
Text twice(bool ok, int& calls, bool& went_on) {
  // The callee's value is a unique_ptr, which can only be moved out of the temporary, not copied.
  auto value = VANTOREL_TRY(made(ok, 21, calls));
  went_on = true;
  return std::to_string(*value * 2);
}

TEST(VantorelTry, AFailureReturnsItsErrorAndASuccessItsValueOnce) {
  struct Case {
    bool ok;
    Text want;
  };
  for (const Case& c : {Case{true, "42"}, Case{false, std::unexpected("no 21")}}) {
    int calls = 0;
    bool went_on = false;
    EXPECT_EQ(twice(c.ok, calls, went_on), c.want);
    EXPECT_EQ(calls, 1) << "the operand is evaluated once";
    EXPECT_EQ(went_on, c.ok) << "nothing after a failed operand runs";
  }
}

Done steps(Done first, int& ran) {
  VANTOREL_TRY(std::move(first));
  ++ran;
  return {};
}

TEST(VantorelTry, AResultWithoutAValueIsAStatement) {
  int ran = 0;
  EXPECT_TRUE(steps({}, ran).has_value());
  // The first call raised ran to 1; this one returns before the increment, so the count stays
  // there.
  EXPECT_EQ(steps(std::unexpected("stopped"), ran), Done(std::unexpected("stopped")));
  EXPECT_EQ(ran, 1);
}

// A named result is only checked: its value stays in it for what follows.
Number read_named(Result& named) {
  VANTOREL_TRY(named);
  // A pointer moved out by the check would be null here, and -1 would show it in place of the
  // expected 7.
  return *named ? **named : -1;
}

TEST(VantorelTry, ANamedResultKeepsItsValue) {
  int calls = 0;
  Result named = made(true, 7, calls);
  EXPECT_EQ(read_named(named), 7);
  ASSERT_TRUE(named.has_value());
  EXPECT_NE(*named, nullptr);
  Result failed = made(false, 7, calls);
  EXPECT_EQ(read_named(failed), Number(std::unexpected("no 7")));
  EXPECT_EQ(failed.error(), "no 7") << "the error is copied out of a named result, not moved";
}

}  // namespace
