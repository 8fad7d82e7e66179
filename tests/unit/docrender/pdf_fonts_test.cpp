#define POINTERHOLDER_TRANSITION 4
#include "docrender/pdf_fonts.hpp"

#include <gtest/gtest.h>
#include <hb.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

namespace zv::docrender {
namespace {

const char* const font_file = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const bold_font_file = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// Opened in binary mode because the bytes are compared by size and parsed as a font. A file that
// cannot be opened gives an empty string, so the tests check that it exists first.
std::string read_all(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A composite font over the whole TrueType program, as the web view embeds
// them.
QPDFObjectHandle composite_font(QPDF& pdf, const std::string& program) {
  auto font_program = QPDFObjectHandle::newStream(&pdf, program);
  // /Length1 is the size of the program before compression. embedded_program finds the font stream
  // by this key and checks it against the decoded data, so it has to be right after subsetting
  // too.
  font_program.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(
                                                    static_cast<long long>(program.size())));
  auto descriptor = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /FontDescriptor /FontName /AAAAAA+DejaVuSans /Flags 4 /ItalicAngle 0 "
      "/Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontBBox [-1021 -463 1793 1232] >>"));
  descriptor.replaceKey("/FontFile2", font_program);
  // The identity glyph map here and /Identity-H in the outer font together make a two-byte code
  // the glyph number itself: <0024> draws glyph 0x24. Renumbering glyphs in a subset would
  // therefore change what the page shows.
  auto cid_font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /AAAAAA+DejaVuSans "
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
      "/CIDToGIDMap /Identity /DW 600 >>"));
  cid_font.replaceKey("/FontDescriptor", descriptor);
  auto font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Font /Subtype /Type0 /BaseFont /AAAAAA+DejaVuSans /Encoding /Identity-H >>"));
  font.replaceKey("/DescendantFonts", QPDFObjectHandle::newArray({cid_font}));
  return font;
}

// Copies the result out of the writer's buffer, so the string stays valid after the writer and the
// document are gone.
std::string written(QPDF& pdf) {
  QPDFWriter writer(pdf);
  writer.setOutputMemory();
  writer.write();
  auto buffer = writer.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// A one-page PDF as the web view writes them: the page's text showing glyph
// numbers 0x24 to 0x27 and, in a form on the page, 0x48.
std::string drawn_pdf(const std::string& program) {
  QPDF pdf;
  pdf.emptyPDF();
  auto font = composite_font(pdf, program);
  auto resources = QPDFObjectHandle::parse("<< /Font << >> /XObject << >> >>");
  resources.getKey("/Font").replaceKey("/F4", font);

  auto form = QPDFObjectHandle::newStream(&pdf, "BT /F4 12 Tf 72 600 Td <0048> Tj ET");
  form.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  form.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 595 842]"));
  // The form takes its copy before /X1 is added, so its own resources do not list the form itself.
  // The font is an indirect object, so page and form still share one program, and 0x48 has to be
  // found by looking inside the form.
  form.getDict().replaceKey("/Resources", resources.shallowCopy());
  resources.getKey("/XObject").replaceKey("/X1", form);

  // Covers both ways of showing text: Tj with two glyphs in one string, and TJ with an array. The
  // -20 in the array is a spacing adjustment and not a glyph number.
  auto contents = QPDFObjectHandle::newStream(
      &pdf, "BT /F4 24 Tf 72 700 Td <00240025> Tj [<0026> -20 <0027>] TJ ET /X1 Do");
  auto page = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595 842] >>"));
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", contents);
  QPDFPageDocumentHelper(pdf).addPage(page, false);
  return written(pdf);
}

// Adds an A4 page with the fonts (resource name, program) and contents.
void add_page(QPDF& pdf, const std::vector<std::pair<std::string, const std::string*>>& fonts,
              const std::string& contents) {
  auto resources = QPDFObjectHandle::parse("<< /Font << >> >>");
  for (const auto& [name, program] : fonts)
    resources.getKey("/Font").replaceKey(name, composite_font(pdf, *program));
  auto page = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595 842] >>"));
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, contents));
  QPDFPageDocumentHelper(pdf).addPage(page, false);
}

// A one-page PDF with two fonts, /F4 and /F5, over the given programs and
// with the given page contents.
std::string two_font_pdf(const std::string& program4, const std::string& program5,
                         const std::string& contents) {
  QPDF pdf;
  pdf.emptyPDF();
  add_page(pdf, {{"/F4", &program4}, {"/F5", &program5}}, contents);
  return written(pdf);
}

// Pages that each embed the same program again, as the web view draws them,
// each page showing its own glyphs with its own copy.
std::string pages_with_own_copies(const std::string& program,
                                  const std::vector<std::string>& contents) {
  QPDF pdf;
  pdf.emptyPDF();
  for (const auto& text : contents) add_page(pdf, {{"/F1", &program}}, text);
  return written(pdf);
}

// A font resource of a page, as a viewer finds its glyphs: the embedded
// program, and the glyph each character code of the pages' strings names.
struct EmbeddedFont {
  QPDFObjGen program_id;
  std::string program;
  std::string cid_to_gid;  // empty: the codes are the glyph numbers

  unsigned glyph(unsigned code) const {
    if (cid_to_gid.empty()) return code;
    if (code * 2 + 1 >= cid_to_gid.size()) return 0;
    return (static_cast<unsigned char>(cid_to_gid[code * 2]) << 8) |
           static_cast<unsigned char>(cid_to_gid[code * 2 + 1]);
  }
};

std::string bytes_of(QPDFObjectHandle stream) {
  auto data = stream.getStreamData();
  return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

EmbeddedFont font_of(const std::string& pdf_bytes, std::size_t page_index,
                     const std::string& resource) {
  QPDF pdf;
  pdf.processMemoryFile("test", pdf_bytes.data(), pdf_bytes.size());
  auto page = QPDFPageDocumentHelper(pdf).getAllPages().at(page_index);
  auto font = page.getAttribute("/Resources", false).getKey("/Font").getKey(resource);
  auto cid_font = font.getKey("/DescendantFonts").getArrayItem(0);
  auto stream = cid_font.getKey("/FontDescriptor").getKey("/FontFile2");
  EmbeddedFont out{stream.getObjGen(), bytes_of(stream), {}};
  EXPECT_EQ(stream.getDict().getKey("/Length1").getIntValue(),
            static_cast<long long>(out.program.size()));
  auto map = cid_font.getKey("/CIDToGIDMap");
  if (map.isStream()) out.cid_to_gid = bytes_of(map);
  return out;
}

// Whether the font program draws something for the glyph number.
bool has_outline(hb_font_t* font, unsigned glyph) {
  hb_glyph_extents_t extents{};
  // A glyph number whose outline was removed is still a valid slot and can report success with a
  // zero box, so the width has to be checked as well.
  return hb_font_get_glyph_extents(font, glyph, &extents) && extents.width != 0;
}

// hb_font_t over a program held in a string, freed with it.
struct Font {
  explicit Font(const std::string& program)
      : blob(hb_blob_create(program.data(), static_cast<unsigned>(program.size()),
                            HB_MEMORY_MODE_READONLY, nullptr, nullptr)),
        face(hb_face_create(blob, 0)),
        font(hb_font_create(face)) {}
  ~Font() {
    hb_font_destroy(font);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
  }
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
  hb_blob_t* blob;
  hb_face_t* face;
  hb_font_t* font;
};

// Whether the embedded font draws the same outline for the character code as
// the whole program does for it as a glyph number.
bool draws_as_whole(const EmbeddedFont& embedded, const Font& subset, const Font& whole,
                    unsigned code) {
  hb_glyph_extents_t want{}, got{};
  if (!hb_font_get_glyph_extents(whole.font, code, &want) || want.width == 0) return false;
  if (!hb_font_get_glyph_extents(subset.font, embedded.glyph(code), &got)) return false;
  return got.width == want.width && got.height == want.height &&
         got.x_bearing == want.x_bearing && got.y_bearing == want.y_bearing;
}

TEST(PdfFonts, EmbeddedFontKeepsExactlyTheShownGlyphs) {
  if (!std::filesystem::exists(font_file)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  const std::string program = read_all(font_file);
  const std::string drawn = drawn_pdf(program);

  auto smaller = subset_embedded_fonts(drawn);
  ASSERT_TRUE(smaller) << smaller.error();
  ASSERT_TRUE(smaller->starts_with("%PDF-"));
  EXPECT_LT(smaller->size() * 10, drawn.size());

  const EmbeddedFont embedded = font_of(*smaller, 0, "/F4");
  const Font subset(embedded.program), whole(program);
  // The shown glyphs (on the page and in its form), .notdef, nothing more.
  EXPECT_EQ(hb_face_get_glyph_count(subset.face), 6u);
  for (unsigned code : {0x24u, 0x25u, 0x26u, 0x27u, 0x48u})
    EXPECT_TRUE(draws_as_whole(embedded, subset, whole, code)) << code;
  for (unsigned code : {0x28u, 0x30u, 0x44u})
    EXPECT_FALSE(has_outline(subset.font, embedded.glyph(code))) << code;
}

TEST(PdfFonts, TheFontInUseFollowsGraphicsStateSaveAndRestore) {
  if (!std::filesystem::exists(font_file) || !std::filesystem::exists(bold_font_file))
    GTEST_SKIP() << "fonts-dejavu-core is not installed";
  const std::string regular = read_all(font_file), bold = read_all(bold_font_file);
  // 0x24 in /F4; 0x30 in /F5 inside q...Q; after Q the text is /F4's again
  // (0x31), also after a nested pair and an unbalanced Q (0x32).
  const std::string drawn = two_font_pdf(
      regular, bold,
      "BT /F4 24 Tf 72 700 Td <0024> Tj ET "
      "q BT /F5 12 Tf 72 650 Td <0030> Tj ET q Q Q "
      "BT 72 600 Td <0031> Tj ET Q BT 72 550 Td <0032> Tj ET");
  auto smaller = subset_embedded_fonts(drawn);
  ASSERT_TRUE(smaller) << smaller.error();
  const EmbeddedFont f4 = font_of(*smaller, 0, "/F4"), f5 = font_of(*smaller, 0, "/F5");
  ASSERT_LT(f4.program.size(), regular.size());
  ASSERT_LT(f5.program.size(), bold.size());
  const Font four(f4.program), five(f5.program), whole_regular(regular), whole_bold(bold);
  for (unsigned code : {0x24u, 0x31u, 0x32u}) {
    EXPECT_TRUE(draws_as_whole(f4, four, whole_regular, code)) << code;
    EXPECT_FALSE(has_outline(five.font, f5.glyph(code))) << code;
  }
  EXPECT_TRUE(draws_as_whole(f5, five, whole_bold, 0x30u));
  EXPECT_FALSE(has_outline(four.font, f4.glyph(0x30u)));
}

TEST(PdfFonts, AProgramEmbeddedAgainOnEachPageIsEmbeddedOnceWithTheGlyphsOfAll) {
  if (!std::filesystem::exists(font_file)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  const std::string program = read_all(font_file);
  const std::string drawn = pages_with_own_copies(
      program, {"BT /F1 12 Tf 72 700 Td <00240025> Tj ET", "BT /F1 12 Tf 72 700 Td <0048> Tj ET",
                "BT /F1 12 Tf 72 700 Td [<0026> 40 <0024>] TJ ET"});
  auto smaller = subset_embedded_fonts(drawn);
  ASSERT_TRUE(smaller) << smaller.error();
  // Three copies of a 700 kB program in; one small one out.
  EXPECT_LT(smaller->size() * 30, drawn.size());
  const EmbeddedFont first = font_of(*smaller, 0, "/F1");
  const Font subset(first.program), whole(program);
  for (std::size_t page = 1; page < 3; ++page) {
    const EmbeddedFont other = font_of(*smaller, page, "/F1");
    EXPECT_EQ(other.program_id, first.program_id) << page;
    EXPECT_EQ(other.cid_to_gid, first.cid_to_gid) << page;
  }
  for (unsigned code : {0x24u, 0x25u, 0x26u, 0x48u})
    EXPECT_TRUE(draws_as_whole(first, subset, whole, code)) << code;
  EXPECT_EQ(hb_face_get_glyph_count(subset.face), 5u);
}

TEST(PdfFonts, APageThisReaderCannotFollowKeepsTheFontsWhole) {
  if (!std::filesystem::exists(font_file)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  const std::string program = read_all(font_file);
  // A string that never ends: what it shows cannot be known.
  const std::string drawn = pages_with_own_copies(program, {"BT /F1 12 Tf (never ends Tj ET"});
  auto kept = subset_embedded_fonts(drawn);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, drawn);
}

// Needs no font file. Just the start of the message is compared, because the rest comes from
// whatever went wrong while reading.
TEST(PdfFonts, SomethingThatIsNotAPdfIsAMessage) {
  auto result = subset_embedded_fonts("<html>not a PDF</html>");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("The PDF could not be rewritten: ")) << result.error();
}

}  // namespace
}  // namespace zv::docrender
