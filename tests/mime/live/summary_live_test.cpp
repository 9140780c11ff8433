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
#include <optional>
#include <string>

#include "imap/connect.hpp"
#include "imap/fetch.hpp"
#include "imap/imap_fixture.hpp"
#include "imap/mailbox.hpp"
#include "mime/charset_samples.hpp"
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

  // Stores a message as a maildir file the server picks up.
  static void store(const TestbedUser& user, const std::string& name, const std::string& raw) {
    const passwd* nobody = getpwnam("nobody");
    const group* nogroup = getgrnam("nogroup");
    ASSERT_NE(nobody, nullptr);
    ASSERT_NE(nogroup, nullptr);
    const fs::path path = user.maildir / "new" / name;
    std::ofstream(path, std::ios::binary) << raw;
    ASSERT_EQ(chown(path.c_str(), nobody->pw_uid, nogroup->gr_gid), 0);
  }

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

std::optional<std::string> name_of(const std::optional<Address>& address) {
  if (!address || !address->name) return std::nullopt;
  return address->name->str();
}

// Text in each charset browsers read otherwise than its label's own table
// (Shift_JIS as Windows-31J, GB2312 as GB18030, KOI8-U as KOI8-RU, ...), in
// the subject, the sender's name, both bodies and two attachment names, as
// the server hands it to the list and to the reader.
TEST_F(MimeLive, LabelledTextsReadThroughListAndReader) {
  const TestbedUser user = bed.add_user("charsets");
  const auto& all = samples();
  for (std::size_t i = 0; i < all.size(); ++i) {
    store(user, "17096476" + std::to_string(10 + i) + ".charset.tarnwick",
          message_of(all[i], "sample" + std::to_string(i) + "@example.org"));
  }
  ImapSession session = connect(user);
  ASSERT_TRUE(run(select_folder(session, "INBOX")).ok());

  // Each message is known by its recipient, sampleN@example.org.
  const auto sample_of = [&all](const auto& to) -> const CharsetSample* {
    if (to.size() != 1) return nullptr;
    const std::string address = to.begin()->address.str();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (address == "sample" + std::to_string(i) + "@example.org") return &all[i];
    }
    return nullptr;
  };
  std::size_t listed = 0;
  for (const auto& record : fetch(session, LIST_ITEMS)) {
    const MessageSummary summary = build_message_summary("acc", "INBOX", record);
    const CharsetSample* sample = sample_of(summary.to);
    ASSERT_NE(sample, nullptr);
    SCOPED_TRACE(sample->label);
    EXPECT_EQ(summary.subject, sample->text);
    EXPECT_EQ(name_of(summary.from), sample->text);
    ++listed;
  }
  EXPECT_EQ(listed, all.size());

  std::size_t read = 0;
  for (const auto& record : fetch(session, "(UID FLAGS INTERNALDATE BODY.PEEK[])")) {
    ASSERT_TRUE(record.body.has_value());
    auto parsed = parse_message(record.body->view());
    ASSERT_TRUE(parsed.ok());
    const auto detail = build_message_detail({"acc", "INBOX", record.uid}, *parsed, record.flags);
    const CharsetSample* sample = sample_of(detail.to);
    ASSERT_NE(sample, nullptr);
    SCOPED_TRACE(sample->label);
    EXPECT_EQ(detail.subject, sample->text);
    EXPECT_EQ(name_of(detail.from), sample->text);
    EXPECT_EQ(detail.text, sample->text + "\n");
    EXPECT_EQ(detail.html, "<p>" + sample->text + "</p>");
    std::vector<std::string> names;
    for (const auto& attachment : detail.attachments) names.push_back(attachment.filename);
    EXPECT_EQ(names, std::vector<std::string>({sample->text + ".pdf", sample->text + ".pdf"}));
    ++read;
  }
  EXPECT_EQ(read, all.size());
}

}  // namespace
}  // namespace tw::test
