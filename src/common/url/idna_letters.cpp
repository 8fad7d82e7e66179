/*
 * Classifies a code point by binary search over a table of ranges, returning it shifted by its
 * row's offset or one of two marker values.
 */
#include "common/url/idna_letters.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace zv::url {

namespace {

// first..last map by adding offset (0: kept as they are), or are ignored.
constexpr std::int32_t kIgnoredRow = INT32_MIN;

struct LetterRange {
  char32_t first;
  char32_t last;
  std::int32_t offset;
};

constexpr LetterRange kLetters[] = {
#include "common/url/idna_letters.inc"
};

}  // namespace

char32_t simple_mapping(char32_t c) {
  // Finds the first row that starts beyond c, so only the row before it can hold c; the rows must
  // be sorted by first.
  auto it = std::upper_bound(std::begin(kLetters), std::end(kLetters), c,
                             [](char32_t v, const LetterRange& r) { return v < r.first; });
  if (it == std::begin(kLetters) || c > std::prev(it)->last) return kUnlisted;
  const std::int32_t offset = std::prev(it)->offset;
  if (offset == kIgnoredRow) return kIgnored;
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + offset);
}

}  // namespace zv::url
