#include "hid/polling_tasks.hpp"

#include <algorithm>

namespace vantorel {

void PollingTasks::start(PollingHost host, SharedHid hid, SharedVJoy vjoy, shell::Channel on_data) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [](const Entry& e) { return e.done->load(); });  // joins the ended ones
  for (auto& entry : entries_)
    if (entry.hid == hid && entry.watchers->add(host, on_data)) return;
  auto task = std::make_shared<PollingTask>(std::move(host), hid, std::move(vjoy), std::move(on_data));
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto watchers = task->watchers();
  auto thread = shell::Runtime::spawn_loop([task = std::move(task), done](std::stop_token stop) mutable {
    task->run(stop);
    task.reset();  // the task drops its references to the shared objects when it ends
    done->store(true);
  });
  entries_.push_back({std::move(hid), std::move(watchers), std::move(done), std::move(thread)});
}

}  // namespace vantorel
