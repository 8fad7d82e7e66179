// The spooler on CUPS. Every operation opens its own connection to the CUPS
// server the user's configuration names (CUPS_SERVER, client.conf), bounded
// by SpoolerLimits::request, and closes it when done, so calls from several
// threads share nothing but the server.

#include <cups/cups.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <expected>
#include <memory>
#include <thread>
#include <utility>

#include "platform/os_error.hpp"
#include "platform/spooler/cups_status.hpp"
#include "platform/spooler/printer_status.hpp"
#include "platform/spooler/spooler.hpp"
#include "platform/spooler/spooler_messages.hpp"

namespace zv::spooler {

namespace {

using Clock = std::chrono::steady_clock;

// --- owners of the CUPS library's objects ---------------------------------

struct HttpClose {
  void operator()(http_t* http) const { httpClose(http); }
};
using Http = std::unique_ptr<http_t, HttpClose>;

struct DestInfoFree {
  void operator()(cups_dinfo_t* info) const { cupsFreeDestInfo(info); }
};
using DestInfo = std::unique_ptr<cups_dinfo_t, DestInfoFree>;

struct IppDelete {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDelete>;

// An array of destinations as cupsGetDests2 and cupsGetNamedDest return it.
class Dests {
 public:
  Dests(int count, cups_dest_t* dests) : count_(dests != nullptr ? count : 0), dests_(dests) {}
  Dests(const Dests&) = delete;
  Dests& operator=(const Dests&) = delete;
  ~Dests() {
    if (dests_ != nullptr) cupsFreeDests(count_, dests_);
  }
  std::span<cups_dest_t> all() const { return {dests_, static_cast<std::size_t>(count_)}; }
  cups_dest_t* first() const { return count_ > 0 ? dests_ : nullptr; }

 private:
  int count_;
  cups_dest_t* dests_;
};

class Options {
 public:
  Options() = default;
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;
  ~Options() { cupsFreeOptions(count_, options_); }
  void add(const char* name, const char* value) {
    count_ = cupsAddOption(name, value, count_, &options_);
  }
  int count() const { return count_; }
  cups_option_t* get() const { return options_; }

 private:
  int count_ = 0;
  cups_option_t* options_ = nullptr;
};

// --- messages ---------------------------------------------------------------



std::string last_cups_error() {
  const char* text = cupsLastErrorString();
  return text != nullptr ? text : "";
}

using namespace messages;

std::string_view option(const cups_dest_t& dest, const char* name) {
  const char* value = cupsGetOption(name, dest.num_options, dest.options);
  return value != nullptr ? value : "";
}

// --- connections ------------------------------------------------------------

// How often a waiting request looks at its call's deadline.
constexpr double deadline_check_seconds = 0.5;

// A connection to the server whose every request ends at one deadline for
// the whole call, so a call that makes several requests to a stalled server
// is bounded once, not once per request.
class Connection {
 public:
  Connection(Http http, Clock::time_point deadline)
      : http_(std::move(http)), deadline_(std::make_unique<Deadline>(deadline)) {
    // The library asks this each time a request has waited a while without
    // an answer: go on waiting (1) or give up (0).
    httpSetTimeout(http_.get(), deadline_check_seconds, &Connection::keep_waiting,
                   deadline_.get());
  }
  http_t* get() const { return http_.get(); }
  // The requests from now on end by a new deadline.
  void renew(Clock::duration bound) { *deadline_ = Deadline(Clock::now() + bound); }
  // Whether a request gave up because the server did not answer in time.
  bool timed_out() const { return deadline_->timed_out; }

 private:
  struct Deadline {
    explicit Deadline(Clock::time_point when) : at(when) {}
    Clock::time_point at;
    bool timed_out = false;
  };

  static int keep_waiting(http_t*, void* data) {
    auto* deadline = static_cast<Deadline*>(data);
    if (Clock::now() < deadline->at) return 1;
    deadline->timed_out = true;
    return 0;
  }

  Http http_;
  std::unique_ptr<Deadline> deadline_;  // where the library's callback looks
};

// Why a connection could not be made: a server that is not there at all
// (nothing listens) means this computer has no printing service; one that
// does not answer in time is a different story.
struct ConnectFailure {
  std::string text;
  bool no_answer = false;
};

// --- the client -------------------------------------------------------------

class CupsSpooler final : public Spooler {
 public:
  explicit CupsSpooler(SpoolerLimits limits) : limits_(limits) {}

  std::vector<PrinterInfo> printers() override {
    auto listed = enumerate();
    return listed ? std::move(*listed) : std::vector<PrinterInfo>{};
  }

  Result<std::vector<PrinterInfo>> enumerate() override {
    std::vector<PrinterInfo> out;
    auto http = connect();
    if (!http) {
      if (http.error().no_answer) return fail(std::string(no_answer));
      return out;
    }
    cups_dest_t* list = nullptr;
    const int count = cupsGetDests2(http->get(), &list);
    Dests dests(count, list);
    if (http->timed_out()) return fail(std::string(no_answer));
    for (const cups_dest_t& dest : dests.all()) {
      // Instances are the user's saved option sets for a printer listed
      // already under its own name.
      if (dest.instance != nullptr) continue;
      out.push_back({dest.name, std::string(option(dest, "printer-info")),
                     status_from_cups(option(dest, "printer-state"),
                                      option(dest, "printer-is-accepting-jobs"),
                                      option(dest, "printer-state-reasons"))});
    }
    return out;
  }

  std::optional<std::string> default_printer() override {
    auto http = connect();
    if (!http) return std::nullopt;
    // As lpstat -d: LPDEST, PRINTER, the lpoptions files, then the server.
    Dests dest(1, cupsGetNamedDest(http->get(), nullptr, nullptr));
    if (dest.first() == nullptr) return std::nullopt;
    return std::string(dest.first()->name);
  }

  std::optional<PrinterInfo> find(std::string_view name) override {
    for (auto& printer : printers())
      if (printer.name == name) return std::move(printer);
    return std::nullopt;
  }

  Status submit_raw(const RawJob& job) override {
    auto http = connect();
    if (!http) return fail(open_failed(job.printer, http.error().text));
    // The server matches names regardless of case; the job goes only to the
    // printer of exactly this name.
    Dests found(1, cupsGetNamedDest(http->get(), job.printer.c_str(), nullptr));
    cups_dest_t* dest = found.first();
    if (dest == nullptr || job.printer != dest->name)
      return fail(open_failed(job.printer, dest == nullptr ? last_cups_error() : ""));
    DestInfo info(cupsCopyDestInfo(http->get(), dest));
    if (!info) return fail(open_failed(job.printer, last_cups_error()));

    Options options;
    options.add("copies", "1");
    // The server refuses longer names (with a text that says nothing of the
    // name); the name is only a label, so a longer one is cut.
    const std::string document_name = job_name_for_spooler(job.document_name);
    int job_id = 0;
    if (cupsCreateDestJob(http->get(), dest, info.get(), &job_id, document_name.c_str(),
                          options.count(), options.get()) >= IPP_STATUS_REDIRECTION_OTHER_SITE ||
        job_id <= 0)
      return fail(start_failed(job.printer, last_cups_error()));

    // Sending the bytes is a step of its own for the time limit.
    http->renew(limits_.request);
    if (auto sent = send(http->get(), dest, info.get(), job_id, document_name, job); !sent) {
      cupsCancelDestJob(http->get(), dest, job_id);
      return sent;
    }
    return wait_until_finished(*http, dest, job_id);
  }

 private:
  // A connection whose requests all end by limits_.request from now.
  std::expected<Connection, ConnectFailure> connect() const {
    const auto started = Clock::now();
    const auto deadline = started + limits_.request;
    const int msec = static_cast<int>(limits_.request.count());
    errno = 0;
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(),
                                /*blocking=*/1, msec, nullptr);
    if (http == nullptr) {
      const int error = errno;
      ConnectFailure failure{error != 0 ? platform::os_error_text(error) : last_cups_error()};
      // The library keeps no reliable reason: a server that is not there
      // refuses at once (or has no socket), one that does not answer lets
      // the whole time pass.
      failure.no_answer = Clock::now() - started >= limits_.request / 2;
      return std::unexpected(std::move(failure));
    }
    return Connection(Http(http), deadline);
  }

  Status send(http_t* http, cups_dest_t* dest, cups_dinfo_t* info, int job_id,
              const std::string& document_name, const RawJob& job) const {
    if (cupsStartDestDocument(http, dest, info, job_id, document_name.c_str(), CUPS_FORMAT_RAW,
                              0, nullptr, /*last_document=*/1) != HTTP_STATUS_CONTINUE)
      return fail(send_failed(job.printer, last_cups_error()));
    // All the bytes in one request body; the library writes in chunks.
    const auto* bytes = reinterpret_cast<const char*>(job.data.data());
    if (!job.data.empty() &&
        cupsWriteRequestData(http, bytes, job.data.size()) != HTTP_STATUS_CONTINUE) {
      cupsFinishDestDocument(http, dest, info);
      return fail(send_failed(job.printer, last_cups_error()));
    }
    if (cupsFinishDestDocument(http, dest, info) >= IPP_STATUS_REDIRECTION_OTHER_SITE)
      return fail(send_failed(job.printer, last_cups_error()));
    return {};
  }

  struct JobState {
    ipp_jstate_t state = IPP_JSTATE_PENDING;
    std::string message;  // job-printer-state-message, the printer's last word on it
    bool forgotten = false;  // the server no longer knows the job
  };

  Result<JobState> job_state(http_t* http, const cups_dest_t& dest, int job_id) const {
    Ipp request(ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES));
    const std::string uri = printer_uri(dest);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 uri.c_str());
    ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    static constexpr std::array<const char*, 2> wanted{"job-state", "job-printer-state-message"};
    ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(wanted.size()), nullptr, wanted.data());
    // cupsDoRequest takes the request and frees it.
    Ipp response(cupsDoRequest(http, request.release(), "/"));
    if (response && ippGetStatusCode(response.get()) == IPP_STATUS_ERROR_NOT_FOUND)
      return JobState{.forgotten = true};
    if (!response || ippGetStatusCode(response.get()) >= IPP_STATUS_REDIRECTION_OTHER_SITE)
      return fail(last_cups_error());
    JobState out;
    if (auto* state = ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM))
      out.state = static_cast<ipp_jstate_t>(ippGetInteger(state, 0));
    if (auto* text = ippFindAttribute(response.get(), "job-printer-state-message", IPP_TAG_TEXT))
      out.message = ippGetString(text, 0, nullptr);
    return out;
  }

  // The printer's state now, in status bits (a stopped printer's jobs wait
  // without a word of their own).
  Result<std::uint32_t> printer_status(http_t* http, const cups_dest_t& dest) const {
    Ipp request(ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES));
    const std::string uri = printer_uri(dest);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 uri.c_str());
    static constexpr std::array<const char*, 3> wanted{"printer-state", "printer-is-accepting-jobs",
                                                       "printer-state-reasons"};
    ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(wanted.size()), nullptr, wanted.data());
    Ipp response(cupsDoRequest(http, request.release(), "/"));
    if (!response || ippGetStatusCode(response.get()) >= IPP_STATUS_REDIRECTION_OTHER_SITE)
      return fail(last_cups_error());
    std::string state, accepting, reasons;
    if (auto* a = ippFindAttribute(response.get(), "printer-state", IPP_TAG_ENUM))
      state = std::to_string(ippGetInteger(a, 0));
    if (auto* a = ippFindAttribute(response.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN))
      accepting = ippGetBoolean(a, 0) ? "true" : "false";
    if (auto* a = ippFindAttribute(response.get(), "printer-state-reasons", IPP_TAG_KEYWORD))
      for (int i = 0; i < ippGetCount(a); ++i)
        reasons += (i > 0 ? "," : "") + std::string(ippGetString(a, i, nullptr));
    return status_from_cups(state, accepting, reasons);
  }

  // Follows the job until the server reports it finished. A job the server
  // holds, stops or keeps waiting on a stopped printer will not print now:
  // it is cancelled, so it cannot surprise anyone later, and reported. At
  // the time limit a job still under way counts as handed over while the
  // printer is working (a long raw job on a slow printer must not be cut
  // off), and is cancelled and reported while the printer cannot print
  // (switched off, unreachable, out of paper).
  Status wait_until_finished(Connection& connection, cups_dest_t* dest, int job_id) const {
    http_t* http = connection.get();
    const std::string printer = dest->name;
    const auto deadline = Clock::now() + limits_.job_finish;
    auto pause = std::chrono::milliseconds(20);
    auto give_up = [&](std::string message) -> Status {
      cupsCancelDestJob(http, dest, job_id);
      return fail(std::move(message));
    };
    for (;;) {
      // Each look at the job is a call of its own for the time limit.
      connection.renew(limits_.request);
      auto state = job_state(http, *dest, job_id);
      if (!state) return give_up(not_printed(printer, state.error()));
      // It took every byte and has let the job go: a server that keeps no
      // job history forgets a job once it has printed.
      if (state->forgotten) return {};
      switch (state->state) {
        case IPP_JSTATE_COMPLETED:
          return {};
        case IPP_JSTATE_CANCELED:
        case IPP_JSTATE_ABORTED:
          return fail(not_printed(printer, state->message));
        case IPP_JSTATE_HELD:
        case IPP_JSTATE_STOPPED:
          return give_up(not_printed(printer, state->message));
        case IPP_JSTATE_PENDING: {
          auto now_status = printer_status(http, *dest);
          if (!now_status) return give_up(not_printed(printer, now_status.error()));
          if (*now_status & status::paused) return give_up(stopped(printer));
          break;
        }
        default:
          break;
      }
      const auto now = Clock::now();
      if (now >= deadline) {
        auto now_status = printer_status(http, *dest);
        if (!now_status) return give_up(not_printed(printer, now_status.error()));
        if (*now_status & cannot_print) return give_up(too_slow(printer, limits_.job_finish));
        return {};
      }
      std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::milliseconds(250));
    }
  }

  static std::string printer_uri(const cups_dest_t& dest) {
    if (auto uri = option(dest, "printer-uri-supported"); !uri.empty()) return std::string(uri);
    char uri[1024];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", dest.name);
    return uri;
  }

  const SpoolerLimits limits_;
};

}  // namespace

std::shared_ptr<Spooler> system_spooler(SpoolerLimits limits) {
  return std::make_shared<CupsSpooler>(limits);
}

}  // namespace zv::spooler
