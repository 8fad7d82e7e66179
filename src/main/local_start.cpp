#include "main/local_start.hpp"

#include <nlohmann/json.hpp>

namespace zv::app {

std::string start_failure_script(std::string_view message) {
  // Text that is not well-formed UTF-8 is repaired rather than refused: the
  // start page must always get its sentence.
  std::string literal = nlohmann::json(std::string(message))
                            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return "window.zvFailed && window.zvFailed(" + literal + ")";
}

void show_start_failure(const shell::AppHandle& app, std::string_view message) {
  // The main window may be gone already: the user closed it while starting.
  if (!app.has_window(main_window_label)) return;
  app.eval(std::string(main_window_label), start_failure_script(message));
}

// Until the window runs the local start sequence, it says so on the start
// page, in one sentence, and ends.
void start_local_runtime(const shell::AppHandle& app, const LocalStart&) {
  show_start_failure(app, "This version of Zentavo cannot start the books on this computer yet.");
}

}  // namespace zv::app
