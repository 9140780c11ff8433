// The sample messages stored in the testbed's Dovecot and read back as the
// mail engine reads them: list fetches become summaries (hasAttachments from
// Dovecot's own BODYSTRUCTURE, the date from INTERNALDATE when the header
// has none), whole fetches become details.

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "imap/connect.hpp"
#include "imap/fetch.hpp"
#include "imap/imap_fixture.hpp"
#include "imap/mailbox.hpp"
#include "mime/detail.hpp"
#include "mime/mime_fixtures.hpp"
#include "mime/summary.hpp"
#include "support/testbed.hpp"

namespace tw::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view LIST_ITEMS =
    "(UID FLAGS INTERNALDATE RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (DATE FROM TO CC SUBJECT "
    "MESSAGE-ID IN-REPLY-TO REFERENCES)])";

struct Sample {
  const char* file;
  const char* subject;
  bool has_attachments;
};

const Sample SAMPLES[] = {
    {"alternative.eml", "Alternative", false},
    {"related_cid.eml", "Related", true},
    {"mixed.eml", "Mixed", true},
    {"html_only.eml", "HTML only", false},
    {"text_only.eml", "Text only", false},
    {"attached_message.eml", "Fwd", false},
    {"delivery_report.eml", "Undelivered Mail Returned to Sender", false},
    {"no_content_type.eml", "No type", false},
    {"unknown_charset.eml", "Charset", false},
    {"broken_base64.eml", "Broken", true},
    {"raw_8bit_headers.eml", "Grüße aus Köln", false},
    {"repeated_to_groups.eml", "Groups", false},
    {"stray_header_line.eml", "After a stray line", false},
    {"mbox_from_line.eml", "From an mbox file", false},
    {"blank_first_line.eml", "After a line of blanks", false},
    // The PDF is named only in RFC 2231 sections, which the server joins.
    {"attachment_names.eml", "Attachment names", true},
};

class MimeLive : public ImapTest {
 protected:
  const Testbed& bed = Testbed::get();

  // Stores each sample as a maildir file received on 5 March 2024 (a day of
  // one digit, which INTERNALDATE pads with a space).
  void store_samples(const TestbedUser& user) {
    const passwd* nobody = getpwnam("nobody");
    const group* nogroup = getgrnam("nogroup");
    ASSERT_NE(nobody, nullptr);
    ASSERT_NE(nogroup, nullptr);
    const auto received =
        std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1709647629)));
    int n = 0;
    for (const auto& sample : SAMPLES) {
      const fs::path path = user.maildir / "new" / ("170964762" + std::to_string(n++) + ".sample.tarnwick");
      std::ofstream(path, std::ios::binary) << read_message_file(sample.file);
      fs::last_write_time(path, received);
      ASSERT_EQ(chown(path.c_str(), nobody->pw_uid, nogroup->gr_gid), 0);
    }
  }

  ImapSession connect(const TestbedUser& user) {
    ImapLogin login{bed.host, bed.imaps_port, Security::tls, user.name, user.password};
    auto session = run(connect_with_timeout(std::move(login)));
    if (!session) throw std::runtime_error("login failed: " + format_command_error(session.error()));
    return std::move(session).value();
  }

  std::vector<FetchRecord> fetch(ImapSession& session, std::string_view items) {
    auto records = run(uid_fetch(session, "1:*", items, true));
    if (!records) throw std::runtime_error("fetch failed: " + format_command_error(records.error()));
    return std::move(records).value();
  }
};

TEST_F(MimeLive, SummariesAndDetailsOfStoredSamples) {
  const TestbedUser user = bed.add_user("mime");
  store_samples(user);
  ImapSession session = connect(user);
  ASSERT_TRUE(run(select_folder(session, "INBOX")).ok());

  std::map<std::string, MessageSummary> by_subject;
  for (const auto& record : fetch(session, LIST_ITEMS)) {
    ASSERT_TRUE(record.bodyStructure.has_value());
    auto summary = build_message_summary("acc", "INBOX", record);
    by_subject[summary.subject.str()] = std::move(summary);
  }
  ASSERT_EQ(by_subject.size(), std::size(SAMPLES));
  for (const auto& sample : SAMPLES) {
    SCOPED_TRACE(sample.file);
    ASSERT_TRUE(by_subject.contains(sample.subject));
    EXPECT_EQ(by_subject[sample.subject].hasAttachments, sample.has_attachments);
  }
  EXPECT_EQ(by_subject["Alternative"].date, "2024-03-05T13:07:09.000Z");
  // No Date header: the INTERNALDATE " 5-Mar-2024 ..." counts.
  EXPECT_EQ(by_subject["No type"].date, "2024-03-05T14:07:09.000Z");
  // The sample carries To twice: a group of three and one more address.
  EXPECT_EQ(by_subject["Groups"].to.size(), 4u);

  // The server skips the line that is no field; the fields after it count.
  const MessageSummary& stray = by_subject["After a stray line"];
  EXPECT_EQ(stray.date, "2024-03-05T09:00:00.000Z");
  EXPECT_EQ(stray.to, (CompactList<Address>{{std::nullopt, "bob@example.org"}, {std::nullopt, "carl@example.org"}}));

  std::size_t checked = 0;
  for (const auto& record : fetch(session, "(UID FLAGS INTERNALDATE BODY.PEEK[])")) {
    ASSERT_TRUE(record.body.has_value());
    auto parsed = parse_message(record.body->view());
    ASSERT_TRUE(parsed.ok());
    const auto detail =
        build_message_detail({"acc", "INBOX", record.uid}, *parsed, record.flags, record.internalDate);
    // The reader shows what the list showed, read from the server's answer
    // for the header fields.
    ASSERT_TRUE(by_subject.contains(detail.subject)) << detail.subject;
    const MessageSummary& listed = by_subject[detail.subject];
    EXPECT_EQ(detail.date, listed.date) << detail.subject;
    EXPECT_EQ(detail.from, listed.from) << detail.subject;
    EXPECT_EQ(detail.to, std::vector<Address>(listed.to.begin(), listed.to.end())) << detail.subject;
    EXPECT_EQ(detail.cc, std::vector<Address>(listed.cc.begin(), listed.cc.end())) << detail.subject;
    if (detail.subject == "After a stray line") {
      EXPECT_EQ(detail.text, "The body.\n");
      ++checked;
    }
    // The line before the header is neither shown nor the end of the header.
    if (detail.subject == "From an mbox file") {
      EXPECT_EQ(detail.date, "2024-03-05T09:00:00.000Z");
      EXPECT_EQ(detail.text, "Saved from an mbox file.\n");
      ++checked;
    }
    if (detail.subject == "After a line of blanks") {
      EXPECT_EQ(detail.date, "2024-03-05T10:00:00.000Z");
      EXPECT_EQ(detail.text, "A gateway put blanks first.\n");
      ++checked;
    }
    if (detail.subject == "Attachment names") {
      ASSERT_EQ(detail.attachments.size(), 2u);
      EXPECT_EQ(detail.attachments[0].filename, "Übersicht.pdf");
      EXPECT_EQ(detail.attachments[1].filename, "Ünicode.png");
      ++checked;
    }
    if (detail.subject == "Related") {
      ASSERT_TRUE(detail.html.has_value());
      EXPECT_EQ(detail.html->find("cid:"), std::string::npos);
      ASSERT_EQ(detail.attachments.size(), 1u);
      EXPECT_EQ(detail.attachments[0].index, 1u);
      EXPECT_EQ(detail.attachments[0].filename, "report.pdf");
      ++checked;
    }
  }
  EXPECT_EQ(checked, 5u);
}

}  // namespace
}  // namespace tw::test
