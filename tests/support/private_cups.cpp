/*
 * Builds a folder tree for cupsd, points this process's environment at a socket in it, starts the
 * server as a child and waits until it accepts a connection. After that, queues are managed
 * through the command line tools or direct IPP requests, and jobs are read back from the server or
 * from the files under out. Tools and requests both go through socket_, so they need the running
 * server. The destructor drops the environment settings first and then stops the server.
 */
#include "private_cups.hpp"

#include <cups/cups.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/fs/file.hpp"

namespace zv::test {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const fs::path templates = fs::path(ZV_TEST_SOURCE_DIR) / "tests/support/cups";

// The search goes on after the inserted text, so a replacement that contains from isn't replaced
// again. from must not be empty, or the loop would find a match at each step without end.
std::string replace_all(std::string text, std::string_view from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Waits for the child to end, at most limit; then ends it.
Result<platform::ExitStatus> wait_bounded(platform::ChildProcess& child, std::chrono::milliseconds limit) {
  // A steady clock keeps the limit right when the system time is changed.
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // The result has two layers: a failed check is an error, while an empty value inside a good
    // result means that the child is still running.
    auto status = child.try_wait();
    if (!status) return fail(status.error());
    if (*status) return **status;
    // Checked after try_wait, so a child that ended just at the limit still returns its status.
    // The wait() after terminate() collects the ended child, so no zombie stays behind.
    if (Clock::now() >= deadline) {
      (void)child.terminate();
      (void)child.wait();
      return fail("did not end in time");
    }
    std::this_thread::sleep_for(10ms);
  }
}

struct HttpClose {
  void operator()(http_t* http) const { httpClose(http); }
};
using Http = std::unique_ptr<http_t, HttpClose>;

// libcups takes a host that starts with a slash as a domain socket path, so port 0 goes unused.
// The connection attempt gives up after 2000 ms and yields null, for which unique_ptr doesn't call
// httpClose.
Http connect_to(const fs::path& socket) {
  return Http(httpConnect2(socket.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 2000,
                           nullptr));
}

}  // namespace

Result<std::unique_ptr<PrivateCups>> PrivateCups::start(Settings settings) {
  // The constructor is private, so make_unique can't be used. Holding the object from here on
  // means that each early return runs the destructor, which copes with a server that was not
  // started yet.
  std::unique_ptr<PrivateCups> cups(new PrivateCups());
  const fs::path root = cups->dir_.path();
  for (auto sub : {"conf/ppd", "spool/tmp", "cache", "state", "log", "out", "client", "home",
                   "bin/backend"})
    fs::create_directories(root / sub);
  // Debian's server programs, and the test backend in place of the real ones.
  for (auto sub : {"daemon", "filter", "notifier", "monitor", "cgi-bin", "driver"})
    fs::create_directory_symlink(fs::path("/usr/lib/cups") / sub, root / "bin" / sub);
  fs::copy_file(templates / "zvfile", root / "bin/backend/zvfile");
  // Executable by its owner only: a server running as root then runs it as
  // root too, so it can write into the test's folders.
  fs::permissions(root / "bin/backend/zvfile", fs::perms::owner_all);
  for (auto name : {"cupsd.conf", "cups-files.conf"}) {
    auto text = platform::read_text_file(templates / name);
    if (!text) return fail(text.error());
    // The templates name their folders by this marker, so each run's configuration points into its
    // own root.
    std::string conf = replace_all(*text, "@ROOT@", root.string());
    if (std::string_view(name) == "cupsd.conf" && !settings.keep_job_history)
      conf += "PreserveJobHistory No\n";
    if (auto written = platform::write_file(root / "conf" / name, conf); !written)
      return fail(written.error());
  }
  cups->socket_ = root / "cups.sock";
  cups->home_ = root / "home";

  // This process's CUPS client talks to the private server only, with no
  // default from the environment and a home and client folder of its own.
  auto set = [&](const char* name, const char* value) {
    // Kept in the object so that the settings last as long as it does, until the destructor clears
    // them.
    cups->environment_.push_back(std::make_unique<ScopedEnv>(name, value));
  };
  set("CUPS_SERVER", cups->socket_.c_str());
  set("CUPS_SERVERROOT", (root / "client").c_str());
  set("HOME", cups->home_.c_str());
  set("LPDEST", nullptr);
  set("PRINTER", nullptr);
  // The library keeps the server it found per thread; ask it to look again.
  cupsSetServer(nullptr);

  auto log = platform::open_for_output(root / "log/cupsd.out");
  if (!log) return fail(log.error());
  // With -f cupsd stays in the foreground, so the child's process id is the server's own and can
  // be watched and signalled.
  auto cupsd = platform::ChildProcess::spawn(
      {.program = "/usr/sbin/cupsd",
       .arguments = {"-f", "-c", (root / "conf/cupsd.conf").string(), "-s",
                     (root / "conf/cups-files.conf").string()},
       .stdout_to = platform::Output::file(*log),
       .stderr_to = platform::Output::file(*log)});
  if (!cupsd) return fail("cupsd: " + cupsd.error());
  // Stored before the wait, so that the destructor stops the server if it doesn't become ready.
  cups->cupsd_.emplace(std::move(*cupsd));
  if (auto ready = cups->wait_until_ready(); !ready) return fail(ready.error());

  return cups;
}

Status PrivateCups::wait_until_ready() {
  const auto deadline = Clock::now() + 30s;
  while (Clock::now() < deadline) {
    // A server that ends early, for example over its configuration, is reported at once with its
    // output instead of after the full 30 seconds.
    auto ended = cupsd_->try_wait();
    if (ended && *ended) {
      auto log = platform::read_text_file(dir_ / "log/cupsd.out");
      return fail("cupsd ended at start: " + log.value_or(""));
    }
    // The socket file alone isn't enough: a connection must succeed too. It is closed again right
    // away.
    if (fs::exists(socket_) && connect_to(socket_)) return {};
    std::this_thread::sleep_for(20ms);
  }
  return fail("cupsd did not listen within 30 seconds");
}

// The body stops the server before the members go. dir_ is declared first and so destroyed last,
// when cupsd no longer uses the folder.
PrivateCups::~PrivateCups() {
  environment_.clear();
  cupsSetServer(nullptr);
  if (!cupsd_) return;
  // A clean stop ends the jobs' backends too; a server that does not stop
  // in time is killed.
  ::kill(cupsd_->id(), SIGTERM);
  (void)wait_bounded(*cupsd_, 20s);
}

fs::path PrivateCups::output_of(std::string_view queue) const { return dir_ / "out" / queue; }

// Both output streams go to one log file, whose text becomes the failure message. The server
// address is given to the tool explicitly, and a tool that runs longer than 30 seconds is ended
// and counts as failed.
Status PrivateCups::run_tool(const std::string& program, std::vector<std::string> arguments) const {
  auto log = platform::open_for_output(dir_ / "log/tool.out");
  if (!log) return fail(log.error());
  auto child = platform::ChildProcess::spawn(
      {.program = program,
       .arguments = std::move(arguments),
       .environment = {{"CUPS_SERVER", socket_.string()}, {"CUPS_SERVERROOT", (dir_ / "client").string()}},
       .stdout_to = platform::Output::file(*log),
       .stderr_to = platform::Output::file(*log)});
  if (!child) return fail(program + ": " + child.error());
  auto status = wait_bounded(*child, 30s);
  if (!status) return fail(program + ": " + status.error());
  if (!status->success())
    return fail(program + " failed: " + platform::read_text_file(dir_ / "log/tool.out").value_or(""));
  return {};
}

// The device kind is carried by the path in the queue's URI. Works and Slow get a real folder
// under out, Slow with a marker file in it; Fails and Hangs point at paths under missing and hang,
// which are not created here.
Status PrivateCups::add_queue(const std::string& name, const std::string& comment, Device device) {
  fs::path folder = output_of(name);
  if (device == Device::Works || device == Device::Slow) fs::create_directories(folder);
  if (device == Device::Slow) {
    if (auto marked = platform::write_file(folder / "slow", ""); !marked) return marked;
  }
  if (device == Device::Fails) folder = dir_ / "missing" / name;
  if (device == Device::Hangs) folder = dir_ / "hang";
  // -E has to follow -p: there it enables the queue and lets it accept jobs, while ahead of it
  // lpadmin would read it as a request for encryption.
  return run_tool("lpadmin", {"-p", name, "-E", "-v", "zvfile:" + folder.string(), "-D", comment});
}

Status PrivateCups::set_server_default(const std::string& name) {
  return run_tool("lpadmin", {"-d", name});
}

Status PrivateCups::stop_queue(const std::string& name) { return run_tool("cupsdisable", {name}); }

Status PrivateCups::reject_jobs(const std::string& name) { return run_tool("cupsreject", {name}); }

Status PrivateCups::set_reasons(const std::string& name, const std::vector<std::string>& reasons) {
  auto http = connect_to(socket_);
  if (!http) return fail("cannot reach the private cupsd");
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER);
  char uri[1024];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                   "/printers/%s", name.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  // These pointers borrow from reasons; ippAddStrings copies the text into the request.
  std::vector<const char*> values;
  for (const auto& reason : reasons) values.push_back(reason.c_str());
  ippAddStrings(request, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "printer-state-reasons",
                static_cast<int>(values.size()), nullptr, values.data());
  // cupsDoRequest frees the request whether it succeeds or not, so only the response is deleted
  // here.
  ipp_t* response = cupsDoRequest(http.get(), request, "/admin/");
  // Codes below the first redirection code are the successful ones, including those that report
  // ignored attributes. No response at all counts as a failure.
  const bool ok = response != nullptr && ippGetStatusCode(response) < IPP_STATUS_REDIRECTION_OTHER_SITE;
  ippDelete(response);
  if (!ok) return fail(std::string("setting printer-state-reasons: ") + cupsLastErrorString());
  return {};
}

Status PrivateCups::set_user_default(const std::string& name) {
  // The private home starts without this folder; when it already exists, the call changes nothing.
  fs::create_directories(home_ / ".cups");
  return platform::write_file(home_ / ".cups/lpoptions", "Default " + name + "\n");
}

Result<std::vector<QueuedJob>> PrivateCups::jobs() const {
  auto http = connect_to(socket_);
  if (!http) return fail("cannot reach the private cupsd");
  cups_job_t* list = nullptr;
  // A null name asks for all queues and 0 for all users' jobs. A negative count is an error, while
  // 0 is simply an empty list.
  const int count = cupsGetJobs2(http.get(), &list, nullptr, 0, CUPS_WHICHJOBS_ALL);
  if (count < 0) return fail(cupsLastErrorString());
  std::vector<QueuedJob> out;
  for (int i = 0; i < count; ++i)
    out.push_back({list[i].id, list[i].dest, list[i].title ? list[i].title : "", list[i].state});
  // The strings belong to the list, so they are copied into out before it is freed.
  cupsFreeJobs(count, list);
  // The server numbers jobs upwards, so order by id is order of arrival.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return out;
}

// A queue without an output folder gives an empty result, not an error. The filter also leaves out
// the marker file of a slow queue.
std::vector<fs::path> PrivateCups::printed(std::string_view queue) const {
  std::vector<fs::path> out;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(output_of(queue), ignored))
    if (entry.path().extension() == ".bin") out.push_back(entry.path());
  // Paths are compared as text, so 10.bin comes before 9.bin.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace zv::test
