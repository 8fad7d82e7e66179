/*
 * Turns a sender's address into its origin text: the packed scheme's origin is assembled here from
 * scheme, host and port, while every other address gets the parser's own origin.
 */
#include "platform/shell/message_origin_windows.hpp"

#include <cctype>

#include "common/url/url.hpp"

namespace zv::shell::detail {

std::string message_origin(std::string_view source, std::string_view packed_scheme) {
  auto parsed = url::parse(source);
  if (!parsed) return "null";
  if (!packed_scheme.empty() && parsed->scheme() == packed_scheme) {
    if (!parsed->has_host() || parsed->hostname().empty()) return "null";
    // A host the browser treats as a domain: compared without letter case.
    std::string host = parsed->hostname();
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string origin = parsed->scheme() + "://" + host;
    if (!parsed->port().empty()) origin += ":" + parsed->port();
    return origin;
  }
  return parsed->origin();
}

}  // namespace zv::shell::detail
