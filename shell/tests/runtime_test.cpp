#include "shell/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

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

// The queue runs its tasks one at a time and in order on a thread of its own; while one waits,
// `capacity` more may queue and the next is refused at once.
TEST(SerialQueue, RunsInOrderOffTheCallersThreadAndRefusesBeyondItsCapacity) {
  shell::SerialQueue queue(3);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<std::thread::id> first_ran;
  ASSERT_TRUE(queue.try_post([&] {
    first_ran.set_value(std::this_thread::get_id());
    released.wait();
  }));
  EXPECT_NE(first_ran.get_future().get(), std::this_thread::get_id());  // the first task is running

  std::mutex mutex;
  std::vector<int> order;
  std::promise<void> last_ran;
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(queue.try_post([&, i] {
      std::lock_guard lock(mutex);
      order.push_back(i);
      if (i == 2) last_ran.set_value();
    }));
  EXPECT_EQ(queue.waiting(), 3u);
  EXPECT_FALSE(queue.try_post([] { ADD_FAILURE() << "a refused task ran"; }));

  release.set_value();
  last_ran.get_future().wait();
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(queue.try_post([] {}));  // room again
}

// A queue of the runtime stops with it, whoever still holds the queue: its tasks use what the app
// holds, which goes after the runtime. The running task ends, the waiting ones never run.
TEST(Runtime, ItsQueuesStopWithIt) {
  auto runtime = std::make_unique<shell::Runtime>(1);
  std::shared_ptr<shell::SerialQueue> queue = runtime->serial_queue(4);
  std::atomic<int> ran{0};
  std::promise<void> release, running;
  ASSERT_TRUE(queue->try_post([&] {
    running.set_value();
    release.get_future().wait();
    ++ran;
  }));
  running.get_future().wait();
  ASSERT_TRUE(queue->try_post([&] { ran += 10; }));
  std::thread going([&] { runtime.reset(); });
  // Stopping drops the waiting task (the running one holds the queue's thread meanwhile).
  while (queue->waiting() != 0) std::this_thread::sleep_for(1ms);
  release.set_value();
  going.join();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_FALSE(queue->try_post([] {}));
}

TEST(Runtime, BlockOnReturnsTheTaskResult) {
  shell::Runtime runtime(2);
  EXPECT_EQ(runtime.block_on([] { return 41 + 1; }), 42);
}

}  // namespace
