#pragma once
// Smaller PDFs from the web view. Its PDF writer (Skia, as Debian builds
// WebKitGTK) embeds every TrueType font whole, although it names them as
// subsets: a one-page bill carries about 1.4 MB of DejaVu fonts. Here the
// fonts are cut down to the glyphs the pages show.

#include <string>

#include "common/result.hpp"

namespace zv::docrender {

// The PDF with each embedded TrueType font of a composite (Type0,
// Identity-H) font reduced to the glyphs its pages' text uses; glyph numbers
// are kept, so nothing else in the file changes. Fonts of any other kind
// stay as they are. A message when the PDF cannot be read or rewritten.
Result<std::string> subset_embedded_fonts(const std::string& pdf);

}  // namespace zv::docrender
