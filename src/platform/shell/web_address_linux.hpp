#pragma once
// Small helpers over the addresses WebKit hands the shell. Internal to
// src/platform/shell.

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace zv::shell::detail {

inline bool has_scheme(std::string_view url, std::string_view scheme_with_colon) {
  // WebKit hands over canonical addresses, whose scheme is in lower case.
  return url.starts_with(scheme_with_colon);
}

inline bool is_web_address(std::string_view url) {
  return has_scheme(url, "http:") || has_scheme(url, "https:");
}

// A blob: address made by a web page ("blob:https://host/id"): it belongs to
// the page's origin and is judged as that origin's address.
inline bool is_derived_web_address(std::string_view url) {
  return has_scheme(url, "blob:http:") || has_scheme(url, "blob:https:");
}

inline std::string request_url(WebKitURIRequest* request) {
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return uri != nullptr ? uri : "";
}

}  // namespace zv::shell::detail
