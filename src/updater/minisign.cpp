/*
 * Checks a minisign signature with libsodium and reads the version out of its trusted comment.
 * verify_minisign parses the key, splits the signature file into its four lines, compares the key
 * ids, checks the file signature and last the global signature over the comment. The comment is
 * returned only after both signatures hold, so trusted_comment_version should be given that result
 * and not text taken straight from a file.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <array>
#include <cstring>
#include <vector>

namespace tw {
namespace {

constexpr std::size_t KEY_ID_BYTES = 8;
constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment:";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

CommandError bad_signature(std::string detail) { return command_error_new(ErrorCode::unknown, std::move(detail)); }

bool sodium_ready() {
  // The static makes sodium_init run once, even with several threads. It answers 0 on success and
  // 1 when the library was set up before, so both count as ready.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Splits on LF, dropping one CR before each LF; a final LF ends the last
// line rather than starting an empty one.
std::vector<std::string_view> lines_of(std::string_view text) {
  // "a\r\nb\n" gives "a" and "b". The views point into `text`, which must outlive them.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (eol == std::string_view::npos) break;
    text.remove_prefix(eol + 1);
  }
  return lines;
}

// The key id is no secret and proves nothing; it only tells which key a signature claims to be
// made with.
struct PublicKey {
  std::array<unsigned char, KEY_ID_BYTES> key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

Result<PublicKey> read_public_key(std::string_view file) {
  const auto lines = lines_of(file);
  std::string_view key_line;
  // The bare key line is accepted as well as the usual file with its comment line above the key.
  if (lines.size() == 1) {
    key_line = lines[0];
  } else if (lines.size() == 2 && lines[0].starts_with(UNTRUSTED_PREFIX)) {
    key_line = lines[1];
  } else {
    return bad_signature("the public key is not a minisign public key");
  }
  auto raw = decode_base64(key_line);
  if (!raw) return bad_signature("the public key is not valid base64");
  const std::string& bytes = *raw;
  // The decoded key has 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the Ed25519
  // key. The size is checked first, since the copies below read at fixed offsets.
  if (bytes.size() != 2 + KEY_ID_BYTES + crypto_sign_PUBLICKEYBYTES || bytes.compare(0, 2, "Ed") != 0) {
    return bad_signature("the public key is not an Ed25519 minisign key");
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes.data() + 2, KEY_ID_BYTES);
  std::memcpy(key.key.data(), bytes.data() + 2 + KEY_ID_BYTES, key.key.size());
  return key;
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  if (!sodium_ready()) return bad_signature("the signature library cannot start");
  // Four characters carry three bytes, and the extra 3 covers an incomplete last group: 10
  // characters reserve 2 * 3 + 3 = 9 bytes. The string is cut to the decoded length afterwards.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  const int rc = sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                                   text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL);
  // Given an end pointer, libsodium stops at a character outside the alphabet without failing.
  // Comparing the end with the end of the text is what refuses trailing characters, a line break
  // included.
  if (rc != 0 || end != text.data() + text.size()) return bad_signature("not valid base64");
  out.resize(length);
  return out;
}

Result<std::string> verify_minisign(std::string_view public_key_file, std::string_view signature_file,
                                    std::string_view data) {
  if (!sodium_ready()) return bad_signature("the signature library cannot start");
  auto key = read_public_key(public_key_file);
  if (!key) return key.error();

  const auto lines = lines_of(signature_file);
  // The lines are the untrusted comment, the file signature, the trusted comment and the global
  // signature. The count has to be checked first, because the lines are then used by index.
  if (lines.size() != 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) || !lines[2].starts_with(TRUSTED_PREFIX)) {
    return bad_signature("the signature is not a minisign signature");
  }
  auto signature = decode_base64(lines[1]);
  if (!signature) return bad_signature("the signature is not valid base64");
  const std::string& sig = *signature;
  // 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the signature.
  if (sig.size() != 2 + KEY_ID_BYTES + crypto_sign_BYTES) return bad_signature("the signature has the wrong length");
  // The two algorithm marks differ only in the case of the second letter, so the comparison must
  // stay case-sensitive.
  const bool prehashed = sig.compare(0, 2, "ED") == 0;
  if (!prehashed && sig.compare(0, 2, "Ed") != 0) return bad_signature("the signature algorithm is not supported");
  if (std::memcmp(sig.data() + 2, key->key_id.data(), KEY_ID_BYTES) != 0) {
    return bad_signature("the signature was made with another key");
  }
  const auto* file_sig = reinterpret_cast<const unsigned char*>(sig.data() + 2 + KEY_ID_BYTES);

  int verified = -1;
  if (prehashed) {
    // The hash is BLAKE2b without a key at its full 64 bytes. Another length would give a
    // different hash, and no prehashed signature would match.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    verified = crypto_sign_verify_detached(file_sig, hash.data(), hash.size(), key->key.data());
  } else {
    verified = crypto_sign_verify_detached(file_sig, reinterpret_cast<const unsigned char*>(data.data()),
                                           data.size(), key->key.data());
  }
  if (verified != 0) return bad_signature("the signature does not match the file");

  // Prefix and line end are not part of the signed text: "trusted comment: version:1.0.0" leaves
  // "version:1.0.0".
  const std::string_view trusted = lines[2].substr(TRUSTED_PREFIX.size());
  auto global = decode_base64(lines[3]);
  if (!global) return bad_signature("the global signature is not valid base64");
  if (global->size() != crypto_sign_BYTES) return bad_signature("the global signature has the wrong length");
  // The global signature covers the 64 raw bytes of the file signature followed by the comment. A
  // comment moved over from another package's signature therefore fails here.
  std::string signed_comment(reinterpret_cast<const char*>(file_sig), crypto_sign_BYTES);
  signed_comment.append(trusted);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key->key.data()) != 0) {
    return bad_signature("the trusted comment does not match its signature");
  }
  return std::string(trusted);
}

std::string trusted_comment_version(std::string_view comment) {
  constexpr std::string_view FIELD = "version:";
  // Each round skips blanks and takes one field, and the first match wins: "timestamp:1
  // version:1.2.0" gives "1.2.0". The name must start the field, so "oldversion:1" does not count.
  while (!comment.empty()) {
    const auto start = comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    comment.remove_prefix(start);
    const auto end = comment.find_first_of(" \t");
    const std::string_view field = comment.substr(0, end);
    if (field.starts_with(FIELD)) return std::string(field.substr(FIELD.size()));
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end);
  }
  return "";
}

}  // namespace tw
