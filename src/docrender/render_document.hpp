#pragma once
// render_document: an HTML document from the page drawn at A4 size into a PDF
// (returned as bytes or opened in the PDF viewer) or onto paper. Every request
// is numbered and works on its own files in the document folder.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "docrender/drawing_times.hpp"

namespace zv::docrender {

// The largest document accepted, in bytes of its UTF-8 form (12 MiB).
inline constexpr std::size_t max_html_bytes = 12'582'912;

namespace message {
inline constexpr const char* too_large = "That document is too large to print here.";
inline constexpr const char* not_a_pdf = "The document did not come out as a PDF.";
inline constexpr const char* too_long = "The document took too long to draw.";
inline constexpr const char* not_drawn = "The document could not be drawn.";
inline constexpr const char* not_printed = "The printer did not take the document.";
inline constexpr const char* too_many =
    "Zentavo is drawing too many documents at once. Try again in a moment.";
}  // namespace message

struct RenderRequest {
  std::string html;
  // "print", "open", or anything else for the PDF's bytes; compared exactly.
  std::string action;
  std::optional<std::string> name;     // "open" only: names the PDF file
  std::optional<std::string> printer;  // "print" only: absent or empty is the default printer
};

// One drawing, as render_document hands it to draw_document.
struct DrawJob {
  std::shared_ptr<const std::string> html;
  std::filesystem::path folder;            // the document folder, ready
  std::uint64_t number = 0;                // the request's render number
  std::optional<std::filesystem::path> pdf;  // draw into this PDF, else onto paper
  std::optional<std::string> printer;      // paper only
  std::shared_ptr<DrawingTimes> times;     // the steps' times (may be null)
};

// What render_document needs around it; the program's come from
// document_commands, tests bring their own.
struct RenderServices {
  // Makes sure the document folder exists and is private; its path.
  std::function<Result<std::filesystem::path>()> document_folder;
  std::function<Status(const DrawJob&)> draw;
  // Opens the file with the desktop's default program for its type.
  std::function<Status(const std::filesystem::path&)> open_file;
  // "print" only: the spooler's name of the printer asked for (absent or
  // empty: the default printer), or the message when the spooler lists no
  // such printer. Paper goes only to printers the spooler lists, never to
  // a printer of the web view's own (such as one that writes files).
  std::function<Result<std::string>(const std::optional<std::string>&)> choose_printer;
  // Optional: the render number of the next drawing (one already kept for
  // a window made ahead of its document); the counter's next when absent.
  std::function<std::uint64_t()> take_number;
  // Optional: makes a drawn PDF smaller without changing what it shows. A
  // failure leaves the PDF as drawn.
  std::function<Result<std::string>(const std::string&)> compact_pdf;
};

// The process's render numbers: the first taken is 1.
class RenderCounter {
 public:
  std::uint64_t take() { return next_.fetch_add(1, std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> next_{1};
};

// The reply's bytes: the PDF for an action other than "print" and "open",
// nothing for those two; or one message.
Result<std::string> render_document(RenderRequest request, const RenderServices& services,
                                    RenderCounter& counter);

// ".render-{n}.html", ".render-{n}.pdf"
std::string numbered_file_name(std::uint64_t number, std::string_view extension);

}  // namespace zv::docrender
