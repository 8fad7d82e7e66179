#pragma once
// The origin of the document that sent a web message, from the address the
// browser reports for it (ICoreWebView2WebMessageReceivedEventArgs::Source),
// as the command surface's access rules read origins.

#include <string>
#include <string_view>

namespace zv::shell::detail {

// The WHATWG origin of the address, except that the program's own scheme for
// packed pages, which the environment registers with a host part, is a
// tuple origin of its own ("zentavo://app.invalid"), as the browser treats
// it. "null" for an address that does not parse or has an opaque origin.
std::string message_origin(std::string_view source, std::string_view packed_scheme);

}  // namespace zv::shell::detail
