// Behaviours the program relies on beyond the conformance data: how the
// parser treats bytes that are not UTF-8, the numeric IPv4 forms, hosts that
// try to hide behind credentials or backslashes, ports and failure values.

#include <gtest/gtest.h>

#include <string>

#include "common/url/form_urlencoded.hpp"
#include "common/url/url.hpp"

namespace zv::url {
namespace {

struct HrefCase {
  std::string input;
  std::string href;  // empty: the input must fail to parse
};

void expect_hrefs(const std::vector<HrefCase>& cases) {
  for (const auto& c : cases) {
    auto url = parse(c.input);
    if (c.href.empty()) {
      EXPECT_FALSE(url) << c.input << " parsed as " << url->href();
      if (!url) {
        EXPECT_FALSE(url.error().empty()) << c.input;
      }
    } else {
      ASSERT_TRUE(url) << c.input << ": " << url.error();
      EXPECT_EQ(url->href(), c.href) << c.input;
    }
  }
}

TEST(UrlBytes, IllFormedUtf8BecomesReplacementCharacters) {
  expect_hrefs({
      // A lone continuation byte, a truncated sequence, an overlong form, a surrogate.
      {"http://h/\x80", "http://h/%EF%BF%BD"},
      {"http://h/a\xE2\x82", "http://h/a%EF%BF%BD"},
      {"http://h/\xC0\xAF", "http://h/%EF%BF%BD%EF%BF%BD"},
      {"http://h/?\xED\xA0\x80", "http://h/?%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"http://h/#\xF4\x90\x80\x80", "http://h/#%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"foo:\xFF", "foo:%EF%BF%BD"},
      // In a host, U+FFFD is refused, written raw or percent-encoded.
      {"http://exa\xFFmple/", ""},
      {"http://exa%FFmple/", ""},
      {"foo://exa\xFFmple/", "foo://exa%EF%BF%BDmple/"},
  });
}

TEST(UrlBytes, NulAndControlsNeverEndTheInputEarly) {
  const std::string with_nul("http://h/a\0b", 12);
  auto url = parse(with_nul);
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(url->pathname(), "/a%00b");
  EXPECT_FALSE(parse(std::string("http://a\0b/", 11)));
}

TEST(UrlHost, NumericIpv4FormsAllMeanTheSameAddress) {
  for (const char* input : {"http://127.0.0.1/", "http://0x7f.1/", "http://2130706433/",
                            "http://0177.0.0.1/", "http://127.1/", "http://0x7F000001/",
                            "http://127.0.0.1./", "http://%30x7f.1/", "http://１２７.0.0.1/"}) {
    auto url = parse(input);
    ASSERT_TRUE(url) << input << ": " << url.error();
    EXPECT_EQ(url->hostname(), "127.0.0.1") << input;
  }
  expect_hrefs({
      {"http://256.0.0.1/", ""},
      {"http://1.2.3.4.5/", ""},
      {"http://0x100000000/", ""},
      {"http://4294967296/", ""},
      {"http://1.2.3.08/", ""},
      {"http://99999999999999999999999999999999/", ""},
      {"http://1.2.3.09a/", "http://1.2.3.09a/"},  // the last label is not a number
  });
}

TEST(UrlHost, CredentialsAndBackslashesCannotHideTheHost) {
  struct Case {
    std::string input;
    std::string hostname;
  };
  for (const Case& c : std::vector<Case>{
           {"https://good.example@evil.example/", "evil.example"},
           {"https://good.example:443@evil.example/", "evil.example"},
           {"https://a@good.example@evil.example/", "evil.example"},
           {"https://evil.example\\@good.example/", "evil.example"},
           {"https:\\\\evil.example\\path", "evil.example"},
           {"https://evil.example#@good.example/", "evil.example"},
           {"https://evil.example?@good.example/", "evil.example"},
           {"https://EVIL.example./", "evil.example."},
           {"https://xn--mnchen-3ya.example/", "xn--mnchen-3ya.example"},
           {"https://M\xC3\xBCnchen.example/", "xn--mnchen-3ya.example"},
           {"https://evil\xE3\x80\x82" "example/", "evil.example"},  // ideographic full stop
           {"  \t https://ev\nil.example/ ", "evil.example"},
       }) {
    auto url = parse(c.input);
    ASSERT_TRUE(url) << c.input << ": " << url.error();
    EXPECT_EQ(url->hostname(), c.hostname) << c.input;
  }
}

TEST(UrlPort, DefaultPortsAreDroppedAndReported) {
  struct Case {
    std::string input;
    std::string port;
    std::optional<std::uint16_t> port_or_default;
    std::string origin;
  };
  for (const Case& c : std::vector<Case>{
           {"https://h:443/", "", 443, "https://h"},
           {"https://h:0443/", "", 443, "https://h"},
           {"http://h/", "", 80, "http://h"},
           {"http://h:8080/", "8080", 8080, "http://h:8080"},
           {"ws://h:443/", "443", 443, "ws://h:443"},
           {"ftp://h/", "", 21, "ftp://h"},
           {"zentavo-ipc://localhost/invoke", "", std::nullopt, "null"},
           {"file:///tmp/x", "", std::nullopt, "null"},
       }) {
    auto url = parse(c.input);
    ASSERT_TRUE(url) << c.input << ": " << url.error();
    EXPECT_EQ(url->port(), c.port) << c.input;
    EXPECT_EQ(url->port_or_default(), c.port_or_default) << c.input;
    EXPECT_EQ(url->origin(), c.origin) << c.input;
  }
  expect_hrefs({{"http://h:65536/", ""}, {"http://h:1a/", ""}, {"http://h:99999999999999999999/", ""}});
}

TEST(UrlFailure, IsAValueWithAReason) {
  for (const char* input : {"", "relative/path", "http://", "http://exa mple/", "http://[::1/",
                            "https://@/", "http://h:port/", "http://%00/"}) {
    auto url = parse(input);
    EXPECT_FALSE(url) << input;
    if (!url) {
      EXPECT_FALSE(url.error().empty()) << input;
    }
  }
}

TEST(UrlBase, RelativeReferencesResolveAgainstTheBase) {
  auto base = parse("https://shop.example/app/page?x=1#top");
  ASSERT_TRUE(base);
  struct Case {
    std::string input;
    std::string href;
  };
  for (const Case& c : std::vector<Case>{
           {"other", "https://shop.example/app/other"},
           {"../../../up", "https://shop.example/up"},
           {"?y=2", "https://shop.example/app/page?y=2"},
           {"#end", "https://shop.example/app/page?x=1#end"},
           {"//cdn.example/lib.js", "https://cdn.example/lib.js"},
           {"/%2e%2E/root", "https://shop.example/root"},
       }) {
    auto url = parse(c.input, &*base);
    ASSERT_TRUE(url) << c.input << ": " << url.error();
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

TEST(UrlHostParser, ParsesEachHostForm) {
  struct Case {
    std::string input;
    bool opaque;
    std::string host;  // empty: failure
  };
  for (const Case& c : std::vector<Case>{
           {"EXAMPLE.com", false, "example.com"},
           {"[0:0::1]", false, "[::1]"},
           {"[::ffff:127.0.0.1]", false, "[::ffff:7f00:1]"},
           {"0x7f.1", false, "127.0.0.1"},
           {"b\xC3\xBC" "cher.de", false, "xn--bcher-kva.de"},
           {"a b", false, ""},
           {"a%20b", false, ""},
           {"", false, ""},
           {"x@y", true, ""},
           {"H\xC3\xA9", true, "H%C3%A9"},
       }) {
    auto host = parse_host(c.input, c.opaque);
    if (c.host.empty())
      EXPECT_FALSE(host) << c.input << " gave " << *host;
    else
      EXPECT_EQ(host.value_or("<failure>"), c.host) << c.input;
  }
}

TEST(UrlSize, LongInputsStayLinear) {
  // Many segments and dot-segments must not cost more than their length.
  std::string deep = "http://h";
  for (int i = 0; i < 50000; ++i) deep += "/a/../b/.";
  auto url = parse(deep);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->pathname().size(), 2u * 50000u + 1u);
  std::string many_at(100000, '@');
  EXPECT_FALSE(parse("http://" + many_at));
  // Huge Unicode hosts fail (no label that long converts) without costing
  // more than a pass over them.
  std::string hearts, accents, symbols;
  for (int i = 0; i < 100000; ++i) hearts += "\xE2\x99\xA5";  // U+2665
  for (int i = 0; i < 100000; ++i) accents += "\xC3\xA9";      // U+00E9
  for (char32_t c = 0x2600; c < 0x2700; ++c) symbols += std::string{char(0xE2), char(0x98 + ((c - 0x2600) >> 6)), char(0x80 + (c & 0x3F))};
  for (const std::string& host : {hearts, accents, symbols, "xn--" + std::string(100000, 'a') + ".\xC3\xA9"})
    EXPECT_FALSE(parse("https://" + host + "/"));
}

TEST(FormUrlencoded, ParsesAndSerialisesPairs) {
  auto fields = parse_form_urlencoded("a=1&b=x+y%21&&c&=d&e=%zz&%E2%82%AC=%FF");
  const FormFields expected = {{"a", "1"}, {"b", "x y!"}, {"c", ""}, {"", "d"},
                               {"e", "%zz"}, {"\xE2\x82\xAC", "\xEF\xBF\xBD"}};
  EXPECT_EQ(fields, expected);
  EXPECT_EQ(serialize_form_urlencoded({{"a b", "c&d=e"}, {"~*", "\xE2\x82\xAC"}}),
            "a+b=c%26d%3De&%7E*=%E2%82%AC");
}

}  // namespace
}  // namespace zv::url
