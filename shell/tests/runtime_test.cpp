#include "shell/runtime.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>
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

// Waiters admitted one step at a time: each, once in, says so and holds the lock until the test
// lets it go, so the order of admission is read from the lock's own states, not from a clock.
class Waiter {
 public:
  Waiter(shell::FairRwLock& lock, bool writer, std::string name, std::mutex& mutex, std::condition_variable& cv,
         std::vector<std::string>& admitted)
      : thread_([this, &lock, &mutex, &cv, &admitted, writer, name = std::move(name)] {
          writer ? lock.lock() : lock.lock_shared();
          {
            std::lock_guard guard(mutex);
            admitted.push_back(name);
          }
          cv.notify_all();
          release_.get_future().wait();
          writer ? lock.unlock() : lock.unlock_shared();
        }) {}
  ~Waiter() {
    release();
    thread_.join();
  }
  void release() {
    if (!released_.exchange(true)) release_.set_value();
  }

 private:
  std::atomic<bool> released_{false};
  std::promise<void> release_;
  std::thread thread_;
};

// Writers and readers come one after another while a reader holds the lock: they are let in in
// the order they came, a writer alone, the readers that came one after another together, and no
// later reader overtakes a writer that waits.
TEST(FairRwLock, AdmitsInArrivalOrder) {
  shell::FairRwLock lock;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> admitted;
  // Waits for as many admissions as expected, then gives them; readers let in together may say so
  // in either order, so the order is the steps', and each step's admissions are compared as a set.
  const auto admitted_after = [&](std::size_t count) {
    std::unique_lock guard(mutex);
    cv.wait_for(guard, 30s, [&] { return admitted.size() >= count; });
    return std::multiset<std::string>(admitted.begin(), admitted.end());
  };
  std::vector<std::unique_ptr<Waiter>> waiters;
  lock.lock_shared();
  // A failed step still lets every waiter in and out, so the test ends.
  bool first_reader_holds = true;
  struct LetGo {
    shell::FairRwLock& lock;
    bool& holds;
    ~LetGo() {
      if (holds) lock.unlock_shared();
    }
  } let_go{lock, first_reader_holds};
  const std::vector<std::pair<std::string, bool>> arrivals = {{"w1", true},  {"w2", true}, {"r3", false},
                                                              {"r4", false}, {"w5", true}, {"r6", false}};
  for (const auto& [name, writer] : arrivals) {
    waiters.push_back(std::make_unique<Waiter>(lock, writer, name, mutex, cv, admitted));
    ASSERT_TRUE(waits_for(lock, waiters.size())) << name << " did not queue";
  }
  {
    std::lock_guard guard(mutex);
    EXPECT_TRUE(admitted.empty()) << "admitted while the first reader held the lock";
  }
  const auto expect_admitted = [&](const char* after, std::vector<std::string> expected, std::uint64_t waiting) {
    EXPECT_EQ(admitted_after(expected.size()), std::multiset<std::string>(expected.begin(), expected.end()))
        << "after " << after << " let go";
    EXPECT_EQ(lock.waiting(), waiting) << "after " << after << " let go";
  };
  lock.unlock_shared();
  first_reader_holds = false;
  expect_admitted("the first reader", {"w1"}, 5);
  // Each step: the waiter that lets go, everything admitted by then, and how many still queue.
  const struct {
    std::size_t lets_go;
    std::vector<std::string> admitted;
    std::uint64_t waiting;
  } steps[] = {
      {0, {"w1", "w2"}, 4},
      {1, {"w1", "w2", "r3", "r4"}, 2},
      {2, {"w1", "w2", "r3", "r4"}, 2},  // w5 waits for r4 too
      {3, {"w1", "w2", "r3", "r4", "w5"}, 1},
      {4, {"w1", "w2", "r3", "r4", "w5", "r6"}, 0},
  };
  for (const auto& step : steps) {
    waiters[step.lets_go]->release();
    expect_admitted(arrivals[step.lets_go].first.c_str(), step.admitted, step.waiting);
  }
  waiters[5]->release();
  waiters.clear();
  lock.lock();  // free again
  lock.unlock();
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
  auto runtime = std::make_unique<shell::Runtime>();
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
  shell::Runtime runtime;
  EXPECT_EQ(runtime.block_on([] { return 41 + 1; }), 42);
}

std::size_t threads_of_this_process() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

// Waits, within a generous bound, for `done`.
template <class Done>
bool eventually(Done done) {
  for (const auto until = std::chrono::steady_clock::now() + 30s; !done();) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A pool at rest holds its one kept thread, on a machine of two cores as of sixty-four.
TEST(Runtime, AtRestItHoldsOneThreadWhateverTheCoreCount) {
  // ThreadSanitizer starts a thread of its own at the first thread made: made here, before counting.
  std::thread([] {}).join();
  const std::size_t before = threads_of_this_process();
  shell::Runtime runtime;
  EXPECT_EQ(threads_of_this_process() - before, 1u);
  EXPECT_EQ(runtime.threads(), 1u);
}

// Tasks that wait on each other (as commands wait on a lock or a child process) each get a thread,
// so none starves; once the work is done the pool goes back to its kept thread.
TEST(Runtime, GrowsToTheWorkAndShrinksWhenItIsDone) {
  shell::Runtime runtime({.kept = 1, .most = 64, .idle = 20ms});
  constexpr int kTasks = 40;
  std::mutex mutex;
  std::condition_variable all_in;
  int arrived = 0, met = 0;
  for (int i = 0; i < kTasks; ++i)
    runtime.spawn([&] {
      std::unique_lock lock(mutex);
      ++arrived;
      all_in.notify_all();
      if (all_in.wait_for(lock, 30s, [&] { return arrived == kTasks; })) ++met;
    });
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return met == kTasks;
  })) << "tasks waiting on each other starved";
  EXPECT_GE(runtime.threads(), static_cast<std::size_t>(kTasks));
  EXPECT_TRUE(eventually([&] { return runtime.threads() == 1; })) << runtime.threads() << " threads left";
}

// Past `most` threads a task waits for one of those there are: while more tasks than that wait, the
// pool holds exactly `most`, and every task still runs.
TEST(Runtime, GrowsNoFurtherThanItsMost) {
  shell::Runtime runtime({.kept = 1, .most = 4, .idle = 30s});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> ran{0};
  for (int i = 0; i < 10; ++i)
    runtime.spawn([&] {
      released.wait();
      ++ran;
    });
  // Threads are added as the tasks are spawned, so the count is settled here.
  EXPECT_EQ(runtime.threads(), 4u);
  release.set_value();
  EXPECT_TRUE(eventually([&] { return ran == 10; })) << ran << " of 10 tasks ran";
}

// A stopping runtime lets its waiting tasks go unrun, at once, and drops a task spawned after it
// began to stop (by a task still running, which it waits for).
TEST(Runtime, AfterItStopsNoWaitingOrNewTaskRuns) {
  auto runtime = std::make_unique<shell::Runtime>(shell::PoolLimits{.kept = 1, .most = 1, .idle = 30s});
  shell::Runtime* const stopping = runtime.get();
  std::atomic<int> ran_after_stop{0};
  std::promise<void> running, release, let_go;
  runtime->spawn([&] {
    running.set_value();
    release.get_future().wait();
    stopping->spawn([&] { ++ran_after_stop; });
  });
  running.get_future().wait();
  // Behind the running task (the pool has one thread): it says when it is let go by what it holds.
  struct Said {
    std::promise<void>& promise;
    ~Said() { promise.set_value(); }
  };
  runtime->spawn([&, said = std::make_shared<Said>(let_go)] { ++ran_after_stop; });
  std::thread going([&] { runtime.reset(); });
  const bool waiting_task_let_go = let_go.get_future().wait_for(30s) == std::future_status::ready;
  release.set_value();
  going.join();
  EXPECT_TRUE(waiting_task_let_go) << "the waiting task was kept until the running one ended";
  EXPECT_EQ(ran_after_stop.load(), 0);
}

// Under an address-space limit no more threads can be made: the pool goes on with those it has,
// and every task still runs. In a child process, whose limit ends with it.
[[noreturn]] void run_tasks_short_of_threads() {
  shell::Runtime runtime({.kept = 1, .most = 64, .idle = 30s});
  std::ifstream status("/proc/self/status");
  std::size_t size_kb = 0;
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmSize:")) size_kb = std::stoul(line.substr(7));
  // Room for a few more thread stacks and little else.
  const rlim_t limit = (size_kb + 24 * 1024) * 1024;
  const rlimit as{limit, limit};
  if (size_kb == 0 || ::setrlimit(RLIMIT_AS, &as) != 0) std::_Exit(2);
  constexpr int kTasks = 64;
  std::atomic<int> ran{0};
  for (int i = 0; i < kTasks; ++i)
    runtime.spawn([&] {
      std::this_thread::sleep_for(2ms);
      ++ran;
    });
  if (!eventually([&] { return ran == kTasks; })) std::_Exit(3);
  // Had every thread been made, the limit would not have been met and nothing was shown.
  std::_Exit(runtime.threads() < kTasks ? 0 : 4);
}

TEST(Runtime, APoolThatCannotGrowRunsEveryTaskOnTheThreadsItHas) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than such a limit leaves";
#endif
  EXPECT_EXIT(run_tasks_short_of_threads(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
