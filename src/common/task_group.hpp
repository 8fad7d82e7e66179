#pragma once
// TaskGroup: the tasks of one owner that come and go (one per import, one
// per interactive check). Finished tasks are joined when the next one starts,
// and stop_and_join ends them all within one deadline.

#include <chrono>
#include <list>
#include <mutex>
#include <string>

#include "common/result.hpp"
#include "common/task.hpp"

namespace zv {

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  // Requests every stop and joins.
  ~TaskGroup();

  // Starts the work as a task of this group; refused once the group is
  // stopping, or when no thread can be made.
  [[nodiscard]] Status start(std::string name, Task::Work work);

  // Tasks not yet joined (running, or finished and not yet reaped).
  std::size_t size();

  // Requests every stop and waits at most `deadline` in all; the failure
  // names the tasks still running then. Refuses new tasks from then on.
  [[nodiscard]] Status stop_and_join(std::chrono::milliseconds deadline);

 private:
  void reap_finished_locked();

  std::mutex mutex_;  // guards tasks_ and stopping_; never held while joining a running task
  std::list<Task> tasks_;
  bool stopping_ = false;
};

}  // namespace zv
