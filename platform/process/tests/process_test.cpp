#include "platform/process.hpp"

#include <gtest/gtest.h>

namespace {
TEST(Process, RunsByArgv) {
  auto out = platform::process::run({"printf", {"%s", "a b;c"}, std::nullopt});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out, "a b;c");
}
}  // namespace
