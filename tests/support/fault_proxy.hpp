#pragma once
// A relay between a client that speaks implicit TLS and a real IMAP server's
// plain port (the testbed's Dovecot), which cuts the connection where a test
// needs to see what a real server holds after a broken exchange.
//
// The relay ends TLS itself (with the testbed's certificate) and passes the
// client's lines on one by one. The first client line that matches the cut
// pattern ends that connection: either before the line reaches the server,
// or after the server has carried it out and answered, with the answer
// withheld from the client. Later connections are relayed unchanged.
//
// Toward the server the relay connects from the server's own address, so a
// loopback Dovecot allows the plain login as it does for its own host.

#include <cstdint>
#include <memory>
#include <string>

#include "support/fake_server.hpp"

namespace tw::test {

class FaultProxy {
 public:
  FaultProxy(std::string server_host, std::uint16_t server_port, TlsFiles tls);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  const std::string& host() const;
  std::uint16_t port() const;

  // Arms the cut: `pattern` is an ECMAScript regex matched against a whole
  // client line (without CR LF). With `after_reply` the line is passed on and
  // the connection is cut when the server's tagged reply to it arrives.
  void cut_at(std::string pattern, bool after_reply);
  // Whether the armed cut has happened.
  bool has_cut() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tw::test
