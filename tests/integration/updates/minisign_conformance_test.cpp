// Keys and signatures made by the reference tool, Debian's minisign, verify;
// one changed byte anywhere does not; and the tool accepts ours.

#include <gtest/gtest.h>

#include "../../support/temp_dir.hpp"
#include "../../unit/updates/test_signer.hpp"
#include "common/base64.hpp"
#include "platform/process/child_process.hpp"
#include "updates/minisign.hpp"
#include "updates/release_updater.hpp"

namespace zv::updates {
namespace {

// Gives the tool's exit code, or -1 when it could not be started, the wait failed, or it ended
// without a code. A missing tool therefore fails every comparison with 0. Both output streams are
// discarded, so the code is all a failed run leaves behind.
int run(std::vector<std::string> arguments) {
  auto child = platform::ChildProcess::spawn({.program = "minisign",
                                              .arguments = std::move(arguments),
                                              .stdout_to = platform::Output::null(),
                                              .stderr_to = platform::Output::null()});
  if (!child) return -1;
  auto status = child->wait();
  return status && status->code ? *status->code : -1;
}

// GoogleTest builds a new fixture for each test, so every test gets its own folder, key pair and
// file to sign.
class MinisignConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    // -W makes a key without a password, so neither this run nor a later signing waits for one to
    // be typed.
    ASSERT_EQ(run({"-G", "-W", "-p", (dir / "k.pub").string(), "-s", (dir / "k.sec").string()}), 0)
        << "minisign (scripts/install-deps) could not make a key";
    // The setting is the whole public key file in base64, comment line included, not just the key
    // line.
    key_setting = base64_encode(test::read_file(dir / "k.pub"));
    file = dir.write("installer", std::string(300000, 'z') + "installer bytes");
  }
  // Signs the file; returns the signature file's text.
  std::string sign(bool legacy, const std::string& key = "k.sec") {
    // -t sets the trusted comment, which the tampering test later changes by one letter.
    std::vector<std::string> args{"-S",          "-s", (dir / key).string(), "-m",
                                  file.string(), "-t", "zentavo 0.5.78"};
    // -l asks for the legacy format, which signs the file's bytes themselves; without it the tool
    // signs a hash of them.
    if (legacy) args.push_back("-l");
    EXPECT_EQ(run(args), 0);
    // Each run writes the same .minisig path, so a later call replaces the file; the returned text
    // stays valid.
    return test::read_file(file.string() + ".minisig");
  }
  // Reads the file member at call time, so a test can point it at other content and keep the
  // signature.
  Status check(const std::string& signature) {
    return verify_installer(file, signature, key_setting);
  }

  test::TempDir dir;
  std::string key_setting;
  std::filesystem::path file;
};

TEST_F(MinisignConformance, TheSettingIsTheKeyFileIn152Characters) {
  // A key file of 113 bytes, a 56-byte comment line and a 57-byte key line, takes 38 base64 groups
  // of 4, which makes 152.
  EXPECT_EQ(key_setting.size(), 152u);
  EXPECT_TRUE(parse_public_key_setting(key_setting));
}

TEST_F(MinisignConformance, PrehashedAndLegacySignaturesVerify) {
  for (bool legacy : {false, true}) {
    std::string signature = sign(legacy);
    auto parsed = parse_signature(signature);
    ASSERT_TRUE(parsed) << parsed.error();
    // Ties the parsed flag to the format that was requested, so a pass cannot come from the same
    // format being tested twice.
    EXPECT_EQ(parsed->prehashed, !legacy);
    auto verified = check(signature);
    EXPECT_TRUE(verified) << (legacy ? "legacy: " : "prehashed: ") << verified.error();
  }
}

TEST_F(MinisignConformance, OneChangedByteFails) {
  for (bool legacy : {false, true}) {
    // Signing has to come before the file member is redirected below, because sign() signs
    // whatever that member names.
    const std::string signature = sign(legacy);
    const std::string original = test::read_file(file);

    // The file.
    std::string changed = original;
    changed[1000] ^= 1;
    test::TempDir other;
    file = other.write("installer", changed);
    EXPECT_FALSE(check(signature));
    // Back to the signed file, so that the failures below come from the signature text alone and
    // the next pass signs the right bytes.
    file = dir / "installer";

    auto lines_start = [&](int line) {
      std::size_t at = 0;
      for (int i = 0; i < line; ++i) at = signature.find('\n', at) + 1;
      return at;
    };
    // The signature line: its key id (bytes 2-9) and its signature bytes.
    for (std::size_t byte : {std::size_t(5), std::size_t(40)}) {
      std::size_t at = lines_start(1);
      // 74 bytes encode to 100 characters: 2 for the algorithm, 8 for the key id and 64 for the
      // signature. Byte 40 thus falls in the signature.
      auto decoded = base64_decode(signature.substr(at, 100));
      ASSERT_TRUE(decoded);
      (*decoded)[byte] ^= 1;
      std::string tampered =
          signature.substr(0, at) + base64_encode(*decoded) + signature.substr(at + 100);
      auto result = check(tampered);
      ASSERT_FALSE(result) << byte;
      if (byte == 5) {
        EXPECT_EQ(result.error(), "the installer is signed with another key than Zentavo's");
      }
    }
    // The trusted comment.
    std::string tampered = signature;
    // Offset 2 in "zentavo 0.5.78" is the n, which becomes an o. The text stays well formed, so
    // only the global signature can reveal the change.
    tampered[lines_start(2) + std::string_view("trusted comment: ").size() + 2] ^= 1;
    auto result = check(tampered);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the installer's signature has a changed trusted comment");
    // The global signature.
    tampered = signature;
    std::size_t global = lines_start(3);
    // Swaps one base64 letter for another valid one, so the line still decodes and the failure has
    // to come from verification.
    tampered[global + 3] = tampered[global + 3] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(check(tampered));
  }
}

TEST_F(MinisignConformance, AKeyOfAnotherPairFails) {
  ASSERT_EQ(run({"-G", "-W", "-p", (dir / "o.pub").string(), "-s", (dir / "o.sec").string()}), 0);
  for (bool legacy : {false, true}) {
    auto result = check(sign(legacy, "o.sec"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the installer is signed with another key than Zentavo's");
  }
  // The same key id with another key: only the signature check can tell.
  auto own = parse_public_key_setting(key_setting);
  auto other_line = test::read_file(dir / "o.pub");
  // Drops the comment line, since this parser takes only the key line.
  auto other = parse_public_key_line(other_line.substr(other_line.find('\n') + 1));
  ASSERT_TRUE(own && other);
  other->key_id = own->key_id;
  auto signature = parse_signature(sign(false));
  ASSERT_TRUE(signature);
  EXPECT_FALSE(verify(*other, *signature, test::read_file(file)));
}

TEST_F(MinisignConformance, TheToolAcceptsOurTestSignatures) {
  test::TestSigner signer;
  // The setting is an encoded key file, so decoding it yields exactly what the tool reads through
  // -p.
  std::string key_file = base64_decode(signer.key_setting()).value();
  dir.write("t.pub", key_file);
  for (bool prehashed : {true, false}) {
    // With no signature path given, -V looks for the file's name plus .minisig, so this name must
    // follow that of the signed file.
    dir.write("installer.minisig", signer.sign(test::read_file(file), prehashed));
    std::vector<std::string> args{"-V", "-p", (dir / "t.pub").string(), "-m", file.string()};
    EXPECT_EQ(run(args), 0) << prehashed;
  }
}

}  // namespace
}  // namespace zv::updates
