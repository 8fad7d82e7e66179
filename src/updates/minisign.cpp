/*
 * Reads Minisign keys and signatures from their text forms into fixed-size fields and checks them
 * with libsodium. The parsers test each decoded length before they cut it into fields. verify
 * pulls the content through a callback until that returns 0, checks the file's signature over the
 * digest or the content itself, and then calls verify_trusted_comment, so it succeeds only when
 * both signatures hold.
 */
#include "updates/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/base64.hpp"
#include "common/text.hpp"
#include "platform/protect/sodium_init.hpp"

namespace zv::updates {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";
constexpr std::size_t chunk_size = 1 << 20;
// Ed25519 without pre-hashing needs the whole file in memory at once.
constexpr std::size_t legacy_limit = std::size_t(1) << 30;

// Splits at "\n", dropping one "\r" before it; a final line end gives no
// empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // The text left after a final line end is empty and stops the loop, so "a\r\nb\n" gives "a" and
  // "b", while an empty line in the middle is kept and counts towards the line totals the parsers
  // expect.
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Without this break, npos + 1 would wrap round to 0, nothing would be removed and the last
    // line would repeat forever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

template <std::size_t N>
void copy_into(std::array<unsigned char, N>& out, std::string_view bytes) {
  // Copies N bytes whatever the length of the input, so the caller must have made sure that at
  // least N are there.
  std::memcpy(out.data(), bytes.data(), N);
}

}  // namespace

Result<PublicKey> parse_public_key_line(std::string_view line) {
  auto bytes = base64_decode(trim(line));
  // 2 bytes of tag, 8 of key id and 32 of key make 42; the offsets 2 and 10 below follow from the
  // same layout.
  if (!bytes || bytes->size() != 42) return fail("the update public key is not a Minisign key");
  if (bytes->substr(0, 2) != "Ed") return fail("the update public key is not an Ed25519 key");
  PublicKey key;
  copy_into(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_into(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

Result<PublicKey> parse_public_key_setting(std::string_view base64_file) {
  auto file = base64_decode(trim(base64_file));
  if (!file) return fail("the update public key is not Base64 text");
  // These lines are views into the decoded text, which must stay alive until the key line has been
  // parsed.
  auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix))
    return fail("the update public key is not a Minisign public-key file");
  return parse_public_key_line(lines[1]);
}

Result<Signature> parse_signature(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) ||
      !lines[2].starts_with(trusted_prefix))
    return fail("the installer's signature is not a Minisign signature");
  auto line = base64_decode(lines[1]);
  // 2 bytes of tag, 8 of key id and 64 of signature make 74.
  if (!line || line->size() != 74) return fail("the installer's signature line is damaged");
  auto tag = line->substr(0, 2);
  if (tag != "ED" && tag != "Ed")
    return fail("the installer's signature uses an algorithm Zentavo does not know");
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return fail("the installer's signature is damaged");
  Signature signature;
  signature.prehashed = tag == "ED";
  copy_into(signature.key_id, std::string_view(*line).substr(2, 8));
  copy_into(signature.signature, std::string_view(*line).substr(10, 64));
  // The prefix is cut off because the global signature is made over the text that follows it, not
  // over the whole line.
  signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  copy_into(signature.global_signature, *global);
  return signature;
}

Status verify(const PublicKey& key, const Signature& signature, const ReadChunk& read) {
  if (auto ready = platform::ensure_sodium(); !ready) return ready;
  // The key id is only a label: comparing it gives a clearer error early, but the proof is the
  // signature check further down.
  if (signature.key_id != key.key_id)
    return fail("the installer is signed with another key than Zentavo's");

  std::vector<unsigned char> message;
  crypto_generichash_blake2b_state state;
  if (signature.prehashed) crypto_generichash_blake2b_init(&state, nullptr, 0, 64);
  std::vector<unsigned char> buffer(chunk_size);
  for (;;) {
    // The legacy form reads straight into the message it keeps whole.
    const std::size_t kept = message.size();
    if (!signature.prehashed) {
      // Even the last read, which returns 0, needs room for a full chunk, so the longest content
      // accepted is 1023 MiB: the limit of 1024 less one chunk.
      if (kept + chunk_size > legacy_limit)
        return fail("the installer is too large for the legacy signature form");
      message.resize(kept + chunk_size);
    }
    auto got = read(signature.prehashed ? std::span<unsigned char>(buffer)
                                        : std::span<unsigned char>(message).subspan(kept));
    if (!got) return fail(got.error());
    // Cuts the message back to what was really read; otherwise a short read would leave zero bytes
    // inside it and the signature would not match.
    if (!signature.prehashed) message.resize(kept + *got);
    if (*got == 0) break;
    if (signature.prehashed) crypto_generichash_blake2b_update(&state, buffer.data(), *got);
  }
  if (signature.prehashed) {
    // From here on the message is the 64-byte digest, and that is what the signature is checked
    // against, not the content.
    message.resize(64);
    crypto_generichash_blake2b_final(&state, message.data(), message.size());
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                  key.key.data()) != 0)
    return fail("the installer's signature does not match it");

  return verify_trusted_comment(key, signature);
}

Status verify_trusted_comment(const PublicKey& key, const Signature& signature) {
  if (auto ready = platform::ensure_sodium(); !ready) return ready;
  if (signature.key_id != key.key_id)
    return fail("the installer is signed with another key than Zentavo's");
  // The global signature covers the file's signature and the trusted comment.
  std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
  // The order counts: the 64 signature bytes come first and the comment follows directly, with
  // nothing in between.
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0)
    return fail("the installer's signature has a changed trusted comment");
  return {};
}

Status verify(const PublicKey& key, const Signature& signature, std::string_view content) {
  // The callback keeps its own view and shortens it by what it handed out, so each call goes on
  // where the last one ended, and an empty view returns 0, which ends the reading.
  return verify(key, signature, [content](std::span<unsigned char> buffer) mutable {
    std::size_t n = std::min(buffer.size(), content.size());
    std::memcpy(buffer.data(), content.data(), n);
    content.remove_prefix(n);
    return Result<std::size_t>(n);
  });
}

}  // namespace zv::updates
