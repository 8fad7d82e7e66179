// Processes this program did not start, on Windows. Windows tells another
// process's working folder only by reading that process's memory, which this
// program does not do: a database server an earlier run left behind is not
// looked for by its folder here, and none is opened by its number. The local
// runtime on Windows (MariaDB for Windows) finds its left-over server by
// other means; until then nothing is ended that this run did not start.

#include "platform/process/other_process.hpp"

namespace zv::platform {

Result<OtherProcess> OtherProcess::open(long) {
  return fail("processes of an earlier run are not looked up on Windows");
}

std::optional<std::filesystem::path> OtherProcess::working_dir() const { return std::nullopt; }
Status OtherProcess::ask_to_end() { return fail("not on Windows"); }
Status OtherProcess::force_end() { return fail("not on Windows"); }
bool OtherProcess::wait_for_end(std::chrono::milliseconds) const { return true; }
bool OtherProcess::wait_for_end(std::chrono::milliseconds, const std::stop_token&) const {
  return true;
}

std::vector<long> processes_working_in(const std::filesystem::path&) { return {}; }

}  // namespace zv::platform
