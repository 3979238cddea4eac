#include "shell/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// True once `count` callers wait for the lock; false after a generous bound.
bool waits_for(shell::FairRwLock& lock, std::uint64_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (lock.waiting() != count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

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
  ASSERT_TRUE(waits_for(lock, 1));  // the writer is queued behind reader 1
  std::thread reader([&] {
    lock.lock_shared();
    reader_at = order++;
    lock.unlock_shared();
  });
  // With a reader-preferring lock the late reader would be in, not queued behind the writer.
  ASSERT_TRUE(waits_for(lock, 2));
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
