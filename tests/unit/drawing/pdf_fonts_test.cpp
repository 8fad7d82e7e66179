// Builds a small PDF around a whole TrueType font, runs it through subset_embedded_fonts and
// inspects the font that comes back. drawn_pdf makes the input, embedded_program pulls the font
// program out of the result, and HarfBuzz tells which glyph numbers still have an outline. A
// second test feeds in text that is no PDF and expects an error message. The macro has to be
// defined before the qpdf headers, which read it to choose their smart pointer type.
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

const char* const font_file = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string read_all(const char* path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty string, not an error.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A one-page PDF as the web view writes them: a composite font over the
// whole TrueType program, the page's text showing glyph numbers 0x24 to
// 0x27 and, in a form on the page, 0x48.
std::string drawn_pdf(const std::string& program) {
  QPDF pdf;
  pdf.emptyPDF();
  auto font_program = QPDFObjectHandle::newStream(&pdf, program);
  // /Length1 is the uncompressed size of the TrueType program; embedded_program also finds the
  // font by this key.
  font_program.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(
                                                    static_cast<long long>(program.size())));
  auto descriptor = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /FontDescriptor /FontName /AAAAAA+DejaVuSans /Flags 4 /ItalicAngle 0 "
      "/Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontBBox [-1021 -463 1793 1232] >>"));
  descriptor.replaceKey("/FontFile2", font_program);
  // With /Identity-H and an identity glyph map, the two-byte codes in the page's strings are the
  // glyph numbers themselves: <0048> shows glyph 0x48.
  auto cid_font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /AAAAAA+DejaVuSans "
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
      "/CIDToGIDMap /Identity /DW 600 >>"));
  cid_font.replaceKey("/FontDescriptor", descriptor);
  auto font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Font /Subtype /Type0 /BaseFont /AAAAAA+DejaVuSans /Encoding /Identity-H >>"));
  font.replaceKey("/DescendantFonts", QPDFObjectHandle::newArray({cid_font}));
  auto resources = QPDFObjectHandle::parse("<< /Font << >> /XObject << >> >>");
  resources.getKey("/Font").replaceKey("/F4", font);

  auto form = QPDFObjectHandle::newStream(&pdf, "BT /F4 12 Tf 72 600 Td <0048> Tj ET");
  form.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  form.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 595 842]"));
  // Glyph 0x48 is shown only through this form, so a walk of the page's own contents alone would
  // miss it.
  form.getDict().replaceKey("/Resources", resources.shallowCopy());
  resources.getKey("/XObject").replaceKey("/X1", form);

  // Both text operators appear: Tj with one string, and TJ, whose -20 is a spacing adjustment and
  // no glyph.
  auto contents = QPDFObjectHandle::newStream(
      &pdf, "BT /F4 24 Tf 72 700 Td <00240025> Tj [<0026> -20 <0027>] TJ ET /X1 Do");
  auto page = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595 842] >>"));
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", contents);
  QPDFPageDocumentHelper(pdf).addPage(page, false);

  QPDFWriter writer(pdf);
  // The memory target must be chosen before write(), and the buffer can be fetched only
  // afterwards.
  writer.setOutputMemory();
  writer.write();
  auto buffer = writer.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

std::string embedded_program(const std::string& pdf_bytes) {
  QPDF pdf;
  // qpdf reads from the caller's bytes without copying them, so they must outlive pdf.
  pdf.processMemoryFile("test", pdf_bytes.data(), pdf_bytes.size());
  for (auto& object : pdf.getAllObjects()) {
    if (object.isStream() && object.getDict().hasKey("/Length1")) {
      // The stream data comes back decoded, so its size can be compared with /Length1.
      auto data = object.getStreamData();
      EXPECT_EQ(object.getDict().getKey("/Length1").getIntValue(),
                static_cast<long long>(data->getSize()));
      return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    }
  }
  // No stream with /Length1 gives an empty string, which the caller asserts against.
  return {};
}

// Whether the font program draws something for the glyph number.
bool has_outline(hb_font_t* font, unsigned glyph) {
  hb_glyph_extents_t extents{};
  // A glyph number can exist and still draw nothing, with zero extents, so success of the call is
  // not enough.
  return hb_font_get_glyph_extents(font, glyph, &extents) && extents.width != 0;
}

TEST(PdfFonts, EmbeddedFontKeepsExactlyTheShownGlyphsUnderTheirNumbers) {
  if (!std::filesystem::exists(font_file)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  const std::string program = read_all(font_file);
  const std::string drawn = drawn_pdf(program);

  auto smaller = subset_embedded_fonts(drawn);
  ASSERT_TRUE(smaller) << smaller.error();
  ASSERT_TRUE(smaller->starts_with("%PDF-"));
  EXPECT_LT(smaller->size() * 10, drawn.size());

  const std::string subset = embedded_program(*smaller);
  ASSERT_FALSE(subset.empty());
  // The blob only borrows the string's memory, so subset must stay alive and unchanged until the
  // blob is gone.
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
  // Shows that the lower count comes from subsetting and not from the font itself.
  EXPECT_GT(hb_face_get_glyph_count(whole), 0x49u);
  for (unsigned glyph : {0x24u, 0x25u, 0x26u, 0x27u, 0x48u}) EXPECT_TRUE(has_outline(font, glyph)) << glyph;
  // These numbers lie between shown glyphs: their slots remain, but nothing is drawn for them.
  for (unsigned glyph : {0x28u, 0x30u, 0x44u}) EXPECT_FALSE(has_outline(font, glyph)) << glyph;
  hb_face_destroy(whole);
  hb_blob_destroy(whole_blob);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
}

TEST(PdfFonts, SomethingThatIsNotAPdfIsAMessage) {
  auto result = subset_embedded_fonts("<html>not a PDF</html>");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("The PDF could not be rewritten: ")) << result.error();
}

}  // namespace
}  // namespace zv::docrender
