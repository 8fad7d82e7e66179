/*
 * Cuts the text at its first two dots and reads three numbers, refusing text with anything left
 * over.
 */
#include "updates/version.hpp"

#include <charconv>
#include <string>

namespace zv::updates {

Result<Version> parse_version(std::string_view text) {
  std::uint32_t parts[3] = {};
  std::string_view rest = text;
  for (int i = 0; i < 3; ++i) {
    auto end = i < 2 ? rest.find('.') : rest.size();
    if (end == std::string_view::npos) break;
    std::string_view digits = rest.substr(0, end);
    auto [last, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parts[i]);
    if (digits.empty() || error != std::errc() || last != digits.data() + digits.size())
      return fail("\"" + std::string(text) + "\" is not a version of three numbers");
    rest.remove_prefix(i < 2 ? end + 1 : end);
    if (i == 2) return Version{parts[0], parts[1], parts[2]};
  }
  return fail("\"" + std::string(text) + "\" is not a version of three numbers");
}

}  // namespace zv::updates
