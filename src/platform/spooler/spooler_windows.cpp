// The spooler on the Windows print spooler (winspool). Each call opens what
// it needs and closes it again, so calls from several threads share nothing
// but the spooler service.

#include <windows.h>
#include <winspool.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/os_error_windows.hpp"
#include "platform/spooler/printer_status.hpp"
#include "platform/spooler/spooler.hpp"
#include "platform/spooler/spooler_messages.hpp"
#include "platform/wide_text_windows.hpp"

namespace zv::spooler {

namespace {

using Clock = std::chrono::steady_clock;
using platform::from_wide;
using platform::to_wide;

// --- messages (the same sentences as the other spooler clients) -----------



using namespace messages;

// --- owners -----------------------------------------------------------------

struct PrinterClose {
  void operator()(HANDLE printer) const { ClosePrinter(printer); }
};
using Printer = std::unique_ptr<void, PrinterClose>;

Result<Printer> open_printer(const std::wstring& name, ACCESS_MASK access) {
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
  HANDLE printer = nullptr;
  if (!OpenPrinterW(const_cast<wchar_t*>(name.c_str()), &printer, &defaults) || printer == nullptr)
    return fail(platform::last_windows_error());
  return Printer(printer);
}

// A spooler answer of variable size: asked once for its size, then filled.
template <typename Ask>
std::vector<unsigned char> ask_sized(Ask ask) {
  std::vector<unsigned char> buffer;
  DWORD needed = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (ask(buffer.empty() ? nullptr : buffer.data(), static_cast<DWORD>(buffer.size()), &needed))
      return buffer.empty() ? std::vector<unsigned char>(1) : buffer;
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) return {};
    buffer.assign(needed, 0);
  }
  return {};
}

std::string text_of(const wchar_t* wide) { return wide != nullptr ? from_wide(wide) : std::string(); }

Result<std::uint32_t> printer_status(HANDLE printer) {
  auto info = ask_sized([&](unsigned char* data, DWORD size, DWORD* needed) {
    return GetPrinterW(printer, 2, data, size, needed);
  });
  if (info.size() < sizeof(PRINTER_INFO_2W)) return fail(platform::last_windows_error());
  return static_cast<std::uint32_t>(reinterpret_cast<PRINTER_INFO_2W*>(info.data())->Status);
}

// --- the client -------------------------------------------------------------

class WindowsSpooler final : public Spooler {
 public:
  explicit WindowsSpooler(SpoolerLimits limits) : limits_(limits) {}

  // The printers on this computer and the user's connections to shared ones.
  std::vector<PrinterInfo> printers() override {
    std::vector<PrinterInfo> out;
    DWORD count = 0;
    auto list = ask_sized([&](unsigned char* data, DWORD size, DWORD* needed) {
      return EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, data, size,
                           needed, &count);
    });
    if (list.empty()) return out;
    const auto* entries = reinterpret_cast<const PRINTER_INFO_2W*>(list.data());
    for (DWORD i = 0; i < count; ++i)
      out.push_back({text_of(entries[i].pPrinterName), text_of(entries[i].pComment),
                     static_cast<std::uint32_t>(entries[i].Status)});
    return out;
  }

  std::optional<std::string> default_printer() override {
    DWORD size = 0;
    GetDefaultPrinterW(nullptr, &size);
    if (size == 0) return std::nullopt;  // none set (ERROR_FILE_NOT_FOUND)
    std::wstring name(size, L'\0');
    if (!GetDefaultPrinterW(name.data(), &size)) return std::nullopt;
    name.resize(wcsnlen(name.c_str(), name.size()));
    if (name.empty()) return std::nullopt;
    return from_wide(name);
  }

  std::optional<PrinterInfo> find(std::string_view name) override {
    for (auto& printer : printers())
      if (printer.name == name) return printer;
    return std::nullopt;
  }

  Status submit_raw(const RawJob& job) override {
    // Windows matches printer names without regard to case; here names are
    // exact, so the name must be one the spooler lists.
    if (!find(job.printer)) return fail(open_failed(job.printer, "there is no such printer"));
    auto name = to_wide(job.printer);
    if (!name) return fail(open_failed(job.printer, name.error()));
    auto opened = open_printer(*name, PRINTER_ACCESS_USE);
    if (!opened) return fail(open_failed(job.printer, opened.error()));
    Printer printer = std::move(*opened);
    auto document = to_wide(job.document_name);
    if (!document) document = std::wstring();
    DOC_INFO_1W info{document->data(), nullptr, const_cast<wchar_t*>(L"RAW")};
    const DWORD job_id = StartDocPrinterW(printer.get(), 1, reinterpret_cast<BYTE*>(&info));
    if (job_id == 0) return fail(start_failed(job.printer, platform::last_windows_error_text()));
    auto abandon = [&](std::string message) -> Status {
      const DWORD error = GetLastError();
      AbortPrinter(printer.get());
      return fail(
          send_failed(job.printer, message.empty() ? platform::windows_error_text(error) : message));
    };
    if (!StartPagePrinter(printer.get())) return abandon("");
    std::span<const std::uint8_t> left = job.data;
    while (!left.empty()) {
      const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(left.size(), 1u << 20));
      DWORD written = 0;
      if (!WritePrinter(printer.get(), const_cast<std::uint8_t*>(left.data()), piece, &written))
        return abandon("");
      if (written == 0) return abandon("the spooler took no data");
      left = left.subspan(written);
    }
    if (!EndPagePrinter(printer.get())) return abandon("");
    if (!EndDocPrinter(printer.get()))
      return fail(send_failed(job.printer, platform::last_windows_error_text()));
    return wait_until_finished(printer.get(), job.printer, job_id);
  }

 private:
  // Follows the job as the other spooler clients do: done once the spooler
  // has printed or forgotten it; a job in error, or one waiting on a stopped
  // printer, is cancelled and reported; at the time limit a job still under
  // way counts as handed over while the printer can print.
  Status wait_until_finished(HANDLE printer, const std::string& name, DWORD job_id) const {
    const auto deadline = Clock::now() + limits_.job_finish;
    auto pause = std::chrono::milliseconds(20);
    auto give_up = [&](std::string message) -> Status {
      SetJobW(printer, job_id, 0, nullptr, JOB_CONTROL_DELETE);
      return fail(std::move(message));
    };
    for (;;) {
      auto info = ask_sized([&](unsigned char* data, DWORD size, DWORD* needed) {
        return GetJobW(printer, job_id, 1, data, size, needed);
      });
      // A job the spooler no longer knows has gone to the printer.
      if (info.size() < sizeof(JOB_INFO_1W)) return {};
      const auto* job = reinterpret_cast<const JOB_INFO_1W*>(info.data());
      const DWORD state = job->Status;
      if (state & (JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE)) return {};
      if (state & (JOB_STATUS_DELETED | JOB_STATUS_DELETING))
        return fail(not_printed(name, text_of(job->pStatus)));
      if (state & (JOB_STATUS_ERROR | JOB_STATUS_BLOCKED_DEVQ | JOB_STATUS_USER_INTERVENTION))
        return give_up(not_printed(name, text_of(job->pStatus)));
      auto now_status = printer_status(printer);
      if (!now_status) return give_up(not_printed(name, now_status.error()));
      if (*now_status & status::paused) return give_up(stopped(name));
      const auto now = Clock::now();
      if (now >= deadline) {
        if (*now_status & cannot_print) return give_up(too_slow(name, limits_.job_finish));
        return {};
      }
      std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::milliseconds(250));
    }
  }

  const SpoolerLimits limits_;
};

}  // namespace

std::shared_ptr<Spooler> system_spooler(SpoolerLimits limits) {
  return std::make_shared<WindowsSpooler>(limits);
}

}  // namespace zv::spooler
