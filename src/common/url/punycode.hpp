#pragma once
// Punycode (RFC 3492), the encoding inside "xn--" labels. libidn2 does the
// mapping and validity checks of UTS #46; we need the bare codec to adjust
// labels around checks the WHATWG URL Standard turns off (see idna.cpp).

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace zv::url {

// The label's code points as Punycode, without the "xn--" prefix.
Result<std::string> punycode_encode(std::u32string_view code_points);
// The text after "xn--" back to code points.
Result<std::u32string> punycode_decode(std::string_view ascii);

}  // namespace zv::url
