/*
 * Makes test keys and signatures by running the minisign command in a scratch folder and reading
 * back the files it writes. The constructor creates the folder and the key pair, sign() uses the
 * secret key kept there, and the destructor removes it all. A command that fails throws, so a test
 * cannot go on with an empty signature.
 */
#include "updater/signing.hpp"

#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tw::test {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void run(const std::string& command) {
  // Input comes from /dev/null, so a prompt from the tool cannot hang the tests.
  if (std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) != 0) {
    throw std::runtime_error("failed: " + command);
  }
}

std::string quote(const std::string& text) {
  std::string out = "'";
  // A quote inside the text closes the string, adds an escaped quote and opens it again: it's
  // becomes 'it'\''s'.
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

Signer::Signer() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tw-minisign-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  dir_ = pattern;
  run("minisign -G -W -p " + quote((dir_ / "key.pub").string()) + " -s " + quote((dir_ / "key.sec").string()));
  public_key_ = read_file(dir_ / "key.pub");
}

Signer::~Signer() {
  std::error_code ec;
  // The error_code form reports a failure without throwing, which a destructor must not do.
  std::filesystem::remove_all(dir_, ec);
}

std::string Signer::public_key_base64() const { return base64(public_key_); }

std::string Signer::sign(const std::string& data, const std::string& trusted_comment, bool legacy) const {
  const auto file = dir_ / "package";
  const auto sig = dir_ / "package.minisig";
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // minisign reads it.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << data;
  run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quote((dir_ / "key.sec").string()) + " -m " +
      quote(file.string()) + " -x " + quote(sig.string()) + " -t " + quote(trusted_comment));
  return read_file(sig);
}

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The computed length includes a closing zero: 3 bytes give 5, cut to 4 characters here.
  out.resize(out.size() - 1);
  return out;
}

}  // namespace tw::test
