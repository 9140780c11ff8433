#pragma once
// The running loopback mail testbed (scripts/mailserver), as integration tests
// see it: addresses, ports, users, the test CA, and the SMTP server's copies.
//
// Test programs registered with `FIXTURES mailserver` run while the CTest
// fixture keeps one testbed up in ${CMAKE_BINARY_DIR}/testbed; by hand, start
// one with `scripts/mailserver start DIR` and point TARNWICK_TESTBED at DIR.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tw::test {

struct TestbedUser {
  std::string name;      // also the e-mail address, e.g. "alice@tarnwick.test"
  std::string password;  // user2's needs quoting and is not ASCII
  std::filesystem::path maildir;
};

// A message the SMTP server accepted, with the envelope it came with.
struct ReceivedMessage {
  std::string id;  // "000001", in order of acceptance
  std::string mail_from;
  std::vector<std::string> rcpt_to;
  std::string auth;  // the login that sent it
  bool tls = false;
  std::string listener;  // "smtp", "smtps", "smtp-control" or "smtps-control"
  std::string data;      // exactly the bytes after DATA, CR LF line ends
};

struct Testbed {
  std::filesystem::path dir;
  std::filesystem::path script;  // scripts/mailserver

  std::string host;             // 127.0.0.1: full capabilities, plain login allowed
  std::string strict_host;      // 127.0.0.2: no login before STARTTLS
  std::string reduced_host;     // 127.0.0.3: no LITERAL+, MOVE, IDLE, UIDPLUS, SASL-IR
  std::string wrong_name_host;  // 127.0.0.4: the certificate does not name it
  std::uint16_t imap_port = 0;  // plain, STARTTLS
  std::uint16_t imaps_port = 0;
  std::uint16_t smtp_port = 0;  // STARTTLS; AUTH only after it
  std::uint16_t smtps_port = 0;
  std::uint16_t smtp_control_port = 0;  // as smtp_port, obeying the control file
  std::uint16_t smtps_control_port = 0;
  std::filesystem::path smtp_control_file;
  std::filesystem::path smtp_received_dir;
  std::uint64_t smtp_size_limit = 0;
  std::string domain;
  std::string non_ascii_folder;  // UTF-8
  TestbedUser user1;
  TestbedUser user2;
  std::filesystem::path ca_file;
  std::filesystem::path other_ca_file;  // a CA that signed nothing the servers use
  std::filesystem::path server_cert;
  std::filesystem::path server_key;

  // The fixture's testbed ($TARNWICK_TESTBED, which the fixture sets, else
  // the one at the top of the build tree that holds the test program), read
  // once. Points SSL_CERT_FILE at the test CA unless it is set already.
  // Throws std::runtime_error when no testbed runs there.
  static const Testbed& get();
  static Testbed load(const std::filesystem::path& dir);

  // A new user with an empty mailbox, for tests that change mailbox state
  // and must not meet other test programs running at the same time.
  TestbedUser add_user(std::string_view prefix) const;
  // Writes `count` generated messages into a folder (by its UTF-8 name).
  void fill(const TestbedUser& user, std::string_view folder, int count, int seed = 1) const;
  // Sends a message from the user to the user through the SMTP server, which
  // puts it into the user's INBOX maildir as any delivery does. Throws
  // std::runtime_error when a step is refused.
  void deliver(const TestbedUser& user, std::string_view subject) const;
  // Every message the SMTP server accepted so far.
  std::vector<ReceivedMessage> received() const;
  // The files in the user's INBOX maildir (new and cur).
  std::vector<std::string> inbox_messages(const TestbedUser& user) const;
  // Replaces the control file's rules (see scripts/testbed/README.md).
  void set_smtp_control(std::string_view rules) const;
};

}  // namespace tw::test
