#pragma once
// The glyphs a PDF content stream shows with each font, read straight from
// the stream's bytes: the web view's pages carry hundreds of kilobytes of
// text operators, and a general PDF object parser per token costs seconds on
// a long report.

#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace zv::docrender {

// Called for each text string shown: the resource name of the font in use
// (as given to "Tf", without the slash; empty before any) and the string's
// bytes.
using ShownText = std::function<void(std::string_view font, std::string_view bytes)>;

// Scans the content stream; "q" and "Q" save and restore the font as the
// graphics state does. False when the stream is not one this reader
// understands (the caller then keeps the fonts whole).
bool scan_shown_text(std::string_view content, const ShownText& shown);

// Adds the two-byte glyph numbers of a composite (Identity-H) font's string.
void add_two_byte_glyphs(std::string_view bytes, std::set<unsigned>& glyphs);

}  // namespace zv::docrender
