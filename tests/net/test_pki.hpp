#pragma once
// A throw-away certificate authority and server certificates, made in memory
// for the tests' own TLS servers on 127.0.0.1.

#include <string>
#include <vector>

namespace tw::test {

struct KeyPair {
  std::string cert_pem;
  std::string key_pem;
};

struct TestPki {
  KeyPair ca;
  // Signed by `ca`, for localhost and 127.0.0.1.
  KeyPair server;
  // A self-signed certificate for localhost that no one trusts.
  KeyPair stranger;
  // The file holding `ca`, which SSL_CERT_FILE points at.
  std::string ca_file;
};

// Made once per process; sets SSL_CERT_FILE to the test CA.
const TestPki& test_pki();

}  // namespace tw::test
