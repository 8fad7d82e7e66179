#pragma once
// draw_document: one HTML document drawn in a hidden window of its own and
// printed from there into a PDF file or onto paper.

#include <chrono>
#include <cstdint>
#include <filesystem>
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

// Writes the HTML to ".render-{n}.html" in the folder, shows it in a hidden
// drawing window "docrender-{n}" of 794 x 1123 (which may load nothing else
// from this computer's files) whose first finished load prints it (A4, no
// margins, backgrounds), and waits for the outcome at most `bound`.
// Whatever happens, the window is closed and the HTML file deleted before
// this returns. Not on the main thread: it waits.
Status draw_document(const shell::AppHandle& app, const DrawJob& job,
                     std::chrono::steady_clock::duration bound = drawing_bound);

}  // namespace zv::docrender
