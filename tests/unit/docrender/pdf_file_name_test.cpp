#include "docrender/pdf_file_name.hpp"

#include <gtest/gtest.h>

namespace zv::docrender {
namespace {

struct Case {
  std::optional<std::string> name;
  std::string file;
};

TEST(PdfFileName, Table) {
  const Case cases[] = {
      {std::nullopt, "Zentavo document.pdf"},
      {"", "Zentavo document.pdf"},
      {"    ", "Zentavo document.pdf"},
      {"Invoice 12/2024", "Invoice 12-2024.pdf"},
      {"report.pdf.pdf", "report.pdf"},
      {"Report.PDF", "Report.PDF.pdf"},
      {"report.Pdf", "report.Pdf.pdf"},
      {"//::\\", "-----.pdf"},
      {".pdf", "Zentavo document.pdf"},
      {" a .pdf ", "a.pdf"},
      {"Bill (copy)_1.2-x", "Bill (copy)_1.2-x.pdf"},
      // Other white space and punctuation become hyphens, so they stay.
      {"\tTab\nline\r", "-Tab-line-.pdf"},
      {"a\"b*c?d<e>f|g", "a-b-c-d-e-f-g.pdf"},
      {"../../etc/passwd", "..-..-etc-passwd.pdf"},
      {"a\u00a0b", "a-b.pdf"},  // no-break space
  };
  for (const auto& c : cases)
    EXPECT_EQ(pdf_file_name(c.name), c.file) << (c.name ? *c.name : "(absent)");
}

TEST(PdfFileName, LettersAndDigitsOfEveryScriptAreKept) {
  const Case cases[] = {
      {"Rechnung Müller", "Rechnung Müller.pdf"},
      {"बिल १२", "बिल १२.pdf"},                  // Devanagari letters, vowel signs and digits
      {"فاتورة ٣٤", "فاتورة ٣٤.pdf"},            // Arabic letters and Arabic-Indic digits
      {"請求書 第3号", "請求書 第3号.pdf"},
      {"Счёт №5", "Счёт -5.pdf"},                // the numero sign is a symbol
      {"Ⅻ ½ ²", "Ⅻ ½ ².pdf"},                    // letter and other numbers
      {"bill 🧾", "bill -.pdf"},                  // one hyphen for the one character
      {"Τιμολόγιο", "Τιμολόγιο.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(pdf_file_name(c.name), c.file) << *c.name;
}

}  // namespace
}  // namespace zv::docrender
