#pragma once
// The WHATWG URL Standard's "domain to ASCII" with beStrict false: UTS #46
// ToASCII, non-transitional, CheckBidi and CheckJoiners on, CheckHyphens,
// UseSTD3ASCIIRules and VerifyDnsLength off.

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace zv::url {

// The domain is valid UTF-8 (already percent-decoded). The result is ASCII and
// may still hold forbidden domain code points: the host parser checks those.
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace zv::url
