// Builds small PDFs in memory with qpdf, passes them through subset_embedded_fonts, then reads the
// font programs back out and asks HarfBuzz which glyphs can still be drawn. The builders embed the
// whole font file in composite fonts whose page strings hold glyph numbers rather than characters,
// so the tests compare numbers throughout. Tests that need the font file are skipped on a computer
// without it. The macro selects how the qpdf headers treat their old pointer class, so it has to
// be defined before the first of them is included.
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

namespace zv::docrender {
namespace {

// The glyph numbers used below follow this font's own glyph order. Another font could have a blank
// glyph at one of them and fail the outline checks.
const char* const font_file = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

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

// A one-page PDF with two fonts over the same program, /F4 and /F5, and the
// given page contents.
std::string two_font_pdf(const std::string& program, const std::string& contents) {
  QPDF pdf;
  pdf.emptyPDF();
  auto resources = QPDFObjectHandle::parse("<< /Font << >> >>");
  // Each call embeds its own stream, so /F4 and /F5 can end up with different subsets although
  // they start from the same bytes.
  resources.getKey("/Font").replaceKey("/F4", composite_font(pdf, program));
  resources.getKey("/Font").replaceKey("/F5", composite_font(pdf, program));
  auto page = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595 842] >>"));
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, contents));
  QPDFPageDocumentHelper(pdf).addPage(page, false);
  return written(pdf);
}

// The font program of a font resource of the first page.
std::string program_of(const std::string& pdf_bytes, const std::string& resource) {
  QPDF pdf;
  // qpdf reads from this memory without copying it, so pdf_bytes has to outlive the document
  // object. The first argument is just a label for qpdf's messages.
  pdf.processMemoryFile("test", pdf_bytes.data(), pdf_bytes.size());
  auto page = QPDFPageDocumentHelper(pdf).getAllPages().at(0);
  auto font = page.getAttribute("/Resources", false).getKey("/Font").getKey(resource);
  auto stream = font.getKey("/DescendantFonts").getArrayItem(0).getKey("/FontDescriptor").getKey(
      "/FontFile2");
  // getStreamData undoes the stream's compression, which makes the size comparable with that of
  // the font file.
  auto data = stream.getStreamData();
  return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

// Returns the first stream that has /Length1, which is enough for drawn_pdf because its document
// has one font program. An empty string means no such stream was found.
std::string embedded_program(const std::string& pdf_bytes) {
  QPDF pdf;
  pdf.processMemoryFile("test", pdf_bytes.data(), pdf_bytes.size());
  for (auto& object : pdf.getAllObjects()) {
    if (object.isStream() && object.getDict().hasKey("/Length1")) {
      auto data = object.getStreamData();
      EXPECT_EQ(object.getDict().getKey("/Length1").getIntValue(),
                static_cast<long long>(data->getSize()));
      return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    }
  }
  return {};
}

// Whether the font program draws something for the glyph number.
bool has_outline(hb_font_t* font, unsigned glyph) {
  hb_glyph_extents_t extents{};
  // A glyph number whose outline was removed is still a valid slot and can report success with a
  // zero box, so the width has to be checked as well.
  return hb_font_get_glyph_extents(font, glyph, &extents) && extents.width != 0;
}

TEST(PdfFonts, EmbeddedFontKeepsExactlyTheShownGlyphsUnderTheirNumbers) {
  if (!std::filesystem::exists(font_file)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  const std::string program = read_all(font_file);
  const std::string drawn = drawn_pdf(program);

  auto smaller = subset_embedded_fonts(drawn);
  ASSERT_TRUE(smaller) << smaller.error();
  ASSERT_TRUE(smaller->starts_with("%PDF-"));
  // Five glyphs out of the whole font should leave less than a tenth of the original size.
  EXPECT_LT(smaller->size() * 10, drawn.size());

  const std::string subset = embedded_program(*smaller);
  ASSERT_FALSE(subset.empty());
  // In read-only mode the blob refers to the string's bytes without copying them, so subset must
  // stay alive and unchanged until the blob is destroyed.
  hb_blob_t* blob = hb_blob_create(subset.data(), static_cast<unsigned>(subset.size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(face);
  hb_blob_t* whole_blob = hb_blob_create(program.data(), static_cast<unsigned>(program.size()),
                                         HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* whole = hb_face_create(whole_blob, 0);
  // Glyph numbers are kept (the pages' strings still name the same glyphs):
  // the program now ends with the highest one shown.
  EXPECT_EQ(hb_face_get_glyph_count(face), 0x49u);
  // Shows that the count above really is a cut: glyphs 0 to 0x48 make 0x49 slots, and the original
  // program has more.
  EXPECT_GT(hb_face_get_glyph_count(whole), 0x49u);
  for (unsigned glyph : {0x24u, 0x25u, 0x26u, 0x27u, 0x48u}) EXPECT_TRUE(has_outline(font, glyph)) << glyph;
  // These numbers lie below 0x48, so their slots remain, but no string shows them and their
  // outlines must be gone.
  for (unsigned glyph : {0x28u, 0x30u, 0x44u}) EXPECT_FALSE(has_outline(font, glyph)) << glyph;
  hb_face_destroy(whole);
  hb_blob_destroy(whole_blob);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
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
  // Members are initialised in the order they are declared, and each handle is made from the one
  // before it, so this order has to stay. The string given to the constructor must outlive the
  // object.
  hb_blob_t* blob;
  hb_face_t* face;
  hb_font_t* font;
};

// Tf sets a font that q saves and Q restores. In the contents below, /F5 is set one level deep,
// the inner q Q pair returns to that level, and the next Q brings back /F4. A reader that ignored
// Q would credit 0x31 to /F5 and drop it from /F4, leaving a blank on the page. The last Q has
// nothing to restore and must leave /F4 in use.
TEST(PdfFonts, TheFontInUseFollowsGraphicsStateSaveAndRestore) {
  if (!std::filesystem::exists(font_file)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  const std::string program = read_all(font_file);
  // 0x24 in /F4; 0x30 in /F5 inside q...Q; after Q the text is /F4's again
  // (0x31), also after a nested pair and an unbalanced Q (0x32).
  const std::string drawn = two_font_pdf(
      program,
      "BT /F4 24 Tf 72 700 Td <0024> Tj ET "
      "q BT /F5 12 Tf 72 650 Td <0030> Tj ET q Q Q "
      "BT 72 600 Td <0031> Tj ET Q BT 72 550 Td <0032> Tj ET");
  auto smaller = subset_embedded_fonts(drawn);
  ASSERT_TRUE(smaller) << smaller.error();
  const std::string f4 = program_of(*smaller, "/F4");
  const std::string f5 = program_of(*smaller, "/F5");
  // Both programs must have shrunk, since a font left whole would still contain the glyphs checked
  // as missing below.
  ASSERT_LT(f4.size(), program.size());
  ASSERT_LT(f5.size(), program.size());
  Font four(f4), five(f5);
  for (unsigned glyph : {0x24u, 0x31u, 0x32u}) {
    EXPECT_TRUE(has_outline(four.font, glyph)) << glyph;
    EXPECT_FALSE(has_outline(five.font, glyph)) << glyph;
  }
  EXPECT_TRUE(has_outline(five.font, 0x30u));
  EXPECT_FALSE(has_outline(four.font, 0x30u));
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
