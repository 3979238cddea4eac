#include "shell/runtime.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>

namespace shell {

struct Runtime::Impl {
  explicit Impl(std::size_t threads) : pool(threads) {}
  boost::asio::thread_pool pool;
  std::mutex mutex;  // guards queues
  std::vector<std::shared_ptr<SerialQueue>> queues;
};

Runtime::Runtime(std::size_t threads) {
  if (threads == 0) threads = std::max<std::size_t>(16, 4 * std::max(1u, std::thread::hardware_concurrency()));
  impl_ = std::make_unique<Impl>(threads);
}

Runtime::~Runtime() {
  {
    std::lock_guard lock(impl_->mutex);
    for (auto& queue : impl_->queues) queue->stop();
  }
  impl_->pool.stop();
  impl_->pool.join();
}

std::shared_ptr<SerialQueue> Runtime::serial_queue(std::size_t capacity) {
  auto queue = std::make_shared<SerialQueue>(capacity);
  std::lock_guard lock(impl_->mutex);
  impl_->queues.push_back(queue);
  return queue;
}

void Runtime::spawn(std::function<void()> task) { boost::asio::post(impl_->pool, std::move(task)); }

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

bool SerialQueue::try_post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || tasks_.size() >= capacity_) return false;
    tasks_.push_back(std::move(task));
    if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  wake_.notify_one();
  return true;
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
