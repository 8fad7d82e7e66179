#pragma once
// Printing a window's page without a dialog: into a PDF file or onto a
// printer, on a page size and margins of the caller's choice.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "platform/shell/application.hpp"

namespace zv::shell {

struct PrintSetup {
  double page_width_inches = 8.27;  // A4
  double page_height_inches = 11.69;
  double margin_top_inches = 0, margin_bottom_inches = 0;
  double margin_left_inches = 0, margin_right_inches = 0;
  bool backgrounds = true;
  // Into this PDF file (replaced when it exists); without one, onto paper.
  std::optional<std::filesystem::path> pdf;
  // The printer's spooler name for paper; empty means the default printer.
  std::string printer;
};

// Main thread. Starts printing the window's current page. A failure to start
// is returned; otherwise done is called once on the main thread (it may be
// before this returns) with the web view's text when the document did not
// come out. A web view that never reports an end never calls done: callers
// bound their wait. The web view
// prints no header or footer of its own.
Status print_document(Window& window, const PrintSetup& setup, std::function<void(Status)> done);

}  // namespace zv::shell
