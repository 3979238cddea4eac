// The polling tasks of the program, owned by its managed state and joined when it goes: one task
// a device. A page that starts polling while a task reads the device has that task stream to it
// too; a second task would read the same device and write the joystick in racing order.
#pragma once

#include "hid/polling_task.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vantorel {

class PollingTasks {
 public:
  PollingTasks() = default;
  PollingTasks(const PollingTasks&) = delete;
  PollingTasks& operator=(const PollingTasks&) = delete;
  // Asks every task still running to stop, and joins it.
  ~PollingTasks() = default;

  // "start_polling_vjoy": the task of the manager's device streams to this page as well, or one
  // starts on a thread of its own when none runs.
  void start(PollingHost host, SharedHid hid, SharedVJoy vjoy, shell::Channel on_data);

 private:
  struct Entry {
    SharedHid hid;
    std::shared_ptr<PollingWatchers> watchers;
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::mutex mutex_;  // guards entries_
  std::vector<Entry> entries_;
};

}  // namespace vantorel
