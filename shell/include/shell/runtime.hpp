// The async run time: a pool for command tasks, threads for long-lived loops, and the locks
// that tasks share.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <vector>

namespace shell {

// The pool's threads follow the work, not the machine: a task that finds no idle thread gets a new
// one, up to `most`, so commands blocked on a device lock or a child process never starve the
// rest; a thread idle for `idle` ends, down to `kept`. A program at rest in the tray holds `kept`
// threads whatever the core count.
struct PoolLimits {
  std::size_t kept = 1;
  std::size_t most = 64;
  std::chrono::milliseconds idle = std::chrono::seconds(30);
};

class Runtime {
 public:
  // Starts the `kept` threads; std::system_error when not even one can be made.
  explicit Runtime(PoolLimits limits = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on the pool. Where no thread can be added (a limit of the machine), it waits for
  // one of the threads there are.
  void spawn(std::function<void()> task);
  // The pool's threads, busy or idle.
  std::size_t threads() const;

  // Runs `fn` on the pool and waits for its result (set-ups that must finish before the build).
  template <class F>
  auto block_on(F&& fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    spawn([promise, f = std::forward<F>(fn)]() mutable {
      if constexpr (std::is_void_v<R>) {
        f();
        promise->set_value();
      } else {
        promise->set_value(f());
      }
    });
    return future.get();
  }

  // A long-lived loop (device polling, adapter updaters) on a thread of its own. The returned
  // jthread asks the loop to stop and joins it when dropped.
  static std::jthread spawn_loop(std::function<void(std::stop_token)> loop);

  // A queue of tasks that run one at a time on a thread of its own (see SerialQueue). It stops
  // when the runtime goes, with the pool, whoever still holds it: its tasks use what the app
  // holds, as the pool's do.
  std::shared_ptr<class SerialQueue> serial_queue(std::size_t capacity);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Tasks that run one at a time, in the order they came, on a thread of the queue's own (started
// with the first task): work that may wait long on something outside the program (a database
// that another process has locked) waits there, never on the pool's threads, which the other
// commands need. At most `capacity` tasks wait behind the running one; more are refused at once,
// so callers hear at once that the work is stuck instead of joining the wait.
class SerialQueue {
 public:
  explicit SerialQueue(std::size_t capacity) : capacity_(capacity) {}
  ~SerialQueue() { stop(); }
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // Why a task was refused (and dropped): `capacity` tasks already wait, the queue has stopped,
  // or its thread cannot be started (a limit of the machine).
  enum class Refused { full, stopped, no_thread };
  std::expected<void, Refused> try_post(std::function<void()> task);
  // Drops the tasks still waiting, waits for the running one, and refuses every later one.
  void stop();
  // Tasks queued and not yet started.
  std::size_t waiting() const;
  std::size_t capacity() const { return capacity_; }

 private:
  void run(std::stop_token stop);

  const std::size_t capacity_;
  mutable std::mutex mutex_;  // guards tasks_, stopped_ and the start of thread_
  std::condition_variable_any wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopped_ = false;
  std::jthread thread_;
};

// A read/write lock that serves waiters in arrival order: a waiting writer holds back readers
// that come after it (glibc's shared_mutex prefers readers and can starve a writer). Not
// reentrant: a thread must never take a read lock it already holds while a writer may wait.
class FairRwLock {
 public:
  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();
  // Callers that have taken a ticket and wait to be admitted.
  std::uint64_t waiting();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t next_ticket_ = 0;  // guarded by mutex_
  std::uint64_t serving_ = 0;      // first ticket not yet admitted
  int readers_ = 0;
  bool writer_ = false;
};

// A value behind its own mutex, as managed state is held: `auto g = hid->lock(); g->scan();`.
template <class T>
class Mutex {
 public:
  template <class... A>
  explicit Mutex(A&&... args) : value_(std::forward<A>(args)...) {}

  class Guard {
   public:
    Guard(std::mutex& m, T& v) : lock_(m), value_(&v) {}
    T* operator->() const { return value_; }
    T& operator*() const { return *value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Guard lock() { return Guard(mutex_, value_); }

 private:
  std::mutex mutex_;
  T value_;
};

// A value behind a FairRwLock.
template <class T>
class RwLock {
 public:
  template <class... A>
  explicit RwLock(A&&... args) : value_(std::forward<A>(args)...) {}

  class ReadGuard {
   public:
    ReadGuard(FairRwLock& l, const T& v) : lock_(&l), value_(&v) { lock_->lock_shared(); }
    ~ReadGuard() {
      if (lock_) lock_->unlock_shared();
    }
    ReadGuard(ReadGuard&& o) noexcept : lock_(o.lock_), value_(o.value_) { o.lock_ = nullptr; }
    ReadGuard(const ReadGuard&) = delete;
    const T* operator->() const { return value_; }
    const T& operator*() const { return *value_; }

   private:
    FairRwLock* lock_;
    const T* value_;
  };

  class WriteGuard {
   public:
    WriteGuard(FairRwLock& l, T& v) : lock_(&l), value_(&v) { lock_->lock(); }
    ~WriteGuard() {
      if (lock_) lock_->unlock();
    }
    WriteGuard(WriteGuard&& o) noexcept : lock_(o.lock_), value_(o.value_) { o.lock_ = nullptr; }
    WriteGuard(const WriteGuard&) = delete;
    T* operator->() const { return value_; }
    T& operator*() const { return *value_; }

   private:
    FairRwLock* lock_;
    T* value_;
  };

  ReadGuard read() const { return ReadGuard(lock_, value_); }
  WriteGuard write() { return WriteGuard(lock_, value_); }

 private:
  mutable FairRwLock lock_;
  T value_;
};

}  // namespace shell
