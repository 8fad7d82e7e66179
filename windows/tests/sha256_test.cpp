// SHA-256 on this platform's digest provider, against known digests.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "common/sha256.hpp"

namespace {

// Errors come back as "error: ..." text, which can equal no hex digest, so a failed step shows its
// reason in the test's comparison. A piece of 0 would never advance the loop.
std::string digest_of(std::string_view text, std::size_t piece = std::string_view::npos) {
  auto sha = zv::Sha256::create();
  if (!sha) return "error: " + sha.error();
  // Empty text skips the loop, so its digest comes from finishing with no update at all.
  for (std::size_t at = 0; at < text.size(); at += piece) {
    auto part = text.substr(at, piece);
    auto added = sha->update({reinterpret_cast<const unsigned char*>(part.data()), part.size()});
    if (!added) return "error: " + added.error();
    if (piece == std::string_view::npos) break;
  }
  auto hex = sha->finish_hex();
  return hex ? *hex : "error: " + hex.error();
}

TEST(Sha256, MatchesKnownDigests) {
  struct Case { std::string_view text; std::string_view hex; };
  // The third text is 56 bytes: with its padding and length it no longer fits one 64-byte block,
  // so a second is hashed.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) EXPECT_EQ(digest_of(c.text), c.hex) << c.text;
}

TEST(Sha256, PiecesGiveTheSameDigestAsTheWhole) {
  const std::string million(1'000'000, 'a');
  const std::string_view expected = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
  EXPECT_EQ(digest_of(million), expected);
  // 4093 is no multiple of the 64-byte block, so pieces end mid-block: 244 full ones, then 1308
  // bytes.
  EXPECT_EQ(digest_of(million, 4093), expected);
}

}  // namespace
