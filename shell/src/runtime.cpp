#include "shell/runtime.hpp"

#include "shell/log.hpp"

#include <algorithm>
#include <system_error>

namespace shell {

namespace {
constexpr log::Target kRuntimeLog{"shell::runtime"};
}  // namespace

struct Runtime::Impl {
  explicit Impl(PoolLimits l) : limits(l) {}
  const PoolLimits limits;
  mutable std::mutex mutex;       // guards everything below
  std::condition_variable wake;   // a task came, or the runtime stops
  std::condition_variable ended;  // a thread ended
  std::deque<std::function<void()>> tasks;
  std::size_t threads = 0;  // running, busy or idle
  std::size_t idle = 0;     // waiting for a task
  bool stopping = false;
  bool short_of_threads = false;  // logged once per shortage
  std::vector<std::shared_ptr<SerialQueue>> queues;

  // Adds a thread, with `mutex` held; false when the machine refuses one.
  bool add_thread() {
    try {
      std::thread([this] { work(); }).detach();
    } catch (const std::system_error& e) {
      if (!short_of_threads) kRuntimeLog.warn("the task pool cannot grow past {} threads: {}", threads, e.what());
      short_of_threads = true;
      return false;
    }
    ++threads;
    short_of_threads = false;
    return true;
  }

  void work() {
    std::unique_lock lock(mutex);
    for (;;) {
      if (!tasks.empty()) {
        auto task = std::move(tasks.front());
        tasks.pop_front();
        lock.unlock();
        task();
        task = nullptr;  // what it holds goes before the lock is taken again
        lock.lock();
        continue;
      }
      if (stopping) break;
      ++idle;
      const auto ready = [this] { return stopping || !tasks.empty(); };
      // Only a thread beyond the kept ones waits with a time-out: the kept ones sleep until work
      // comes, so a pool at rest never wakes.
      const bool woken =
          threads > limits.kept ? wake.wait_for(lock, limits.idle, ready) : (wake.wait(lock, ready), true);
      --idle;
      if (!woken && threads > limits.kept) break;
    }
    --threads;
    ended.notify_all();
  }
};

Runtime::Runtime(PoolLimits limits) : impl_(std::make_unique<Impl>(limits)) {
  std::lock_guard lock(impl_->mutex);
  for (std::size_t i = 0; i < std::max<std::size_t>(1, limits.kept); ++i)
    if (!impl_->add_thread() && impl_->threads == 0)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              "cannot start the task pool's first thread");
}

Runtime::~Runtime() {
  // Stopped without the pool's lock: a queue's running task may still hand work to the pool.
  std::vector<std::shared_ptr<SerialQueue>> queues;
  {
    std::lock_guard lock(impl_->mutex);
    queues = impl_->queues;
  }
  for (auto& queue : queues) queue->stop();
  std::deque<std::function<void()>> dropped;
  std::unique_lock lock(impl_->mutex);
  impl_->stopping = true;
  dropped.swap(impl_->tasks);
  impl_->wake.notify_all();
  // What the waiting tasks hold (a caller's answer, the state they would have used) goes now, not
  // after the running tasks, which may take long; outside the lock, as a task's own end would be.
  lock.unlock();
  dropped.clear();
  lock.lock();
  impl_->ended.wait(lock, [this] { return impl_->threads == 0; });
}

void Runtime::spawn(std::function<void()> task) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->stopping) return;
  impl_->tasks.push_back(std::move(task));
  // Each waiting task has an idle thread of its own, or a new one.
  if (impl_->tasks.size() > impl_->idle && impl_->threads < impl_->limits.most) impl_->add_thread();
  impl_->wake.notify_one();
}

std::size_t Runtime::threads() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->threads;
}

std::shared_ptr<SerialQueue> Runtime::serial_queue(std::size_t capacity) {
  auto queue = std::make_shared<SerialQueue>(capacity);
  std::lock_guard lock(impl_->mutex);
  impl_->queues.push_back(queue);
  return queue;
}

std::jthread Runtime::spawn_loop(std::function<void(std::stop_token)> loop) { return std::jthread(std::move(loop)); }

void SerialQueue::stop() {
  std::jthread running;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    running = std::move(thread_);
    dropped.swap(tasks_);
  }
  if (running.joinable()) {
    running.request_stop();
    running.join();
  }
}

std::expected<void, SerialQueue::Refused> SerialQueue::try_post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return std::unexpected(Refused::stopped);
    if (tasks_.size() >= capacity_) return std::unexpected(Refused::full);
    if (!thread_.joinable()) try {
        thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
      } catch (const std::system_error& e) {
        kRuntimeLog.warn("a task queue cannot start its thread: {}", e.what());
        return std::unexpected(Refused::no_thread);
      }
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
  return {};
}

std::size_t SerialQueue::waiting() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

void SerialQueue::run(std::stop_token stop) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait(lock, stop, [this] { return !tasks_.empty(); })) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

// Tickets are taken on arrival and admitted strictly in order: readers that arrive one after
// another share the lock, a writer waits for the readers before it and holds back those after it.
void FairRwLock::lock() {
  std::unique_lock lock(mutex_);
  const auto ticket = next_ticket_++;
  cv_.wait(lock, [&] { return ticket == serving_ && readers_ == 0 && !writer_; });
  writer_ = true;
  ++serving_;
  cv_.notify_all();
}

void FairRwLock::unlock() {
  std::lock_guard lock(mutex_);
  writer_ = false;
  cv_.notify_all();
}

void FairRwLock::lock_shared() {
  std::unique_lock lock(mutex_);
  const auto ticket = next_ticket_++;
  cv_.wait(lock, [&] { return ticket == serving_ && !writer_; });
  ++readers_;
  ++serving_;
  cv_.notify_all();
}

std::uint64_t FairRwLock::waiting() {
  std::lock_guard lock(mutex_);
  return next_ticket_ - serving_;
}

void FairRwLock::unlock_shared() {
  std::lock_guard lock(mutex_);
  if (--readers_ == 0) cv_.notify_all();
}

}  // namespace shell
