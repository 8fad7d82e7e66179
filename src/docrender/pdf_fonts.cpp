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

#include "docrender/content_glyphs.hpp"

#include <exception>
#include <optional>
#include <string_view>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace zv::docrender {

namespace {

using Glyphs = std::set<unsigned>;

QPDFObjectHandle fonts_of(QPDFObjectHandle resources) {
  return resources.isDictionary() ? resources.getKey("/Font") : QPDFObjectHandle::newNull();
}

std::string stream_bytes(QPDFObjectHandle stream) {
  auto data = stream.getStreamData(qpdf_dl_generalized);
  return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

// Adds the glyphs that one content stream shows with its composite fonts to
// used, by font object. False when the stream cannot be read.
bool add_shown_glyphs(QPDFObjectHandle resources, std::string_view content,
                      std::map<QPDFObjGen, Glyphs>& used) {
  QPDFObjectHandle fonts = fonts_of(resources);
  std::string last_name = "\x01";  // no font name is this
  Glyphs* last = nullptr;
  return scan_shown_text(content, [&](std::string_view name, std::string_view bytes) {
    if (name != last_name) {
      last_name = name;
      last = nullptr;
      QPDFObjectHandle font = fonts.isDictionary() && !name.empty()
                                  ? fonts.getKey("/" + std::string(name))
                                  : QPDFObjectHandle::newNull();
      if (font.isIndirect()) last = &used[font.getObjGen()];
    }
    if (last != nullptr) add_two_byte_glyphs(bytes, *last);
  });
}

// A composite font whose character codes are its glyph numbers, with the
// TrueType program embedded in it.
struct CompositeFont {
  QPDFObjectHandle cid_font;
  QPDFObjectHandle descriptor;
  QPDFObjectHandle program;
};

std::optional<CompositeFont> composite_truetype(QPDFObjectHandle font) {
  if (!font.isDictionary() || !font.getKey("/Subtype").isNameAndEquals("/Type0") ||
      !font.getKey("/Encoding").isNameAndEquals("/Identity-H"))
    return std::nullopt;
  auto descendants = font.getKey("/DescendantFonts");
  if (!descendants.isArray() || descendants.getArrayNItems() != 1) return std::nullopt;
  auto cid_font = descendants.getArrayItem(0);
  if (!cid_font.isDictionary() || !cid_font.getKey("/Subtype").isNameAndEquals("/CIDFontType2"))
    return std::nullopt;
  auto map = cid_font.getKey("/CIDToGIDMap");
  if (!map.isNull() && !map.isNameAndEquals("/Identity")) return std::nullopt;
  auto descriptor = cid_font.getKey("/FontDescriptor");
  if (!descriptor.isDictionary()) return std::nullopt;
  auto program = descriptor.getKey("/FontFile2");
  if (!program.isStream()) return std::nullopt;
  return CompositeFont{cid_font, descriptor, program};
}

// One embedded font program and every composite font that embeds a copy of
// it: the web view embeds a font again on each page that uses it.
struct SharedProgram {
  QPDFObjectHandle program;
  Glyphs glyphs;
  std::vector<CompositeFont> fonts;
};

// The program cut down to the glyphs (and what they are built from), with
// the map from the old glyph numbers to the new; nothing when HarfBuzz
// cannot do it. Hinting and the layout tables go: a PDF viewer uses
// neither, the page's glyphs are placed already.
struct Subset {
  std::string program;
  std::vector<unsigned> new_glyph;  // by old glyph number, up to the largest kept
};

std::optional<Subset> subset_program(const std::string& program, const Glyphs& glyphs) {
  std::optional<Subset> out;
  hb_blob_t* blob = hb_blob_create(program.data(), static_cast<unsigned>(program.size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_subset_input_t* input = hb_subset_input_create_or_fail();
  if (input != nullptr) {
    hb_set_t* keep = hb_subset_input_glyph_set(input);
    hb_set_add(keep, 0);  // .notdef
    for (unsigned glyph : glyphs) hb_set_add(keep, glyph);
    hb_set_t* drop = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (const char* tag : {"GSUB", "GPOS", "GDEF", "kern", "BASE", "JSTF", "MATH", "morx", "kerx"})
      hb_set_add(drop, hb_tag_from_string(tag, 4));
    hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_NO_HINTING);
    if (hb_subset_plan_t* plan = hb_subset_plan_create_or_fail(face, input)) {
      const hb_map_t* old_to_new = hb_subset_plan_old_to_new_glyph_mapping(plan);
      if (hb_face_t* subset = hb_subset_plan_execute_or_fail(plan)) {
        hb_blob_t* result = hb_face_reference_blob(subset);
        unsigned length = 0;
        const char* data = hb_blob_get_data(result, &length);
        if (data != nullptr && length > 0) {
          Subset made{std::string(data, length), {}};
          const unsigned largest = glyphs.empty() ? 0 : *glyphs.rbegin();
          made.new_glyph.assign(largest + 1, 0);
          for (unsigned old = 0; old <= largest; ++old) {
            const hb_codepoint_t mapped = hb_map_get(old_to_new, old);
            if (mapped != HB_MAP_VALUE_INVALID) made.new_glyph[old] = mapped;
          }
          out = std::move(made);
        }
        hb_blob_destroy(result);
        hb_face_destroy(subset);
      }
      hb_subset_plan_destroy(plan);
    }
    hb_subset_input_destroy(input);
  }
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  return out;
}

// The CIDToGIDMap stream's bytes: two bytes, high first, per character code.
std::string cid_to_gid_map(const std::vector<unsigned>& new_glyph) {
  std::string bytes;
  bytes.reserve(new_glyph.size() * 2);
  for (unsigned glyph : new_glyph) {
    bytes += static_cast<char>((glyph >> 8) & 0xff);
    bytes += static_cast<char>(glyph & 0xff);
  }
  return bytes;
}

}  // namespace

Result<std::string> subset_embedded_fonts(const std::string& pdf) {
  // The PDF library reports failures by throwing; they end here.
  try {
    QPDF document;
    document.setSuppressWarnings(true);
    document.processMemoryFile("drawn document", pdf.data(), pdf.size());

    std::map<QPDFObjGen, Glyphs> used;
    bool readable = true;
    for (auto& page : QPDFPageDocumentHelper(document).getAllPages()) {
      auto page_resources = page.getAttribute("/Resources", false);
      std::string content;
      for (auto& stream : page.getPageContents()) {
        content += stream_bytes(stream);
        content += '\n';
      }
      readable = readable && add_shown_glyphs(page_resources, content, used);
      page.forEachFormXObject(true, [&](QPDFObjectHandle& form, QPDFObjectHandle&,
                                        const std::string&) {
        auto resources = form.getDict().getKey("/Resources");
        readable = readable && add_shown_glyphs(resources.isDictionary() ? resources : page_resources,
                                                stream_bytes(form), used);
      });
    }
    // A page this reader does not understand might show any glyph.
    if (!readable) return pdf;

    // The copies of one program are alike to the byte, as stored.
    std::map<std::string, SharedProgram> programs;
    for (const auto& [font_id, glyphs] : used) {
      auto font = composite_truetype(document.getObjectByObjGen(font_id));
      if (!font) continue;
      auto raw = font->program.getRawStreamData();
      std::string key = font->program.getDict().getKey("/Filter").unparse() + '\n' +
                        std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
      auto& shared = programs[std::move(key)];
      if (shared.fonts.empty()) shared.program = font->program;
      shared.glyphs.insert(glyphs.begin(), glyphs.end());
      shared.fonts.push_back(*font);
    }

    bool changed = false;
    for (auto& [key, shared] : programs) {
      const std::string original = stream_bytes(shared.program);
      auto subset = subset_program(original, shared.glyphs);
      if (!subset || subset->program.size() >= original.size()) continue;
      shared.program.replaceStreamData(subset->program, QPDFObjectHandle::newNull(),
                                       QPDFObjectHandle::newNull());
      shared.program.getDict().replaceKey(
          "/Length1", QPDFObjectHandle::newInteger(static_cast<long long>(subset->program.size())));
      // The pages keep their character codes; the map finds each one's glyph
      // in the renumbered program.
      auto map = QPDFObjectHandle::newStream(&document, cid_to_gid_map(subset->new_glyph));
      for (auto& font : shared.fonts) {
        font.descriptor.replaceKey("/FontFile2", shared.program);
        font.cid_font.replaceKey("/CIDToGIDMap", map);
      }
      changed = true;
    }
    if (!changed) return pdf;

    QPDFWriter writer(document);
    writer.setOutputMemory();
    // Streams already compressed are copied as they are; the new ones are
    // compressed, and the small objects go into compressed object streams.
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setCompressStreams(true);
    writer.setObjectStreamMode(qpdf_o_generate);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
  } catch (const std::exception& error) {
    return fail(std::string("The PDF could not be rewritten: ") + error.what());
  }
}

}  // namespace zv::docrender
