#pragma once
// The file name of a PDF the page asked to open, made from the document's
// name so that it can never reach another folder.

#include <optional>
#include <string>

namespace zv::docrender {

// The name used when the page gives none, or one with nothing usable in it.
inline constexpr const char* default_document_name = "Zentavo document";

// Letters and digits of any script, space and "-_.()" are kept; every other
// character becomes "-". Then spaces at either end go, every trailing ".pdf"
// (exactly lower case) goes, spaces at either end go again, and ".pdf" is
// appended. An absent or empty result is "Zentavo document.pdf".
std::string pdf_file_name(const std::optional<std::string>& name);

}  // namespace zv::docrender
