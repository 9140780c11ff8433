// The account commands with the program's own engine against the testbed:
// credentials are proven on both servers before anything is stored, and a
// stored account is usable by the session pool at once.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "accounts/account_store.hpp"
#include "commands/fakes.hpp"
#include "files/scratch_dir.hpp"
#include "records/records.hpp"
#include "smtp/wire.hpp"
#include "store/data_dir.hpp"
#include "support/fake_server.hpp"
#include "support/record_printer.hpp"
#include "support/testbed.hpp"

namespace tw::testing {
namespace {

class AccountsLive : public ::testing::Test {
 protected:
  const test::Testbed& bed = test::Testbed::get();
  ScratchDir scratch;
  DataDirOverride data_dir{scratch.path() / "data"};
  Harness harness;

  AccountsLive() { harness.engine.reset(); }  // the program's engine

  std::string add_payload(const std::string& name, const std::string& email, const std::string& password,
                          std::uint16_t smtps_port) const {
    AccountInput input;
    input.name = name;
    input.email = email;
    input.password = password;
    input.server = {bed.host, bed.imaps_port, Security::tls, bed.host, smtps_port, Security::tls};
    std::string out = R"({"input":{"name":)";
    json::write_string(out, input.name);
    out += R"(,"email":)";
    json::write_string(out, input.email);
    out += R"(,"password":)";
    json::write_string(out, input.password);
    out += R"(,"server":)";
    json::write(out, input.server);
    out += "}}";
    return out;
  }

  std::size_t stored_passwords() { return static_cast<MemoryCredentialStore&>(*harness.credentials).size(); }
};

TEST_F(AccountsLive, AddVerifiesBothServersBeforeStoring) {
  const auto user = bed.add_user("cmdadd");

  // A wrong IMAP password: nothing is stored anywhere.
  const Reply refused = harness.call("accounts_add", add_payload("U", user.name, "wrong", bed.smtps_port));
  EXPECT_TRUE(refused.text.starts_with(R"({"ok":false,"error":"auth")")) << refused.text;
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "data" / "accounts.json"));
  EXPECT_EQ(stored_passwords(), 0u);

  // The right password, but an SMTP server that is not there.
  const Reply unreachable = harness.call("accounts_add", add_payload("U", user.name, user.password, 1));
  EXPECT_TRUE(unreachable.text.starts_with(R"({"ok":false,"error":"unreachable")")) << unreachable.text;
  EXPECT_EQ(stored_passwords(), 0u);

  // TLS chosen for the SMTP port that greets in plain text: the reply says so by its kind.
  const Reply mismatch = harness.call("accounts_add", add_payload("U", user.name, user.password, bed.smtp_port));
  EXPECT_TRUE(mismatch.text.starts_with(R"({"ok":false,"error":"tls","detail":"tls error: )")) << mismatch.text;
  EXPECT_TRUE(mismatch.text.ends_with(R"(,"kind":"smtpExpectsStarttls"})")) << mismatch.text;
  EXPECT_EQ(stored_passwords(), 0u);

  // Both servers accept: stored, and the pool logs in with it at once.
  const Reply added = harness.call("accounts_add", add_payload("User", user.name, user.password, bed.smtps_port));
  ASSERT_TRUE(added.text.starts_with(R"({"ok":true,"data":{"id":")")) << added.text;
  const auto accounts = load_accounts();
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(stored_passwords(), 1u);
  const Reply folders = harness.call("mail_folders", R"({"accountId":")" + accounts[0].id + R"("})");
  EXPECT_TRUE(folders.text.starts_with(R"({"ok":true,"data":[{"path":"INBOX")")) << folders.text;
  EXPECT_NE(folders.text.find(R"("specialUse":"drafts")"), std::string::npos) << folders.text;

  // The same address in other case: the same account, settings replaced.
  std::string upper = user.name;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Reply again = harness.call("accounts_add", add_payload("", " " + upper + " ", user.password, bed.smtps_port));
  EXPECT_TRUE(again.text.starts_with(R"({"ok":true,"data":{"id":")" + accounts[0].id)) << again.text;
  EXPECT_EQ(load_accounts().size(), 1u);

  // A new password is proven before it replaces the stored one.
  EXPECT_TRUE(harness.call("accounts_set_password", R"({"id":")" + accounts[0].id + R"(","password":"bad"})")
                  .text.starts_with(R"({"ok":false,"error":"auth")"));
  EXPECT_EQ(harness.credentials->read_secret(accounts[0].id).value(), user.password);

  // Removal drops the session, the list entry, the password and the cache.
  EXPECT_EQ(harness.call("accounts_remove", R"({"id":")" + accounts[0].id + R"("})"),
            resolved(R"({"ok":true,"data":true})"));
  EXPECT_TRUE(load_accounts().empty());
  EXPECT_EQ(stored_passwords(), 0u);
  EXPECT_EQ(harness.call("mail_folders", R"({"accountId":")" + accounts[0].id + R"("})"),
            resolved(R"({"ok":false,"error":"noAccount"})"));
}

TEST_F(AccountsLive, SignInProvesTheUserNameThatIsStoredAndUsedLater) {
  // Servers that tell letter case apart in user names: only the stored form,
  // trimmed and lower-cased, is let in.
  test::FakeServerOptions tls;
  tls.tls = test::TlsFiles{bed.server_cert, bed.server_key};
  tls.tls_from_start = true;
  const std::string login = "S: * OK ready\nC: c1 CAPABILITY\nS: * CAPABILITY IMAP4rev1\nS: c1 OK done\n"
                            "C: c2 LOGIN \"ann@tarnwick.test\" \"pw\"\n";
  test::FakeServer imap({// the sign-in's check
                         login + "S: c2 OK in\nC: c3 CAPABILITY\nS: * CAPABILITY IMAP4rev1\nS: c3 OK done\n"
                                 "C: c4 LOGOUT\nS: * BYE bye\nS: c4 OK done\nX",
                         // the watcher started for the new account; the refusal keeps it away for long
                         login + "S: c2 NO [AUTHENTICATIONFAILED] no\nX"},
                        tls);
  test::FakeServer smtp({"S: 220 fake ESMTP\nC: EHLO tarnwick-mail\nS: 250-fake\nS: 250 AUTH PLAIN\nC: AUTH PLAIN " +
                         base64_encode(std::string(1, '\0') + "ann@tarnwick.test" + '\0' + "pw") +
                         "\nS: 235 ok\nC: NOOP\nS: 250 ok\nC: QUIT\nS: 221 bye\nX"},
                        tls);
  std::string payload = R"({"input":{"name":"Ann","email":" Ann@Tarnwick.TEST ","password":"pw","server":)";
  json::write(payload, ServerSettings{imap.host(), imap.port(), Security::tls, smtp.host(), smtp.port(), Security::tls});
  payload += "}}";

  const Reply added = harness.call("accounts_add", payload);
  EXPECT_TRUE(added.text.starts_with(R"({"ok":true,"data":{"id":")")) << added.text;
  EXPECT_THAT(smtp.finish(), ::testing::IsEmpty());
  EXPECT_THAT(imap.finish(), ::testing::IsEmpty());
  const auto accounts = load_accounts();
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].email, "ann@tarnwick.test");
  harness.call("accounts_remove", R"({"id":")" + accounts[0].id + R"("})");
}

}  // namespace
}  // namespace tw::testing
