/*
 * Checks verify_minisign and trusted_comment_version against signatures that Signer gets from the
 * minisign tool. Valid signatures of both forms must give back the trusted comment, from which the
 * version is then read. The refusals start from the same valid material and spoil one part of it,
 * partly through with_line, so each case points at one check in the verifier.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/minisign.hpp"
#include "updater/signing.hpp"

namespace tw {
namespace {

using test::Signer;

// Replaces line `index` (0-based) of a .sig text.
std::string with_line(const std::string& sig, std::size_t index, const std::string& line) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < sig.size()) {
    const auto eol = sig.find('\n', start);
    // Without a final newline eol is npos, and the length npos - start still reaches to the end of
    // the text. With one, the loop stops at start == size, so no empty last line is added.
    lines.push_back(sig.substr(start, eol - start));
    if (eol == std::string::npos) break;
    start = eol + 1;
  }
  // An index past the last line throws here instead of leaving the text unchanged.
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

class Minisign : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Each Signer runs the external tool to make its keys, so the two pairs are made once and
    // shared by the suite's tests.
    signer = new Signer();
    other = new Signer();
  }
  static void TearDownTestSuite() {
    delete signer;
    delete other;
  }
  static inline Signer* signer = nullptr;
  static inline Signer* other = nullptr;
  // The explicit length (13 + 1 + 11 = 25) keeps the bytes after the zero; without it the string
  // would end at "package bytes".
  const std::string data = std::string("package bytes\0with a zero", 25);
  const std::string comment = "timestamp:1765000000\tversion:1.0.1 file:Tarnwick.AppImage";
};

TEST_F(Minisign, AcceptsPrehashedAndLegacySignatures) {
  for (const bool legacy : {false, true}) {
    const std::string sig = signer->sign(data, comment, legacy);
    EXPECT_EQ(sig.substr(0, 2), "un");
    const auto trusted = verify_minisign(signer->public_key(), sig, data);
    ASSERT_TRUE(trusted) << (legacy ? "legacy: " : "prehashed: ") << format_command_error(trusted.error());
    EXPECT_EQ(*trusted, comment);
    EXPECT_EQ(trusted_comment_version(*trusted), "1.0.1");
  }
}

TEST_F(Minisign, RefusesWhatDoesNotHold) {
  const std::string sig = signer->sign(data, comment);
  const std::string legacy_sig = signer->sign(data, comment, true);
  struct Case {
    const char* name;
    std::string key;
    std::string sig;
    std::string data;
  };
  std::string flipped = data;
  flipped[3] ^= 1;
  // The second line without its newline: from one past the first newline, up to the second.
  const std::string sig_line = sig.substr(sig.find('\n') + 1, sig.find('\n', sig.find('\n') + 1) - sig.find('\n') - 1);
  // In the calls to with_line, 1 is the signature, 2 the trusted comment and 3 the global
  // signature.
  const std::vector<Case> cases = {
      {"tampered file", signer->public_key(), sig, flipped},
      {"tampered file, legacy", signer->public_key(), legacy_sig, data + "x"},
      {"another key", other->public_key(), sig, data},
      {"tampered trusted comment", signer->public_key(),
       with_line(sig, 2, "trusted comment: timestamp:1765000000\tversion:9.9.9 file:Tarnwick.AppImage"), data},
      {"bad base64 in the signature", signer->public_key(), with_line(sig, 1, sig_line.substr(0, 20) + "*" + sig_line.substr(21)), data},
      {"bad base64 in the global signature", signer->public_key(), with_line(sig, 3, "%%%"), data},
      {"truncated signature", signer->public_key(), with_line(sig, 1, sig_line.substr(0, 40)), data},
      {"no trusted comment", signer->public_key(), with_line(sig, 2, "comment: x"), data},
      {"not a key", "untrusted comment: x\nnot base64!\n", sig, data},
      {"empty signature", signer->public_key(), "", data},
  };
  for (const Case& c : cases) {
    const auto result = verify_minisign(c.key, c.sig, c.data);
    EXPECT_FALSE(result) << c.name;
  }
}

TEST(TrustedComment, FindsTheVersionField) {
  EXPECT_EQ(trusted_comment_version("timestamp:1 version:1.0.0-beta.7"), "1.0.0-beta.7");
  EXPECT_EQ(trusted_comment_version("version:2.0.0\tfile:x"), "2.0.0");
  // "version:" counts only at the start of a field, not inside the value of another one.
  EXPECT_EQ(trusted_comment_version("timestamp:1 file:app-version:3.0.0"), "");
  EXPECT_EQ(trusted_comment_version(""), "");
}

}  // namespace
}  // namespace tw
