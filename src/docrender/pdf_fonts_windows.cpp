// On Windows the web view's PDF writer (Chromium's) embeds only the glyphs a
// document uses already, so the PDF is kept as it came.

#include "docrender/pdf_fonts.hpp"

namespace zv::docrender {

Result<std::string> subset_embedded_fonts(const std::string& pdf) { return pdf; }

}  // namespace zv::docrender
