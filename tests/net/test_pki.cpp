/*
 * Builds a small certificate tree in memory with OpenSSL and makes its CA the process's default
 * trust anchor. The first test_pki() call runs make_pki(), which creates a CA, a server
 * certificate signed by it and a self-signed stranger, and turns them and their keys into PEM
 * text. The CA certificate also goes to a file named by the environment variables, so OpenSSL's
 * default trust paths must be loaded after that call.
 */
#include "net/test_pki.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace tw::test {

namespace {

struct Deleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter>;
using Cert = std::unique_ptr<X509, Deleter>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key");
  return key;
}

// Needs the signer as well, since some extensions are derived from it. X509_add_ext stores a copy,
// so `ext` is still owned here and must be freed.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert new_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, bool ca) {
  // Keeps serial numbers distinct within the process: the CA gets 1, the server 2, the stranger 3.
  static long serial = 1;
  Cert cert(X509_new());
  // The field counts from zero: 2 means version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  // Without an issuer the certificate signs itself; its subject must already be set, as it is
  // copied as the issuer name.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  // Comes first because the authority key identifier below is taken from the signer's, and the
  // stranger is its own signer.
  add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (ca) {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid");
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_ext(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  }
  // Must stay last: the signature covers everything set above.
  check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "sign");
  return cert;
}

std::string pem(X509* cert) {
  std::unique_ptr<BIO, Deleter> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  // Copies the text before `bio` frees the buffer that `data` points into.
  return std::string(data, static_cast<std::size_t>(size));
}

std::string pem(EVP_PKEY* key) {
  std::unique_ptr<BIO, Deleter> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

TestPki make_pki() {
  TestPki pki;
  Key ca_key = new_key();
  Cert ca = new_cert(ca_key.get(), "Tarnwick Test CA", nullptr, nullptr, true);
  Key server_key = new_key();
  Cert server = new_cert(server_key.get(), "localhost", ca.get(), ca_key.get(), false);
  Key stranger_key = new_key();
  Cert stranger = new_cert(stranger_key.get(), "localhost", nullptr, nullptr, false);
  pki.ca = {pem(ca.get()), pem(ca_key.get())};
  pki.server = {pem(server.get()), pem(server_key.get())};
  pki.stranger = {pem(stranger.get()), pem(stranger_key.get())};

  const auto dir = std::filesystem::temp_directory_path() / ("tarnwick-net-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  pki.ca_file = (dir / "ca.pem").string();
  // The temporary stream is flushed and closed at the end of this statement, before the path is
  // published.
  std::ofstream(pki.ca_file) << pki.ca.cert_pem;
  ::setenv("SSL_CERT_FILE", pki.ca_file.c_str(), 1);
  ::setenv("SSL_CERT_DIR", dir.string().c_str(), 1);
  return pki;
}

}  // namespace

const TestPki& test_pki() {
  static const TestPki pki = make_pki();
  // Built after `pki` and so destroyed before it, which lets the destructor still read ca_file.
  static const struct Cleanup {
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove_all(std::filesystem::path(pki.ca_file).parent_path(), ignored);
    }
  } cleanup;
  return pki;
}

}  // namespace tw::test
