#pragma once
// application/x-www-form-urlencoded, the format of a query's name=value
// pairs (URLSearchParams in the page's world).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::url {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// Splits on '&' and the first '=', turns '+' into a space and percent-decodes;
// ill-formed UTF-8 becomes U+FFFD.
FormFields parse_form_urlencoded(std::string_view input);

std::string serialize_form_urlencoded(const FormFields& fields);

}  // namespace zv::url
