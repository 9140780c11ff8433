#pragma once
// A relay between a client that speaks implicit TLS and a real IMAP server's
// plain port (the testbed's Dovecot), which cuts the connection where a test
// needs to see what a real server holds after a broken exchange, drops every
// connection at once as a server restart does, slows or stalls what the
// server sends, and hides capabilities the server still carries out.
//
// The relay ends TLS itself (with the testbed's certificate) and passes the
// client's lines on one by one. The first client line that matches the cut
// pattern ends that connection: either before the line reaches the server,
// or after the server has carried it out and answered, with the answer
// withheld from the client. Later connections are relayed unchanged. The
// relay can also refuse one command in the server's place.
//
// Toward the server the relay connects from the server's own address, so a
// loopback Dovecot allows the plain login as it does for its own host.

#include <chrono>
#include <cstddef>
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
  // Every connection's lines as they passed, with the time since the relay
  // started: the client's (C, a sign-in's credentials left out), the first
  // 100 bytes of each piece the server sent (S), accepts, cuts and closes.
  std::string transcript() const;
  // With `down`, every connection that comes once the armed cut has happened
  // is closed at once, before TLS, as if the server were out of reach; false
  // lets connections through again.
  void unreachable_after_cut(bool down);

  // Arms a refusal: the first client line matching `pattern` (as cut_at) is
  // not carried out; the server gets a NOOP under its tag instead, and the
  // client gets "<tag> NO <text>" in place of the server's tagged reply.
  void refuse_at(std::string pattern, std::string text);
  // Whether the armed refusal has happened.
  bool has_refused() const;

  // Closes every relayed connection now, without a word to either side.
  void kick();
  // Connections accepted so far.
  std::size_t connections() const;
  // From now on the server's bytes reach the client `bytes` at a time, one
  // piece every `every`: a slow, steady link.
  void pace(std::size_t bytes, std::chrono::milliseconds every);
  // After `bytes` more of the server's bytes have been passed on, nothing
  // more is (the connections stay open): a stalled server.
  void stall_after(std::size_t bytes);
  // Capability names (upper case, e.g. "MOVE") taken out of every CAPABILITY
  // list the server sends.
  void hide_capability(std::string name);
  // Status items (upper case, e.g. "UIDNEXT") taken out of every STATUS
  // answer the server sends, as a server that leaves them out would answer.
  void hide_status_item(std::string name);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tw::test
