#pragma once
// The typed shared-state registry: at most one reference-counted instance per
// type, reachable from every thread. The registry's lock is held only while
// the table is read or changed, never while the state itself is used: each
// state guards itself.

#include <any>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace zv::shell {

class StateRegistry {
 public:
  // Registers the instance; returns false, changing nothing, when a state of
  // this type is already registered.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    return states_.try_emplace(std::type_index(typeid(T)), std::move(state)).second;
  }

  // The registered instance, or nullptr when there is none.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto found = states_.find(std::type_index(typeid(T)));
    if (found == states_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(found->second);
  }

  // Removes the instance and returns it (nullptr when there was none).
  template <class T>
  std::shared_ptr<T> take() {
    std::lock_guard lock(mutex_);
    auto found = states_.find(std::type_index(typeid(T)));
    if (found == states_.end()) return nullptr;
    auto state = std::any_cast<std::shared_ptr<T>>(std::move(found->second));
    states_.erase(found);
    return state;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::any> states_;
};

}  // namespace zv::shell
