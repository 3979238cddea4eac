#include "shell/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace {

using namespace std::chrono_literals;

TEST(FairRwLock, WaitingWriterHoldsBackLaterReaders) {
  shell::FairRwLock lock;
  lock.lock_shared();  // reader 1 holds the lock

  std::atomic<int> order{0};
  int writer_at = -1, reader_at = -1;
  std::thread writer([&] {
    lock.lock();
    writer_at = order++;
    lock.unlock();
  });
  std::this_thread::sleep_for(50ms);  // the writer is now queued behind reader 1
  std::thread reader([&] {
    lock.lock_shared();
    reader_at = order++;
    lock.unlock_shared();
  });
  std::this_thread::sleep_for(50ms);
  // With a reader-preferring lock the late reader would already be in.
  EXPECT_EQ(order.load(), 0);
  lock.unlock_shared();
  writer.join();
  reader.join();
  EXPECT_EQ(writer_at, 0);
  EXPECT_EQ(reader_at, 1);
}

TEST(FairRwLock, ReadersShare) {
  shell::RwLock<int> value(5);
  auto a = value.read();
  std::atomic<bool> second{false};
  std::thread t([&] {
    auto b = value.read();
    second = *b == 5;
  });
  t.join();  // would deadlock if readers excluded each other
  EXPECT_TRUE(second);
}

TEST(Runtime, BlockOnReturnsTheTaskResult) {
  shell::Runtime runtime(2);
  EXPECT_EQ(runtime.block_on([] { return 41 + 1; }), 42);
}

}  // namespace
