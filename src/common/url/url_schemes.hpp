#pragma once
// The special schemes and their default ports.

#include <string_view>

namespace zv::url {

bool is_special_scheme(std::string_view scheme);

// The scheme's default port, or -1 when it has none.
int default_port(std::string_view scheme);

}  // namespace zv::url
