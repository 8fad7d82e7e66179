/*
 * Keeps tasks in a list under one mutex and ends them together. start() and size() first clear out
 * finished tasks, while shutdown swaps the list out under the lock and waits without holding it.
 * Once stopping_ is set it stays set, so no task can join the group behind a shutdown.
 */
#include "common/task_group.hpp"

namespace zv {

TaskGroup::~TaskGroup() {
  std::list<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) task.request_stop();
  // Task's destructor joins.
}

void TaskGroup::reap_finished_locked() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (!it->running()) {
      (void)it->join_for(std::chrono::milliseconds(0));  // its work has returned: the join is immediate
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

Status TaskGroup::start(std::string name, Task::Work work) {
  std::lock_guard lock(mutex_);
  if (stopping_) return fail("The program is closing.");
  reap_finished_locked();
  auto task = Task::start(std::move(name), std::move(work));
  if (!task) return fail(task.error());
  tasks_.push_back(std::move(*task));
  return {};
}

std::size_t TaskGroup::size() {
  std::lock_guard lock(mutex_);
  reap_finished_locked();
  return tasks_.size();
}

Status TaskGroup::stop_and_join(std::chrono::milliseconds deadline) {
  std::list<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    tasks.swap(tasks_);
  }
  // Every stop is requested before the first wait, so the tasks wind down side by side.
  for (auto& task : tasks) task.request_stop();
  const auto until = std::chrono::steady_clock::now() + deadline;
  std::string late;
  for (auto& task : tasks) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // The deadline is shared: of 500 ms, a first task that takes 300 leaves 200 for the second. A
    // task reached too late gets 0, which still joins it if its work has returned.
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    if (auto joined = task.join_for(left); !joined) {
      if (!late.empty()) late += ", ";
      late += "\"" + task.name() + "\"";
    }
  }
  if (late.empty()) return {};
  // Tasks that did not return stay here, so that the destructor still joins them.
  {
    std::lock_guard lock(mutex_);
    for (auto& task : tasks)
      if (task.joinable()) tasks_.push_back(std::move(task));
  }
  return fail("These did not stop within " + std::to_string(deadline.count()) + " ms: " + late);
}

}  // namespace zv
