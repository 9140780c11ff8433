// The fake server's side of the fixture, kept out of the live tests: the
// throw-away CA it makes would replace the testbed's in SSL_CERT_FILE.
#include "mail/mail_fixture.hpp"

#include <fstream>

#include "net/test_pki.hpp"

namespace tw::test {

FakeServerOptions fake_tls() {
  static const TlsFiles files = [] {
    const auto& pki = test_pki();
    const auto dir = std::filesystem::path(pki.ca_file).parent_path();
    TlsFiles out{dir / "server.pem", dir / "server.key"};
    std::ofstream(out.cert_file) << pki.server.cert_pem;
    std::ofstream(out.key_file) << pki.server.key_pem;
    return out;
  }();
  return {.tls = files, .tls_from_start = true};
}

std::string login_script(std::string_view capabilities) {
  const std::string caps(capabilities);
  return "S: * OK ready\nC: c1 CAPABILITY\nS: * CAPABILITY " + caps + "\nS: c1 OK done\nC: c2 LOGIN \"" +
         FAKE_USER + "\" \"" + FAKE_PASSWORD + "\"\nS: c2 OK in\nC: c3 CAPABILITY\nS: * CAPABILITY " + caps +
         "\nS: c3 OK done\n";
}

std::string refused_login_script() {
  return "S: * OK ready\nC: c1 CAPABILITY\nS: * CAPABILITY IMAP4rev1\nS: c1 OK done\nC: c2 LOGIN \"" +
         std::string(FAKE_USER) + "\" \"" + std::string(FAKE_PASSWORD) +
         "\"\nS: c2 NO [AUTHENTICATIONFAILED] Authentication failed.";
}

}  // namespace tw::test
