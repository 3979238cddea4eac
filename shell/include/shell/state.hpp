// Managed state: one shared object per type for the whole run.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace shell {

class StateMap {
 public:
  // False when an object of that type is already managed.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return objects_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value))).second;
  }

  // Null when no object of that type is managed.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(std::type_index(typeid(T)));
    if (it == objects_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;  // guards objects_ (the map, not the objects)
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace shell
