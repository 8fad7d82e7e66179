#include "main/exit_steps.hpp"

namespace zv::app {

void run_exit_steps(const shell::AppHandle& app) {
  (void)cancel_running_import(app);  // whether one was running is not needed
  stop_sync(app, /*forget=*/false);
  stop_local_runtime(app);
}

}  // namespace zv::app
