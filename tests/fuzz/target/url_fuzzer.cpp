// libFuzzer target for the URL parser: any bytes, with and without a base,
// must give a URL or a failure value; never a crash, a hang or a read past
// the input. A URL it returns must also read back to itself, since the
// program stores and compares serialised URLs.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/url/form_urlencoded.hpp"
#include "common/url/url.hpp"

namespace {

using zv::url::Url;

const Url* base_for(std::size_t selector) {
  static const char* const kBases[] = {
      "http://example.org/foo/bar",      "https://user:pass@h:8080/a/b?q#f",
      "file:///C:/dir/file",             "file://host/share/x",
      "sc://opaque-host/path",           "about:blank",
      "non-special:opaque",              "ws://[::1]/",
  };
  static const auto bases = [] {
    std::vector<Url> parsed;
    for (const char* b : kBases) parsed.push_back(*zv::url::parse(b));
    return parsed;
  }();
  return &bases[selector % bases.size()];
}

void check(const zv::Result<Url>& url) {
  if (!url) {
    if (url.error().empty()) __builtin_trap();  // a failure must say why
    return;
  }
  const std::string href = url->href();
  // Every accessor runs on every parsed URL.
  std::string all = url->origin() + url->protocol() + url->username() + url->password() +
                    url->host() + url->hostname() + url->port() + url->pathname() +
                    url->search() + url->hash();
  (void)url->port_or_default();
  (void)zv::url::serialize_form_urlencoded(zv::url::parse_form_urlencoded(url->search()));
  auto again = zv::url::parse(href);
  if (!again || again->href() != href) __builtin_trap();
  (void)all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(zv::url::parse(input));
  check(zv::url::parse(input, base_for(size)));
  (void)zv::url::parse_host(input, false);
  (void)zv::url::parse_host(input, true);
  return 0;
}
