// The HID library is initialised once per process, so its failure has a suite of its own.
#include "hid/hid_manager.hpp"

#include <hidapi_fake.hpp>

#include <gtest/gtest.h>

namespace vantorel {
namespace {

TEST(HidInit, FailureIsReportedAndRetriedUntilItSucceedsOnce) {
  hidapi_fake::reset();
  hidapi_fake::fail_init(true);
  auto failed = HidManager::create();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to initialize HID API: Failed to initialize hidapi");

  hidapi_fake::fail_init(false);
  EXPECT_TRUE(HidManager::create());
  EXPECT_TRUE(HidManager::create());
  EXPECT_EQ(hidapi_fake::counters().init_calls, 2);
}

}  // namespace
}  // namespace vantorel
