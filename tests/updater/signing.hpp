#pragma once
// Keys and signatures made by the minisign tool itself, in a scratch folder,
// so the verifier is checked against the format as the tool writes it.

#include <filesystem>
#include <string>

namespace tw::test {

class Signer {
 public:
  // Makes a fresh key pair without a password.
  Signer();
  ~Signer();

  // The .pub file's text, and the same as base64 (the build setting's form).
  const std::string& public_key() const { return public_key_; }
  std::string public_key_base64() const;

  // The .sig file's text for `data`; legacy signs the file itself instead
  // of its hash.
  std::string sign(const std::string& data, const std::string& trusted_comment, bool legacy = false) const;

 private:
  std::filesystem::path dir_;
  std::string public_key_;
};

std::string base64(const std::string& bytes);

}  // namespace tw::test
