/*
 * Shrinks a PDF by cutting its embedded TrueType fonts down to the glyphs its text shows. A first
 * pass parses the content of the pages and their form XObjects and gathers glyph numbers in one
 * map, keyed by font object. Only when that map is complete does a second pass replace font
 * programs, because pages can share a font and an early cut would lose the glyphs of later pages.
 * The file is written anew only if some font became smaller.
 */
#include "docrender/pdf_fonts.hpp"

// Use of qpdf's shared pointers as std::shared_ptr, with no old interface.
#define POINTERHOLDER_TRANSITION 4
#include <hb-subset.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <exception>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace zv::docrender {

namespace {

using Glyphs = std::set<unsigned>;

// Collects the glyph numbers shown with each font of one content stream.
// Strings of composite Identity-H fonts are two bytes per glyph number. The
// font is part of the graphics state: "Q" brings back the one in use at the
// matching "q".
class TextGlyphs final : public QPDFObjectHandle::ParserCallbacks {
 public:
  // The map is held by reference and filled by many parsers in turn, so it must outlive each of
  // them.
  TextGlyphs(QPDFObjectHandle fonts, std::map<QPDFObjGen, Glyphs>& used)
      : fonts_(std::move(fonts)), used_(used) {}

  // In a content stream the operands come before their operator, so they are stored until one
  // arrives. For "/F1 12 Tf" the name and the 12 are waiting when "Tf" is seen, which gives the
  // two operands tested below.
  void handleObject(QPDFObjectHandle object) override {
    if (!object.isOperator()) {
      operands_.push_back(object);
      return;
    }
    const std::string op = object.getOperatorValue();
    if (op == "q") {
      saved_.push_back(current_);
    } else if (op == "Q") {
      // An unbalanced "Q" is ignored, as viewers do.
      if (!saved_.empty()) {
        current_ = saved_.back();
        saved_.pop_back();
      }
    } else if (op == "Tf" && operands_.size() == 2 && operands_[0].isName()) {
      QPDFObjectHandle font = fonts_.isDictionary() ? fonts_.getKey(operands_[0].getName())
                                                    : QPDFObjectHandle::newNull();
      // A font that is missing or written inline has no object number to file glyphs under. The
      // empty id marks this, and add() then skips the text.
      current_ = font.isIndirect() ? font.getObjGen() : QPDFObjGen();
    } else if ((op == "Tj" || op == "'") && !operands_.empty()) {
      add(operands_.back());
    } else if (op == "\"" && operands_.size() == 3) {
      // This operator takes word spacing, character spacing and then the string, so the text is
      // the third operand.
      add(operands_[2]);
    } else if (op == "TJ" && !operands_.empty() && operands_.back().isArray()) {
      // The array mixes strings with position adjustments; add() passes over the numbers.
      for (auto& item : operands_.back().aitems()) add(item);
    }
    // Cleared after every operator, also those ignored above, or leftovers would spoil the operand
    // counts of the next one.
    operands_.clear();
  }
  void handleEOF() override {}

 private:
  void add(QPDFObjectHandle text) {
    if (!text.isString() || !current_.isIndirect()) return;
    const std::string bytes = text.getStringValue();
    auto& glyphs = used_[current_];
    // The high byte comes first: 0x01 0x2C is glyph 300. An odd last byte is dropped. The casts
    // matter where char is signed, as a byte from 0x80 up would otherwise turn negative. For fonts
    // of other encodings these pairs mean nothing, but truetype_program turns such fonts away
    // later.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
      glyphs.insert((static_cast<unsigned char>(bytes[i]) << 8) |
                    static_cast<unsigned char>(bytes[i + 1]));
  }

  QPDFObjectHandle fonts_;
  std::map<QPDFObjGen, Glyphs>& used_;
  std::vector<QPDFObjectHandle> operands_;
  QPDFObjGen current_;
  std::vector<QPDFObjGen> saved_;  // the fonts of the enclosing "q"s
};

QPDFObjectHandle fonts_of(QPDFObjectHandle resources) {
  return resources.isDictionary() ? resources.getKey("/Font") : QPDFObjectHandle::newNull();
}

// The embedded TrueType program of a composite font whose glyph numbers are
// its character codes, or null.
QPDFObjectHandle truetype_program(QPDFObjectHandle font) {
  const auto null = QPDFObjectHandle::newNull();
  if (!font.isDictionary() || !font.getKey("/Subtype").isNameAndEquals("/Type0") ||
      !font.getKey("/Encoding").isNameAndEquals("/Identity-H"))
    return null;
  auto descendants = font.getKey("/DescendantFonts");
  if (!descendants.isArray() || descendants.getArrayNItems() != 1) return null;
  auto cid_font = descendants.getArrayItem(0);
  if (!cid_font.isDictionary() || !cid_font.getKey("/Subtype").isNameAndEquals("/CIDFontType2"))
    return null;
  // An absent map means Identity. A map stream would renumber the glyphs, and the collected codes
  // would then name the wrong ones.
  auto map = cid_font.getKey("/CIDToGIDMap");
  if (!map.isNull() && !map.isNameAndEquals("/Identity")) return null;
  auto descriptor = cid_font.getKey("/FontDescriptor");
  if (!descriptor.isDictionary()) return null;
  auto program = descriptor.getKey("/FontFile2");
  return program.isStream() ? program : null;
}

// The font program cut down to the glyphs (and what they are built from),
// glyph numbers unchanged; empty when HarfBuzz cannot do it.
std::string subset_program(const std::string& program, const Glyphs& glyphs) {
  std::string out;
  // The blob points into program without copying it, so program must stay unchanged until the blob
  // is destroyed below.
  hb_blob_t* blob = hb_blob_create(program.data(), static_cast<unsigned>(program.size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_subset_input_t* input = hb_subset_input_create_or_fail();
  if (input != nullptr) {
    // This set belongs to the input and goes away with it, so it is not destroyed separately.
    hb_set_t* keep = hb_subset_input_glyph_set(input);
    hb_set_add(keep, 0);  // .notdef
    for (unsigned glyph : glyphs) hb_set_add(keep, glyph);
    // Keeps glyph 300 at number 300 even when only a few glyphs remain. Without this flag the
    // glyphs would be renumbered and the page text, which is not rewritten, would show the wrong
    // ones.
    hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS);
    if (hb_face_t* subset = hb_subset_or_fail(face, input)) {
      hb_blob_t* result = hb_face_reference_blob(subset);
      unsigned length = 0;
      const char* data = hb_blob_get_data(result, &length);
      // The bytes belong to the result blob and must be copied out before it is destroyed.
      if (data != nullptr && length > 0) out.assign(data, length);
      hb_blob_destroy(result);
      hb_face_destroy(subset);
    }
    hb_subset_input_destroy(input);
  }
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  return out;
}

}  // namespace

Result<std::string> subset_embedded_fonts(const std::string& pdf) {
  // The PDF library reports failures by throwing; they end here.
  try {
    QPDF document;
    document.setSuppressWarnings(true);
    // The library reads from this memory without a copy, so pdf has to outlive document.
    document.processMemoryFile("drawn document", pdf.data(), pdf.size());

    std::map<QPDFObjGen, Glyphs> used;
    for (auto& page : QPDFPageDocumentHelper(document).getAllPages()) {
      // Resources may be inherited from the page tree, which getAttribute follows; false asks for
      // no private copy, since they are only read.
      TextGlyphs page_text(fonts_of(page.getAttribute("/Resources", false)), used);
      page.parseContents(&page_text);
      // With true, forms nested inside other forms are visited too.
      page.forEachFormXObject(true, [&](QPDFObjectHandle& form, QPDFObjectHandle&,
                                        const std::string&) {
        auto resources = form.getDict().getKey("/Resources");
        // A form without resources of its own looks its font names up in the page's.
        TextGlyphs form_text(fonts_of(resources.isDictionary()
                                          ? resources
                                          : page.getAttribute("/Resources", false)),
                             used);
        QPDFObjectHandle::parseContentStream(form, &form_text);
      });
    }

    bool changed = false;
    for (const auto& [font_id, glyphs] : used) {
      auto program = truetype_program(document.getObjectByObjGen(font_id));
      if (program.isNull()) continue;
      // Undoes compression such as Flate, because HarfBuzz needs the plain font file.
      auto data = program.getStreamData(qpdf_dl_generalized);
      std::string original(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
      std::string subset = subset_program(original, glyphs);
      // An empty result means the cut failed. In that case, or when nothing is gained, the font
      // stays whole.
      if (subset.empty() || subset.size() >= original.size()) continue;
      // The two nulls remove the old filter and its parameters, as the new data is not compressed;
      // the writer compresses it on output.
      program.replaceStreamData(subset, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
      // Length1 is the uncompressed size of the font program and must match the new data.
      program.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(
                                                   static_cast<long long>(subset.size())));
      changed = true;
    }
    if (!changed) return pdf;

    QPDFWriter writer(document);
    writer.setOutputMemory();
    writer.setCompressStreams(true);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
  } catch (const std::exception& error) {
    return fail(std::string("The PDF could not be rewritten: ") + error.what());
  }
}

}  // namespace zv::docrender
