/*
 * Converts between form-encoded text and an ordered list of name and value pairs. Parsing cuts the
 * raw text at its separators first and decodes each part afterwards, so an escaped '&' or '='
 * stays inside its name or value. Serializing escapes the parts and joins them in list order,
 * keeping duplicates.
 */
#include "common/url/form_urlencoded.hpp"

#include "common/url/percent_encode.hpp"
#include "common/utf8.hpp"

namespace zv::url {

namespace {

std::string decode_part(std::string_view text) {
  // '+' has to be replaced before percent-decoding, so that an escaped plus survives: "a%2Bb+c"
  // gives "a+b c".
  std::string plus_as_space(text);
  for (char& c : plus_as_space)
    if (c == '+') c = ' ';
  return utf8_lossy(percent_decode(plus_as_space));
}

// Encodes the pieces between spaces and writes '+' for each space itself, because the encode set
// would turn a space into "%20".
void encode_part(std::string& out, std::string_view text) {
  const std::string valid = utf8_lossy(text);
  std::size_t start = 0;
  while (start <= valid.size()) {
    std::size_t space = valid.find(' ', start);
    auto piece = std::string_view(valid).substr(start, space == std::string::npos ? space : space - start);
    percent_encode_into(out, piece, EncodeSet::FormUrlencoded);
    if (space == std::string::npos) break;
    out.push_back('+');
    start = space + 1;
  }
}

}  // namespace

FormFields parse_form_urlencoded(std::string_view input) {
  FormFields fields;
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t amp = input.find('&', start);
    auto sequence = input.substr(start, amp == std::string_view::npos ? amp : amp - start);
    // Empty sequences add no field: "a&&=b" gives ("a", "") and ("", "b").
    if (!sequence.empty()) {
      std::size_t eq = sequence.find('=');
      if (eq == std::string_view::npos)
        fields.emplace_back(decode_part(sequence), std::string());
      else
        fields.emplace_back(decode_part(sequence.substr(0, eq)), decode_part(sequence.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return fields;
}

std::string serialize_form_urlencoded(const FormFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out.push_back('&');
    encode_part(out, name);
    out.push_back('=');
    encode_part(out, value);
  }
  return out;
}

}  // namespace zv::url
