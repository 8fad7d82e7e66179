#include "docrender/render_document.hpp"

#include <system_error>

#include "docrender/pdf_file_name.hpp"
#include "platform/fs/file.hpp"

namespace zv::docrender {

namespace {

void remove_quietly(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

// Writes a sibling file and moves it over the file in one rename.
bool replace_file(const std::filesystem::path& file, const std::string& bytes) {
  auto temporary = file;
  temporary += ".tmp";
  if (!platform::write_file(temporary, bytes, 0600)) {
    remove_quietly(temporary);
    return false;
  }
  std::error_code error;
  std::filesystem::rename(temporary, file, error);
  if (error) remove_quietly(temporary);
  return !error;
}

}  // namespace

std::string numbered_file_name(std::uint64_t number, std::string_view extension) {
  return ".render-" + std::to_string(number) + "." + std::string(extension);
}

Result<std::string> render_document(const RenderRequest& request, const RenderServices& services,
                                    RenderCounter& counter) {
  // The size comes first: a refused document costs no file, window or number.
  if (request.html.size() > max_html_bytes) return fail(message::too_large);

  auto folder = services.document_folder();
  if (!folder) return fail(folder.error());
  const std::uint64_t number = counter.take();

  const bool print = request.action == "print";
  const bool open = request.action == "open";
  // Chosen for "print" too, although nothing is written there then.
  const auto pdf = *folder / (open ? pdf_file_name(request.name) : numbered_file_name(number, "pdf"));
  remove_quietly(pdf);

  DrawJob job{request.html, *folder, number, std::nullopt, std::nullopt};
  if (print)
    job.printer = request.printer;
  else
    job.pdf = pdf;
  if (auto drawn = services.draw(job); !drawn) return fail(drawn.error());
  if (print) return std::string();

  auto bytes = platform::read_text_file(pdf);
  if (!bytes) return fail(bytes.error());
  if (!bytes->starts_with("%PDF-")) {
    remove_quietly(pdf);
    return fail(message::not_a_pdf);
  }
  if (services.compact_pdf) {
    auto compact = services.compact_pdf(*bytes);
    if (compact && compact->starts_with("%PDF-") && *compact != *bytes) {
      // The viewer gets the smaller file; it replaces the drawn one whole.
      if (open && !replace_file(pdf, *compact)) compact = std::move(*bytes);
      bytes = std::move(compact);
    }
  }
  if (open) {
    // The file stays in the document folder for the viewer.
    if (auto opened = services.open_file(pdf); !opened) return fail(opened.error());
    return std::string();
  }
  remove_quietly(pdf);
  return std::move(*bytes);
}

}  // namespace zv::docrender
