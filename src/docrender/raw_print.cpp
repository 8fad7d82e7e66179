#include "docrender/raw_print.hpp"

#include "common/text.hpp"

namespace zv::docrender {

std::string printer_not_found(std::string_view trimmed_name) {
  return "No printer called \"" + std::string(trimmed_name) + "\" is installed on this computer.";
}

namespace {

// The printer named by the page (trimmed, exact), or the default printer.
Result<spooler::PrinterInfo> choose_printer(spooler::Spooler& spooler,
                                            const std::optional<std::string>& requested) {
  const std::string_view wanted = requested ? trim(*requested) : std::string_view{};
  // A spooler that does not answer is said as such, not as a missing printer.
  auto printers = spooler.enumerate();
  if (!printers) return fail(printers.error());
  auto installed = [&](std::string_view name) -> std::optional<spooler::PrinterInfo> {
    for (auto& printer : *printers)
      if (printer.name == name) return std::move(printer);
    return std::nullopt;
  };
  if (!wanted.empty()) {
    auto found = installed(wanted);
    if (!found) return fail(printer_not_found(wanted));
    return std::move(*found);
  }
  // The default printer counts only when it is really installed.
  const auto default_name = spooler.default_printer();
  if (!default_name) return fail(std::string(no_default_printer));
  auto found = installed(*default_name);
  if (!found) return fail(std::string(no_default_printer));
  return std::move(*found);
}

}  // namespace

Status print_raw(spooler::Spooler& spooler, const RawPrintRequest& request) {
  if (request.data.empty()) return fail(std::string(nothing_to_print));
  auto printer = choose_printer(spooler, request.printer);
  if (!printer) return fail(printer.error());
  const std::string document_name = request.job_name.value_or(std::string(default_job_name));
  return spooler.submit_raw(
      {.printer = printer->name, .document_name = document_name, .data = request.data});
}

}  // namespace zv::docrender
