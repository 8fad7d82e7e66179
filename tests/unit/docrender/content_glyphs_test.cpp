/*
 * Feeds short literal page contents to the scanner and compares the shown strings, each paired
 * with the font in force, with a written-out list. shown_in turns the scanner's callback into that
 * list and passes on its verdict on whether the content could be followed. The last test covers
 * the next step, turning a composite font's string into glyph numbers.
 */
#include "docrender/content_glyphs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zv::docrender {
namespace {

using Shown = std::vector<std::pair<std::string, std::string>>;

// Copies both views into strings, so the pairs stay valid after the callback returns.
Shown shown_in(std::string_view content, bool* understood = nullptr) {
  Shown out;
  const bool ok = scan_shown_text(content, [&](std::string_view font, std::string_view bytes) {
    out.emplace_back(std::string(font), std::string(bytes));
  });
  if (understood != nullptr) *understood = ok;
  return out;
}

TEST(ContentGlyphs, EveryFormOfShownTextIsReadWithItsFont) {
  // Strings holding zero bytes are built with a length, or they would stop at the first zero. A
  // lone hex digit is padded with 0 on the right, so <4> is the byte 0x40.
  const struct {
    const char* content;
    Shown shown;
  } cases[] = {
      {"BT /F1 12 Tf (ab) Tj ET", {{"F1", "ab"}}},
      {"BT /F1 12 Tf <00 24 0025> Tj <4> Tj ET", {{"F1", std::string("\0\x24\0\x25", 4)},
                                                  {"F1", std::string("\x40", 1)}}},
      {"/F2 9 Tf [(a) -20 <0062> 3.5 (c)] TJ", {{"F2", "a"}, {"F2", std::string("\0b", 2)}, {"F2", "c"}}},
      {"/F1 1 Tf (x) ' 1 2 (y) \"", {{"F1", "x"}, {"F1", "y"}}},
      // Escapes, nested brackets, a continued line, octal codes.
      {"/F1 1 Tf (\\(a\\)\\\\ (n) \\053\\0\\\nz\\q) Tj", {{"F1", std::string("(a)\\ (n) +\0zq", 13)}}},
      // Names with #-escapes; comments; marked content with its dictionary.
      {"/A#20B 1 Tf % (not shown) Tj\n/P << /MCID 0 /T (t) >> BDC (s) Tj EMC", {{"A B", "s"}}},
      // The font is part of the graphics state; BT and ET do not reset it.
      {"/F1 1 Tf q /F2 1 Tf (a) Tj Q (b) Tj BT (c) Tj ET Q Q (d) Tj",
       {{"F2", "a"}, {"F1", "b"}, {"F1", "c"}, {"F1", "d"}}},
      // An inline image's data is not read as operators.
      {"/F1 1 Tf BI /W 4 /H 1 /BPC 8 /CS /G ID (zz) Tj\xff\x01 EI (after) Tj", {{"F1", "after"}}},
      {"(before any font) Tj", {{"", "before any font"}}},
  };
  for (const auto& c : cases) {
    bool understood = false;
    EXPECT_EQ(shown_in(c.content, &understood), c.shown) << c.content;
    EXPECT_TRUE(understood) << c.content;
  }
}

TEST(ContentGlyphs, AStreamThatCannotBeFollowedSaysSo) {
  for (const char* content : {"/F1 1 Tf (never ends Tj", "<0024 Tj", "<00zz> Tj", ") Tj",
                              "BI /W 1 ID no end"}) {
    // Starts as true, so only a false reported by the scan can satisfy the check.
    bool understood = true;
    (void)shown_in(content, &understood);
    EXPECT_FALSE(understood) << content;
  }
}

TEST(ContentGlyphs, CompositeStringsAreTwoBytesPerGlyph) {
  std::set<unsigned> glyphs;
  // High byte first: 00 24 is 0x24 and 01 02 is 0x102. The odd fifth byte makes no glyph; it must
  // not turn up as glyph 0.
  add_two_byte_glyphs(std::string("\x00\x24\x01\x02\x00", 5), glyphs);
  EXPECT_EQ(glyphs, (std::set<unsigned>{0x24, 0x102}));
}

}  // namespace
}  // namespace zv::docrender
