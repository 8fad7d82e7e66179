#pragma once
// draw_document: one HTML document drawn in a hidden window of its own and
// printed from there into a PDF file or onto paper.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "docrender/render_document.hpp"
#include "platform/shell/application.hpp"

namespace zv::docrender {

// How long a document may take from its window's creation to a printed
// result.
inline constexpr std::chrono::seconds drawing_bound{20};

// "docrender-{n}"
std::string drawing_window_label(std::uint64_t number);

// Shows the HTML in a hidden drawing window "docrender-{n}" of 794 x 1123
// (which may load nothing else from this computer's files) whose first
// finished load prints it (A4, no margins, backgrounds), and waits for the
// outcome at most `bound`. Where the platform's window reads its document
// from a file, the HTML is written to ".render-{n}.html" in the folder first.
// Whatever happens, the window is closed and the HTML file deleted before
// this returns. Not on the main thread: it waits.
Status draw_document(const shell::AppHandle& app, const DrawJob& job,
                     std::chrono::steady_clock::duration bound = drawing_bound);

// The drawing windows of the program. Each drawing has a window of its own,
// but the next one is made before it is asked for: its web process starts
// and its page waits for the document, so a drawing does not wait for a new
// web process to start. The next window is readied as each drawing begins,
// and held for the render number it was readied for: a window whose drawing
// has ended, kept (a few at most) and emptied, or else a new one. Any
// thread.
class DrawingWindows {
 public:
  DrawingWindows(shell::AppHandle app, std::shared_ptr<RenderCounter> counter);

  // The render number for the next drawing: the waiting window's when there
  // is one no drawing has taken yet, else the counter's next.
  std::uint64_t take_number();

  // Draws the job (as draw_document does) in the window made for its
  // number, or in a new one; the next window is made as it begins.
  Status draw(const DrawJob& job, std::chrono::steady_clock::duration bound = drawing_bound);

  // The number was taken, but nothing will be drawn under it: its window,
  // if one waits for it, is closed and another made.
  void unused(std::uint64_t number);

  // Makes the next waiting window when there is none.
  void prepare();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zv::docrender
