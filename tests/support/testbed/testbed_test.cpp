// The loopback testbed itself, checked with a bare client: TLS verification
// through the test CA, both users, the folders, the two capability profiles,
// STARTTLS enforcement, generated mail, SMTP submission, delivery, the kept
// copies and the forced replies. Also the fake server's TLS, which uses the
// testbed's certificate.

#include "support/testbed.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>
#include <random>
#include <set>
#include <sstream>

#include "support/fake_server.hpp"
#include "support/line_client.hpp"

namespace tw::test {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::IsSupersetOf;
using ::testing::Not;
using ::testing::StartsWith;

const Testbed& tb() { return Testbed::get(); }

// Puts a backslash before every double quote and backslash, as an IMAP quoted string needs: a"b
// becomes "a\"b". Other bytes pass unchanged, so the text must not hold a line break, which a
// quoted string cannot carry.
std::string imap_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The generator is seeded once per process, and each call draws 64 fresh bits. Tokens therefore
// differ between tests, and also between test programs that share one testbed, where
// received_with() searches the messages of all of them.
std::string unique_token(std::string_view prefix) {
  static std::mt19937_64 random{std::random_device{}()};
  std::ostringstream out;
  out << prefix << "-" << std::hex << random();
  return out.str();
}

// Cuts off as many characters as the prefix has without comparing them, so the caller must pass a
// line that begins with it. A line shorter than the prefix makes substr throw std::out_of_range.
// The set drops duplicates and order.
std::set<std::string> words_after(const std::string& line, std::string_view prefix) {
  std::set<std::string> words;
  std::istringstream in(line.substr(prefix.size()));
  for (std::string w; in >> w;) words.insert(w);
  return words;
}

// IMAPS on `host` with verification through the test CA, logged in as `user`.
void imaps_login(LineClient& c, const std::string& host, const TestbedUser& user) {
  c.connect(host, tb().imaps_port);
  c.start_tls(host);
  // The greeting comes unasked and has to be read before the first command, or it would be taken
  // for part of that command's reply. A failed ASSERT leaves only this helper; the calling test
  // goes on.
  ASSERT_THAT(c.read_line(), StartsWith("* OK [CAPABILITY "));
  ASSERT_TRUE(imap_ok(c.imap("LOGIN " + imap_quoted(user.name) + " " + imap_quoted(user.password))));
}

std::set<std::string> capabilities(LineClient& c) {
  auto lines = c.imap("CAPABILITY");
  EXPECT_TRUE(imap_ok(lines));
  // Relies on the untagged CAPABILITY line being the first one of the reply.
  return words_after(lines.front(), "* CAPABILITY ");
}

TEST(Testbed, ImapsVerifiedThroughTheTestCaLogsInSelectsAndLists) {
  TestbedUser user = tb().add_user("listing");
  LineClient c;  // trusts SSL_CERT_FILE, which the fixture points at the test CA
  imaps_login(c, tb().host, user);
  auto select = c.imap("SELECT INBOX");
  EXPECT_TRUE(imap_ok(select));
  EXPECT_THAT(select, Contains(StartsWith("* OK [UIDVALIDITY ")));
  // The folder name is in IMAP's modified UTF-7: "&" opens and "-" closes a run of base64 over
  // UTF-16, so "&APw-" is U+00FC, the ü of "Entwürfe alt". The superset match lets the server list
  // further folders.
  EXPECT_THAT(c.imap("LIST \"\" \"*\""), IsSupersetOf({
                                              "* LIST (\\HasNoChildren \\Drafts) \"/\" Drafts",
                                              "* LIST (\\HasNoChildren \\Sent) \"/\" Sent",
                                              "* LIST (\\HasNoChildren \\Archive) \"/\" Archive",
                                              "* LIST (\\HasNoChildren \\Junk) \"/\" Junk",
                                              "* LIST (\\HasNoChildren \\Trash) \"/\" Trash",
                                              "* LIST (\\HasNoChildren) \"/\" \"Entw&APw-rfe alt\"",
                                              "* LIST (\\HasNoChildren) \"/\" INBOX",
                                          }));
  EXPECT_EQ(tb().non_ascii_folder, "Entwürfe alt");
}

TEST(Testbed, BothUsersLogInWithEveryMethod) {
  // user2's password holds a blank, a double quote, a backslash and a non-ASCII letter.
  EXPECT_THAT(tb().user2.password, HasSubstr("grün\"\\"));
  // Each user goes through three new connections: SASL PLAIN, LOGIN with a literal, and a refused
  // LOGIN. A connection that has logged in cannot log in again, so they can't share one.
  for (const TestbedUser* user : {&tb().user1, &tb().user2}) {
    SCOPED_TRACE(user->name);
    {
      LineClient c;
      c.connect(tb().host, tb().imaps_port);
      c.start_tls(tb().host);
      c.read_line();
      // SASL PLAIN is an empty authorisation identity, NUL, the name, NUL, the password. The NULs
      // are built as one-character strings because a "\0" literal would be read as an empty C
      // string. Base64 makes any quoting needless.
      std::string initial = base64(std::string(1, '\0') + user->name + std::string(1, '\0') + user->password);
      EXPECT_TRUE(imap_ok(c.imap("AUTHENTICATE PLAIN " + initial)));
    }
    {
      // Without LITERAL+ the password goes as a synchronising literal.
      LineClient c;
      c.connect(tb().reduced_host, tb().imaps_port);
      c.start_tls(tb().reduced_host);
      c.read_line();
      // The literal's length counts bytes, not characters: the ü in user2's password adds two. The
      // command is written by hand with its tag, since the client has to stop here and wait for
      // the server's "+" before it sends the password.
      c.write_line("t1 LOGIN " + imap_quoted(user->name) + " {" + std::to_string(user->password.size()) + "}");
      EXPECT_THAT(c.read_line(), StartsWith("+ "));
      // The password goes out raw, without quotes or escapes. The line end after it is not part of
      // the announced length; it finishes the LOGIN command.
      c.write_line(user->password);
      EXPECT_THAT(c.read_line(), StartsWith("t1 OK "));
    }
    {
      LineClient c;
      c.connect(tb().host, tb().imaps_port);
      c.start_tls(tb().host);
      c.read_line();
      auto refused = c.imap("LOGIN " + imap_quoted(user->name) + " \"wrong\"");
      EXPECT_THAT(refused.back(), StartsWith("t1 NO [AUTHENTICATIONFAILED] "));
    }
  }
}

TEST(Testbed, CapabilityProfilesDifferOnlyInWhatIsAnnounced) {
  const std::string removed[] = {"LITERAL+", "MOVE", "IDLE", "UIDPLUS", "SASL-IR"};
  const std::pair<std::string, bool> profiles[] = {{tb().host, true}, {tb().reduced_host, false}};
  for (const auto& [host, full] : profiles) {
    SCOPED_TRACE(host);
    LineClient c;
    imaps_login(c, host, tb().user1);
    auto caps = capabilities(c);
    EXPECT_TRUE(caps.count("IMAP4rev1"));
    EXPECT_TRUE(caps.count("SPECIAL-USE"));
    // In a set a name occurs once or not at all, so the count is exactly 1 on the full profile and
    // 0 on the reduced one.
    for (const auto& name : removed) EXPECT_EQ(caps.count(name), full ? 1u : 0u) << name;
  }

  // The reduced profile still executes what it no longer announces.
  TestbedUser user = tb().add_user("reduced");
  tb().fill(user, "INBOX", 2);
  LineClient c;
  imaps_login(c, tb().reduced_host, user);
  ASSERT_TRUE(imap_ok(c.imap("SELECT INBOX")));
  // The user is new, so the mailbox numbers its messages from UID 1 and Archive starts empty.
  // Moving one of the two messages must leave Archive with exactly one.
  EXPECT_TRUE(imap_ok(c.imap("UID MOVE 1 Archive")));
  EXPECT_THAT(c.imap("STATUS Archive (MESSAGES)"), Contains("* STATUS Archive (MESSAGES 1)"));
}

TEST(Testbed, StartTlsIsRequiredOnTheStrictAddressOnly) {
  // The flag says whether a login without TLS is expected to work: yes on the normal address, no
  // on the strict one.
  const std::pair<std::string, bool> hosts[] = {{tb().host, true}, {tb().strict_host, false}};
  for (const auto& [host, plain_login] : hosts) {
    SCOPED_TRACE(host);
    {
      LineClient c;
      c.connect(host, tb().imap_port);
      std::string greeting = c.read_line();
      EXPECT_THAT(greeting, HasSubstr(" STARTTLS"));
      // LOGINDISABLED must be absent exactly where plain login works, so both sides of the
      // comparison are true for host and false for strict_host.
      EXPECT_EQ(greeting.find("LOGINDISABLED") == std::string::npos, plain_login);
      auto login = c.imap("LOGIN " + imap_quoted(tb().user1.name) + " " + imap_quoted(tb().user1.password));
      if (plain_login)
        EXPECT_TRUE(imap_ok(login));
      else
        EXPECT_THAT(login.back(), StartsWith("t1 NO [PRIVACYREQUIRED] "));
    }
    // A second connection is needed, because on the normal address the first one is logged in by
    // now and STARTTLS is valid only before login.
    LineClient c;
    c.connect(host, tb().imap_port);
    c.read_line();
    ASSERT_TRUE(imap_ok(c.imap("STARTTLS")));
    // The handshake may start only after the tagged OK. The server sends no second greeting after
    // it, so the next thing read is the reply to CAPABILITY, which must be asked anew because the
    // list from before TLS no longer holds.
    c.start_tls(host);
    EXPECT_THAT(capabilities(c), Not(Contains("LOGINDISABLED")));
    EXPECT_TRUE(imap_ok(c.imap("LOGIN " + imap_quoted(tb().user1.name) + " " + imap_quoted(tb().user1.password))));
  }
}

TEST(Testbed, CertificateCheckFailsForAnotherNameOrAnotherCa) {
  struct Case {
    std::string host;
    std::filesystem::path ca;
  };
  // Each row breaks one condition and keeps the other: the right CA with a host the certificate
  // does not name, then the right host with a CA that did not sign it. So neither the name check
  // nor the chain check can stand in for the other.
  const Case cases[] = {{tb().wrong_name_host, tb().ca_file}, {tb().host, tb().other_ca_file}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + " " + c.ca.string());
    for (std::uint16_t port : {tb().imaps_port, tb().smtps_port}) {
      LineClient client(LineClientOptions{.ca_file = c.ca});
      // Stays outside EXPECT_THROW, so that a server that can't be reached is not mistaken for a
      // refused certificate. Both ports use TLS from the start, so the handshake comes before any
      // greeting.
      client.connect(c.host, port);
      EXPECT_THROW(client.start_tls(c.host), boost::system::system_error);
    }
  }
}

TEST(Testbed, FillWritesGeneratedMessagesThatDovecotServes) {
  TestbedUser user = tb().add_user("filled");
  tb().fill(user, "INBOX", 120);
  // Takes the folder by its UTF-8 name, while the STATUS command below needs the encoded one. The
  // seed differs from the default used for INBOX.
  tb().fill(user, tb().non_ascii_folder, 5, 2);
  LineClient c;
  imaps_login(c, tb().host, user);
  EXPECT_THAT(c.imap("SELECT INBOX"), Contains("* 120 EXISTS"));
  EXPECT_THAT(c.imap("STATUS \"Entw&APw-rfe alt\" (MESSAGES)"),
              Contains("* STATUS \"Entw&APw-rfe alt\" (MESSAGES 5)"));
  auto fetch = c.imap("UID FETCH 1:* (UID FLAGS BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])");
  EXPECT_TRUE(imap_ok(fetch));
  // BODY.PEEK does not set \Seen, so a message that shows the flag here got it from fill() and not
  // from this FETCH.
  EXPECT_THAT(fetch, Contains(HasSubstr("FLAGS (\\Seen")));
  // The generated messages are numbered from 0, so number 119 is the last of the 120.
  EXPECT_THAT(fetch, Contains(StartsWith("Message-ID: <gen.119.")));
}

// ---------------------------------------------------------------- SMTP

// Connected, TLS on (implicit or by STARTTLS), EHLO sent; returns the EHLO reply.
SmtpReply smtp_open(LineClient& c, std::uint16_t port, bool implicit_tls) {
  c.connect(tb().host, port);
  // With implicit TLS the handshake comes before the 220 greeting. Otherwise greeting, EHLO and
  // STARTTLS go in plain text first, and the handshake follows the second 220.
  if (implicit_tls) c.start_tls(tb().host);
  EXPECT_EQ(c.smtp_reply().code, 220);
  SmtpReply ehlo = c.smtp("EHLO tarnwick-mail");
  if (!implicit_tls) {
    EXPECT_EQ(c.smtp("STARTTLS").code, 220);
    c.start_tls(tb().host);
    // What the server said before TLS no longer counts, so EHLO is sent again. Callers get this
    // second reply, the one that can offer AUTH.
    ehlo = c.smtp("EHLO tarnwick-mail");
  }
  return ehlo;
}

// Needs a connection prepared by smtp_open(). Anything other than "PLAIN" runs the LOGIN dialogue,
// in which the server asks for the name and the password with a 334 each, all in base64.
void smtp_auth(LineClient& c, const std::string& mechanism, const TestbedUser& user) {
  if (mechanism == "PLAIN") {
    std::string initial = base64(std::string(1, '\0') + user.name + std::string(1, '\0') + user.password);
    EXPECT_EQ(c.smtp("AUTH PLAIN " + initial).code, 235);
  } else {
    SmtpReply name = c.smtp("AUTH LOGIN");
    EXPECT_EQ(name.code, 334);
    EXPECT_EQ(name.text, base64("Username:"));
    EXPECT_EQ(c.smtp(base64(user.name)).code, 334);
    EXPECT_EQ(c.smtp(base64(user.password)).code, 235);
  }
}

// The token in the subject is what received_with() looks for. The last line begins with a dot, so
// each message sent also exercises dot-stuffing. The text ends in CR LF, which smtp_data() needs
// before its final dot.
std::string message_with(const std::string& token) {
  return "From: a@example.org\r\nSubject: " + token + "\r\n\r\nfirst line\r\n. a line that starts with a dot\r\n";
}

// DATA with dot-stuffing; returns the reply after the final dot.
SmtpReply smtp_data(LineClient& c, const std::string& message) {
  EXPECT_EQ(c.smtp("DATA").code, 354);
  std::string stuffed;
  std::istringstream lines(message);
  // getline removes only the LF and leaves the CR in the line, so adding "\n" restores CR LF. A
  // line that starts with a dot gets a second one, ". a line" becoming ".. a line", or the server
  // could take a lone dot for the end of the message.
  for (std::string line; std::getline(lines, line);) stuffed += (line.rfind(".", 0) == 0 ? "." : "") + line + "\n";
  c.write(stuffed + ".\r\n");
  return c.smtp_reply();
}

// Reads everything accepted so far on each call and returns a copy of the first match, or nullopt.
// The token has to be unique, since the testbed keeps messages from other tests too.
std::optional<ReceivedMessage> received_with(const std::string& token) {
  for (auto& m : tb().received())
    if (m.data.find(token) != std::string::npos) return m;
  return std::nullopt;
}

TEST(Testbed, SubmissionDeliversToTheRecipientAndKeepsACopy) {
  TestbedUser recipient = tb().add_user("recipient");
  struct Case {
    std::uint16_t port;
    bool implicit_tls;
    std::string mechanism;
    const TestbedUser* sender;
    std::string listener;
  };
  // Four rows cover both listeners with both mechanisms, and each user appears once on each
  // listener and once with each mechanism.
  const Case cases[] = {
      {tb().smtp_port, false, "PLAIN", &tb().user1, "smtp"},
      {tb().smtp_port, false, "LOGIN", &tb().user2, "smtp"},
      {tb().smtps_port, true, "PLAIN", &tb().user2, "smtps"},
      {tb().smtps_port, true, "LOGIN", &tb().user1, "smtps"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.listener + " " + k.mechanism);
    LineClient c;
    EXPECT_THAT(smtp_open(c, k.port, k.implicit_tls).lines, Contains(StartsWith("250-AUTH ")));
    smtp_auth(c, k.mechanism, *k.sender);
    std::string token = unique_token("submission");
    EXPECT_EQ(c.smtp("MAIL FROM:<" + k.sender->name + ">").code, 250);
    EXPECT_EQ(c.smtp("RCPT TO:<" + recipient.name + ">").code, 250);
    // The second recipient lies outside the testbed's users. It must be accepted and show up in
    // the copy's envelope, after the first one.
    EXPECT_EQ(c.smtp("RCPT TO:<someone@example.org>").code, 250);
    EXPECT_EQ(smtp_data(c, message_with(token)).code, 250);
    EXPECT_EQ(c.smtp("QUIT").code, 221);

    auto copy = received_with(token);
    ASSERT_TRUE(copy);
    // Equal only if the server took the added dot off again: an extra dot at the start of the last
    // line would fail here.
    EXPECT_EQ(copy->data, message_with(token));
    EXPECT_EQ(copy->mail_from, k.sender->name);
    EXPECT_THAT(copy->rcpt_to, ElementsAre(recipient.name, "someone@example.org"));
    EXPECT_EQ(copy->auth, k.sender->name);
    EXPECT_TRUE(copy->tls);
    EXPECT_EQ(copy->listener, k.listener);
    EXPECT_THAT(tb().inbox_messages(recipient), Contains(message_with(token)));
  }

  // Dovecot serves what was delivered.
  LineClient c;
  imaps_login(c, tb().host, recipient);
  // One message for each of the four rows above; the recipient is new, so nothing else is in the
  // INBOX.
  EXPECT_THAT(c.imap("SELECT INBOX"), Contains("* 4 EXISTS"));
}

TEST(Testbed, StartTlsListenerAuthenticatesOnlyAfterTlsAndChecksPasswords) {
  LineClient c;
  c.connect(tb().host, tb().smtp_port);
  EXPECT_EQ(c.smtp_reply().code, 220);
  SmtpReply ehlo = c.smtp("EHLO tarnwick-mail");
  EXPECT_THAT(ehlo.lines, Contains("250-STARTTLS"));
  EXPECT_THAT(ehlo.lines, Not(Contains(StartsWith("250-AUTH"))));
  // Sent before STARTTLS with made-up credentials. The expected code is 538, which asks for
  // encryption, and not the 535 that a wrong password gets below.
  EXPECT_EQ(c.smtp("AUTH PLAIN " + base64(std::string(1, '\0') + "x" + std::string(1, '\0') + "y")).code, 538);

  LineClient tls;
  smtp_open(tls, tb().smtp_port, false);
  // With TLS but without a login, the sender is refused with 530.
  EXPECT_EQ(tls.smtp("MAIL FROM:<" + tb().user1.name + ">").code, 530);
  std::string wrong = base64(std::string(1, '\0') + tb().user1.name + std::string(1, '\0') + "wrong");
  EXPECT_EQ(tls.smtp("AUTH PLAIN " + wrong).code, 535);
}

TEST(Testbed, MagicAddressesForceRepliesAtEachStage) {
  struct Case {
    std::string from;
    std::string to;
    // The reply code expected at each stage; 0 means the stage is not reached and its command is
    // not sent. In the first row MAIL gets 451, so neither RCPT nor DATA follows.
    int mail, rcpt, data;
  };
  const Case cases[] = {
      {"reject-451@example.org", "x@example.org", 451, 0, 0},
      {"ok@example.org", "reject-550@example.org", 250, 550, 0},
      {"ok@example.org", "reject-452@example.org", 250, 452, 0},
      {"ok@example.org", "reject-data-554@example.org", 250, 250, 554},
      {"ok@example.org", "reject-data-552@example.org", 250, 250, 552},
      {"reject-data-451@example.org", "x@example.org", 250, 250, 451},
  };
  LineClient c;
  smtp_open(c, tb().smtps_port, true);
  smtp_auth(c, "PLAIN", tb().user1);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.from + " -> " + k.to);
    std::string token = unique_token("magic");
    SmtpReply mail = c.smtp("MAIL FROM:<" + k.from + ">");
    EXPECT_EQ(mail.code, k.mail);
    if (k.rcpt != 0) {
      SmtpReply rcpt = c.smtp("RCPT TO:<" + k.to + ">");
      EXPECT_EQ(rcpt.code, k.rcpt);
      if (k.rcpt == 550) {
        EXPECT_EQ(rcpt.text, "5.1.1 Mailbox unavailable (forced)");
      }
    }
    if (k.data != 0) {
      EXPECT_EQ(smtp_data(c, message_with(token)).code, k.data);
    }
    // A message whose DATA was refused must leave no copy behind.
    EXPECT_FALSE(received_with(token));
    // Clears the envelope, so that the next row starts with a new MAIL on the same connection and
    // keeps the login.
    EXPECT_EQ(c.smtp("RSET").code, 250);
  }
}

TEST(Testbed, ControlFileForcesRepliesOnTheControlListenersOnly) {
  // The control file belongs to the whole testbed, so a rule left in it would reach later users of
  // the control listeners. The destructor empties it also when an exception ends the test early.
  struct Cleanup {
    ~Cleanup() { tb().set_smtp_control(""); }
  } cleanup;

  tb().set_smtp_control("# refuse every connection\nCONNECT 554 5.3.2 No service here\n");
  {
    LineClient c;
    c.connect(tb().host, tb().smtp_control_port);
    SmtpReply greeting = c.smtp_reply();
    EXPECT_EQ(greeting.code, 554);
    EXPECT_EQ(greeting.text, "5.3.2 No service here");
    EXPECT_TRUE(c.closed_by_server());
    // The normal listener is tried while the rule is in force, to show that the rule stops at the
    // control listeners.
    LineClient normal;
    normal.connect(tb().host, tb().smtp_port);
    EXPECT_EQ(normal.smtp_reply().code, 220);
  }

  // Each call replaces all rules, so the CONNECT refusal is gone and the listener greets again.
  tb().set_smtp_control("HIDE STARTTLS\n");
  {
    LineClient c;
    c.connect(tb().host, tb().smtp_control_port);
    c.smtp_reply();
    SmtpReply ehlo = c.smtp("EHLO tarnwick-mail");
    EXPECT_EQ(ehlo.code, 250);
    EXPECT_THAT(ehlo.lines, Not(Contains(HasSubstr("STARTTLS"))));
    // The last line of a multi-line reply has a blank after the code instead of a hyphen. Hiding a
    // line must leave that intact.
    EXPECT_THAT(ehlo.lines.back(), StartsWith("250 "));
  }

  // AUTH gives a code alone and gets the server's standard text for it, while NOOP brings its own
  // text.
  tb().set_smtp_control("AUTH 454\nNOOP 252 2.0.0 Not quite\n");
  {
    LineClient c;
    smtp_open(c, tb().smtps_control_port, true);
    // Written out because smtp_auth() expects success, and this login has to fail.
    SmtpReply auth = c.smtp("AUTH PLAIN " + base64(std::string(1, '\0') + tb().user1.name + std::string(1, '\0') +
                                                   tb().user1.password));
    EXPECT_EQ(auth.code, 454);
    EXPECT_EQ(auth.text, "4.7.0 Temporary authentication failure (forced)");
    EXPECT_EQ(c.smtp("NOOP").code, 252);
    LineClient normal;
    smtp_open(normal, tb().smtps_port, true);
    EXPECT_EQ(normal.smtp("NOOP").code, 250);
  }

  tb().set_smtp_control("DATA 552 5.3.4 Message too big for this test\n");
  {
    LineClient c;
    smtp_open(c, tb().smtp_control_port, false);
    smtp_auth(c, "PLAIN", tb().user1);
    std::string token = unique_token("control");
    EXPECT_EQ(c.smtp("MAIL FROM:<" + tb().user1.name + ">").code, 250);
    EXPECT_EQ(c.smtp("RCPT TO:<x@example.org>").code, 250);
    // The rule acts on the reply after the final dot. DATA itself still gets its 354, which
    // smtp_data() checks.
    SmtpReply data = smtp_data(c, message_with(token));
    EXPECT_EQ(data.code, 552);
    EXPECT_EQ(data.text, "5.3.4 Message too big for this test");
    EXPECT_FALSE(received_with(token));
  }
}

// ---------------------------------------------------------------- fake server with TLS

FakeServerOptions fake_tls(bool from_start) {
  return FakeServerOptions{.tls = TlsFiles{tb().server_cert, tb().server_key}, .tls_from_start = from_start};
}

TEST(Testbed, FakeServerSpeaksImplicitTlsWithTheTestCertificate) {
  // S lines are sent by the server, C lines are what it expects from the client, and X closes the
  // connection. finish() returns the departures from the script, so an empty list means that all
  // went as written.
  FakeServer server({"S: * OK hi\nC: t1 NOOP\nS: t1 OK done\nX"}, fake_tls(true));
  LineClient c;
  c.connect(server.host(), server.port());
  c.start_tls(server.host());
  EXPECT_EQ(c.read_line(), "* OK hi");
  EXPECT_EQ(c.imap("NOOP").back(), "t1 OK done");
  EXPECT_TRUE(c.closed_by_server());
  EXPECT_THAT(server.finish(), IsEmpty());
}

TEST(Testbed, FakeServerBeginsTlsWhereTheScriptSays) {
  // One script per connection, in order. T marks where the handshake begins, so the lines before
  // it travel in plain text and those after it encrypted.
  FakeServer server({"S: * OK hi\nC: t1 STARTTLS\nS: t1 OK go\nT\nC: t2 NOOP\nS: t2 OK done\nX",
                     "S: * OK hi\nC: t1 STARTTLS\nS: t1 OK go\nT"},
                    fake_tls(false));
  {
    LineClient c;
    c.connect(server.host(), server.port());
    c.read_line();
    EXPECT_TRUE(imap_ok(c.imap("STARTTLS")));
    c.start_tls(server.host());
    EXPECT_TRUE(imap_ok(c.imap("NOOP")));
    EXPECT_TRUE(c.closed_by_server());
  }
  // A client that pipelines plain text after STARTTLS is caught.
  LineClient c;
  c.connect(server.host(), server.port());
  c.read_line();
  // Both commands go out in one write, so the NOOP is already there when the script reaches its T
  // step. This client never starts the handshake.
  c.write("t1 STARTTLS\r\nt2 NOOP\r\n");
  EXPECT_EQ(c.read_line(), "t1 OK go");
  // The second connection runs scenario 2, and T is the fourth line of its script. The first
  // scenario must add no complaint of its own.
  EXPECT_THAT(server.finish(),
              ElementsAre("scenario 2, line 4 (T): client sent data before the TLS handshake: \"t2 NOOP\\r\\n\""));
}

}  // namespace
}  // namespace tw::test
