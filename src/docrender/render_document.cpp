#include "docrender/render_document.hpp"

#include <system_error>

#include "docrender/pdf_file_name.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/file_ops.hpp"

namespace zv::docrender {

namespace {

void remove_quietly(const std::filesystem::path& file) {
  (void)platform::remove_file(file);
}

}  // namespace

std::string numbered_file_name(std::uint64_t number, std::string_view extension) {
  return ".render-" + std::to_string(number) + "." + std::string(extension);
}

Result<std::string> render_document(RenderRequest request, const RenderServices& services,
                                    RenderCounter& counter) {
  // The size comes first: a refused document costs no file, window or number.
  if (request.html.size() > max_html_bytes) return fail(message::too_large);

  const bool print = request.action == "print";
  const bool open = request.action == "open";
  std::optional<std::string> printer;
  if (print && services.choose_printer) {
    auto chosen = services.choose_printer(request.printer);
    if (!chosen) return fail(chosen.error());
    printer = std::move(*chosen);
  } else if (print) {
    printer = request.printer;
  }

  auto times = std::make_shared<DrawingTimes>();
  auto folder = services.document_folder();
  if (!folder) return fail(folder.error());
  const std::uint64_t number = services.take_number ? services.take_number() : counter.take();
  times->mark("folder");

  // Chosen for "print" too, although nothing is written there then.
  const auto pdf = *folder / (open ? pdf_file_name(request.name) : numbered_file_name(number, "pdf"));
  remove_quietly(pdf);

  // The window reads the text where it is: a document of 12 MiB is not copied.
  DrawJob job{std::make_shared<const std::string>(std::move(request.html)), *folder, number,
              std::nullopt, std::nullopt, times};
  if (print)
    job.printer = std::move(printer);
  else
    job.pdf = pdf;
  if (auto drawn = services.draw(job); !drawn) return fail(drawn.error());
  if (print) {
    times->report(number);
    return std::string();
  }

  auto bytes = platform::read_text_file(pdf);
  times->mark("read");
  if (!bytes) return fail(bytes.error());
  if (!bytes->starts_with("%PDF-")) {
    remove_quietly(pdf);
    return fail(message::not_a_pdf);
  }
  if (services.compact_pdf) {
    auto compact = services.compact_pdf(*bytes);
    if (compact && compact->starts_with("%PDF-") && *compact != *bytes) {
      // The viewer gets the smaller file; it replaces the drawn one whole.
      if (open && !platform::write_file_atomic(pdf, *compact, 0600)) compact = std::move(*bytes);
      bytes = std::move(compact);
    }
    times->mark("fonts");
  }
  times->report(number);
  if (open) {
    // The file stays in the document folder for the viewer.
    if (auto opened = services.open_file(pdf); !opened) return fail(opened.error());
    return std::string();
  }
  remove_quietly(pdf);
  return std::move(*bytes);
}

}  // namespace zv::docrender
