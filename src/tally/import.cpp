#include "tally/import.hpp"

#include "platform/process/child_process.hpp"

namespace zv::tally {

namespace {

// At the program's exit: for the imports' threads as a whole, when the
// owner ends without its own stop.
constexpr auto destructor_deadline = std::chrono::seconds(2);

bool valid_pairing_code(std::string_view code) {
  if (code.empty() || code.size() > 20) return false;
  // A code is never taken for one of the connector's own options.
  if (code.front() == '-') return false;
  for (char c : code) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '-') return false;
  }
  return true;
}

}  // namespace

Import::Import() = default;

Import::~Import() { (void)stop_and_join(destructor_deadline); }

Status Import::stop_and_join(std::chrono::milliseconds deadline) {
  (void)cancel_import(*this);
  return tasks.stop_and_join(deadline);
}

Status check_import_request(const ImportRequest& request) {
  if (!valid_pairing_code(request.code)) return fail("That pairing code is not valid.");
  if (!request.map.is_object()) return fail("No company was chosen.");
  if (!is_allowed_server(request.server))
    return fail("Zentavo's address is not one this app sends books to.");
  return {};
}

std::string map_text(const commands::Json& map) {
  // nlohmann::json keeps object members in a std::map: ascending byte order.
  const nlohmann::json sorted = nlohmann::json::parse(map.dump(), nullptr, false);
  return sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool cancel_import(Import& import) {
  auto running = import.running.lock();
  if (!running->child) return false;
  running->cancel.request_stop();
  (void)running->child->terminate();
  return true;
}

}  // namespace zv::tally
