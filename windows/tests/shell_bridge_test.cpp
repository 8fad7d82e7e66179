// The Windows shell's side of the command bridge: the origin taken from a
// message's source, and the transport's call and reply forms.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/shell/message_origin_windows.hpp"
#include "platform/shell/web_bridge_windows.hpp"

namespace zv::shell::detail {
namespace {

TEST(MessageOrigin, IsTheSendersOriginAsTheAccessRulesReadIt) {
  struct Case {
    const char* source;
    const char* origin;
  };
  const Case cases[] = {
      {"https://app.zentavo.com/invoices/12?x=1#y", "https://app.zentavo.com"},
      {"https://APP.zentavo.com:443/", "https://app.zentavo.com"},
      {"http://127.0.0.1:49152/", "http://127.0.0.1:49152"},
      {"http://localhost:8080/a", "http://localhost:8080"},
      // The program's own scheme has a host, as the environment registers it.
      {"zentavo://app.invalid/starting.html", "zentavo://app.invalid"},
      {"zentavo://APP.invalid/index.html", "zentavo://app.invalid"},
      {"zentavo://app.invalid:8080/", "zentavo://app.invalid:8080"},
      // Opaque origins and nonsense: never an allowed origin.
      {"about:blank", "null"},
      {"about:srcdoc", "null"},
      {"data:text/html,<p>x", "null"},
      {"file:///C:/Users/shop/bill.html", "null"},
      {"zentavo:starting.html", "null"},
      {"", "null"},
      {"not a url", "null"},
      // A look-alike keeps its own host.
      {"https://app.zentavo.com.evil.example/", "https://app.zentavo.com.evil.example"},
      {"https://app.zentavo.com@evil.example/", "https://evil.example"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_origin(c.source, "zentavo"), c.origin) << c.source;
}

TEST(WebMessageCall, ReadsTheTransportsFormAndNothingElse) {
  auto call = parse_web_message("42\nrender_document\n{\"html\":\"a\\nb\"}", 1024);
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->id, "42");
  EXPECT_EQ(call->command, "render_document");
  EXPECT_EQ(call->body, "{\"html\":\"a\\nb\"}");
  EXPECT_FALSE(call->body_over_limit);

  // The name as the bridge wrote it into the address.
  EXPECT_EQ(parse_web_message("1\ntally%5Fdetect%20x\n{}", 16)->command, "tally_detect x");
  EXPECT_EQ(parse_web_message("1\nbad%zz%4\n{}", 16)->command, "bad%zz%4");
  // An empty body is an empty body; a body past the limit is not kept.
  EXPECT_EQ(parse_web_message("1\ndesktop_mode\n", 16)->body, "");
  auto large = parse_web_message("1\nx\n" + std::string(17, 'a'), 16);
  ASSERT_TRUE(large.has_value());
  EXPECT_TRUE(large->body_over_limit);
  EXPECT_TRUE(large->body.empty());

  for (const char* other : {"", "hello", "1\nno body line", "\ncommand\n{}", "x1\ncommand\n{}",
                            "123456789012345678901\nc\n{}"})
    EXPECT_FALSE(parse_web_message(other, 1024).has_value()) << other;
}

// A message's JSON form, as get_WebMessageAsJson gives it ("postMessage(
// 'example') L"\"example\""" in WebView2.idl), read back to the string's
// whole value: a NUL, every escape, pairs and lone halves of surrogates.
TEST(WebMessageText, ReadsTheWholeStringFromItsJsonForm) {
  struct Case {
    std::wstring json;
    std::string text;
  };
  const Case cases[] = {
      {LR"("example")", "example"},
      {LR"("1\nrender_document\n{\"action\":\"pdf\"}\u0000<p>x</p>")",
       std::string("1\nrender_document\n{\"action\":\"pdf\"}\0<p>x</p>", 43)},
      {LR"("\"\\\/\b\f\n\r\t\u001f")", "\"\\/\b\f\n\r\t\x1f"},
      // Letters beyond ASCII, raw or escaped, and a pair for U+1F9FE.
      {L"\"\u20b9 \u0928\u092e\u0938\u094d\u0924\u0947 \U0001F9FE\"", "\xE2\x82\xB9 \xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87 \xF0\x9F\xA7\xBE"},
      {LR"("\u20B9\ud83e\uddfe")", "\xE2\x82\xB9\xF0\x9F\xA7\xBE"},
      {LR"("\ud83e x \udc00")", "\xEF\xBF\xBD x \xEF\xBF\xBD"},
      {LR"( "" )", ""},
  };
  for (const auto& c : cases) {
    auto read = web_message_text(c.json, 1024);
    ASSERT_TRUE(read.has_value()) << c.text;
    EXPECT_EQ(read->text, c.text);
    EXPECT_FALSE(read->cut);
  }
  // Not one string: a message of another type, or broken JSON.
  for (const wchar_t* other : {L"{\"a\": \"b\"}", L"1.2", L"null", L"\"open", L"\"a\"b\"", L"\"\\x\"",
                               L"\"\\u12\"", L"\"tab\there\"", L""})
    EXPECT_FALSE(web_message_text(other, 1024).has_value());

  // Longer than asked: cut at the limit in bytes, and said so.
  auto cut = web_message_text(L"\"" + std::wstring(20, L'a') + L"\"", 16);
  ASSERT_TRUE(cut.has_value());
  EXPECT_TRUE(cut->cut);
  EXPECT_EQ(cut->text, std::string(16, 'a'));
  auto exact = web_message_text(L"\"" + std::wstring(16, L'a') + L"\"", 16);
  EXPECT_FALSE(exact->cut);
  // A cut message's body counts as over the limit whatever is left of it.
  auto call = parse_web_message("1\nrender_document\n{}", 1024, /*message_cut=*/true);
  ASSERT_TRUE(call.has_value());
  EXPECT_TRUE(call->body_over_limit);
  EXPECT_EQ(call->body, "");
}

TEST(WebMessageReply, CarriesTextAsItIsAndBytesAsBase64) {
  auto text = nlohmann::json::parse(web_message_reply("7", {200, "application/json", "{\"mode\":\"cloud\"}"}));
  EXPECT_EQ(text["zentavoReply"], "7");
  EXPECT_EQ(text["status"], 200);
  EXPECT_EQ(text["body"], "{\"mode\":\"cloud\"}");
  EXPECT_FALSE(text.contains("base64"));

  auto bytes = nlohmann::json::parse(
      web_message_reply("8", {200, "application/octet-stream", std::string("%PDF-\0\xff", 7)}));
  EXPECT_EQ(bytes["base64"], "JVBERi0A/w==");
  EXPECT_FALSE(bytes.contains("body"));

  // Text that is not UTF-8 still makes valid JSON, in ASCII.
  const std::string reply = web_message_reply("9", {400, "application/json", "\"caf\xe9 \xe2\x82\xac\""});
  EXPECT_FALSE(nlohmann::json::parse(reply, nullptr, false).is_discarded());
  for (unsigned char c : reply) EXPECT_LT(c, 0x80);
}

}  // namespace
}  // namespace zv::shell::detail
