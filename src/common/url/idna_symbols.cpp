/*
 * Tells by binary search whether a code point lies in a table of inclusive ranges and, if so,
 * gives that range's bidi group.
 */
#include "common/url/idna_symbols.hpp"

#include <algorithm>
#include <iterator>

namespace zv::url {

namespace {

struct SymbolRange {
  char32_t first;
  char32_t last;
  SymbolBidi bidi;
};

// The search needs these rows sorted by first and free of overlaps.
constexpr SymbolRange kSymbols[] = {
#include "common/url/idna_symbols.inc"
};

}  // namespace

std::optional<SymbolBidi> uts46_valid_symbol(char32_t c) {
  auto it = std::upper_bound(std::begin(kSymbols), std::end(kSymbols), c,
                             [](char32_t v, const SymbolRange& r) { return v < r.first; });
  // The only range that can hold c is the one before the iterator, and here there is none.
  if (it == std::begin(kSymbols)) return std::nullopt;
  --it;
  if (c > it->last) return std::nullopt;
  return it->bidi;
}

}  // namespace zv::url
