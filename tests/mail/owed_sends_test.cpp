// The records of what sends still owe, on disk: one file per send, its
// acceptance marked in place, and the two files of earlier versions still
// read and replaced.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "mail/mail_fixture.hpp"
#include "drafts/local_drafts.hpp"
#include "mail/owed_sends.hpp"
#include "store/atomic_file.hpp"
#include "store/data_dir.hpp"
#include "store/file_key.hpp"
#include "store/read_file.hpp"
#include "store/read_limits.hpp"
#include "support/record_printer.hpp"

namespace tw::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

std::vector<std::string> outbox_files() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(data_dir_join("outbox"), ec)) out.push_back(entry.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// The record without what is checked of its message, which the tests
// do not restate.
OwedSend plain(OwedSend owed) {
  owed.messageLength.reset();
  owed.messageDigest.reset();
  return owed;
}
std::vector<OwedSend> plain_records() {
  std::vector<OwedSend> out;
  for (auto& owed : list_owed_sends()) out.push_back(plain(std::move(owed)));
  return out;
}

class OwedSends : public MailTest {
 protected:
  SessionPool pool_{credentials_, pool_limits()};
  SessionPool& pool() { return pool_; }
};

TEST_F(OwedSends, AcceptanceIsMarkedInPlaceAndTheMessageKeptByteForByte) {
  // Neither a draft id nor a message that spells out the marked field may
  // be mistaken for it.
  const std::string id = R"(d"accepted":false)";
  const std::string message = "Subject: \"accepted\":false\r\n\r\n\"accepted\":false\r\n";
  ASSERT_FALSE(record_owed_send(OwedSend{id, "a1"}, message));
  ASSERT_THAT(list_owed_sends(), SizeIs(1));
  EXPECT_FALSE(list_owed_sends()[0].accepted);

  ASSERT_FALSE(mark_owed_send_accepted(id));
  const auto owed = list_owed_sends();
  ASSERT_THAT(owed, SizeIs(1));
  EXPECT_EQ(plain(owed[0]), (OwedSend{id, "a1", std::nullopt, std::nullopt, true}));
  EXPECT_EQ(owed_send_message(id), message);
  // Marked twice is still marked.
  ASSERT_FALSE(mark_owed_send_accepted(id));
  EXPECT_TRUE(list_owed_sends()[0].accepted);
  EXPECT_THAT(outbox_files(), ElementsAre(safe_file_key(id) + ".send"));

  // Settled, the record keeps no message.
  OwedSend settled = owed[0];
  settled.accepted = false;
  settled.maybeSent = settled.settled = true;
  ASSERT_FALSE(update_owed_send(settled));
  EXPECT_EQ(list_owed_sends(), std::vector<OwedSend>{plain(settled)});
  EXPECT_FALSE(owed_send_message(id));
  drop_owed_send(id);
  EXPECT_THAT(outbox_files(), IsEmpty());
}

TEST_F(OwedSends, AnEarlierVersionsTwoFilesAreReadAndReplacedByTheNextChange) {
  const std::string id = "draft-old";
  const std::string key = safe_file_key(id);
  const std::string message = "Subject: old\r\n\r\nbody\r\n";
  ASSERT_FALSE(save_bytes_atomic(data_dir_join2("outbox", key + ".eml"), message));
  ASSERT_FALSE(save_bytes_atomic(data_dir_join2("outbox", key + ".json"),
                                 R"({"draftId":"draft-old","accountId":"a1","accepted":true,"maybeSent":false})"));

  OwedSend expected{id, "a1", std::nullopt, std::nullopt, true};
  EXPECT_EQ(list_owed_sends(), std::vector<OwedSend>{expected});
  EXPECT_EQ(owed_send_message(id), message);

  // Rewritten, it becomes one file with the same message.
  expected.maybeSent = true;
  ASSERT_FALSE(update_owed_send(expected));
  EXPECT_THAT(outbox_files(), ElementsAre(key + ".send"));
  EXPECT_EQ(plain_records(), std::vector<OwedSend>{expected});
  EXPECT_EQ(owed_send_message(id), message);

  // A new send's record beside an old one left by a cut replacement: the
  // new one counts, and dropping it takes both.
  ASSERT_FALSE(save_bytes_atomic(data_dir_join2("outbox", key + ".json"),
                                 R"({"draftId":"draft-old","accountId":"a1"})"));
  EXPECT_EQ(plain_records(), std::vector<OwedSend>{expected});
  drop_owed_send(id);
  EXPECT_THAT(outbox_files(), IsEmpty());
}

TEST_F(OwedSends, AFileCutBeforeTheEndOfItsRecordIsNoRecord) {
  ASSERT_FALSE(save_bytes_atomic(data_dir_join2("outbox", "cut.send"), R"({"draftId":"cut","accountId":"a1")"));
  EXPECT_THAT(list_owed_sends(), IsEmpty());
  EXPECT_FALSE(owed_send_message("cut"));
}

// The message of a record is used only when it is the one the send wrote:
// its length and digest say so, and for the records of earlier versions,
// which have neither, the end of its header and its final line break.
TEST_F(OwedSends, AMessageThatIsNotWholeIsDamaged) {
  const std::string message = "Message-ID: <m@tarnwick.test>\r\nSubject: whole\r\n\r\nbody\r\n";
  const std::string cut = message.substr(0, 40);
  const std::string earlier = R"({"draftId":"d","accountId":"a1","accepted":true})";
  struct Case {
    const char* name;
    // Written as it stands, or by record_owed_send when empty.
    std::string file;
    bool whole;
  };
  std::string recorded_then_cut;
  {
    ASSERT_FALSE(record_owed_send(OwedSend{"d", "a1"}, message));
    recorded_then_cut = *read_file(data_dir_join2("outbox", "d.send"), SEND_RECORD_FILE_LIMIT);
    recorded_then_cut.resize(recorded_then_cut.size() - message.size() + cut.size());
    drop_owed_send("d");
  }
  std::string recorded_then_changed;
  {
    ASSERT_FALSE(record_owed_send(OwedSend{"d", "a1"}, message));
    recorded_then_changed = *read_file(data_dir_join2("outbox", "d.send"), SEND_RECORD_FILE_LIMIT);
    recorded_then_changed[recorded_then_changed.size() - 3] = 'X';
    drop_owed_send("d");
  }
  const Case cases[] = {
      {"as recorded", "", true},
      {"recorded, then cut", recorded_then_cut, false},
      {"recorded, then one byte changed", recorded_then_changed, false},
      {"an earlier version's, whole", earlier + "\n" + message, true},
      {"an earlier version's, cut", earlier + "\n" + cut, false},
      {"an earlier version's, without its header's end", earlier + "\nSubject: x\r\n", false},
  };
  // The digest is SHA-256, as the record's readers expect.
  const std::pair<std::string, std::string> digests[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& [bytes, digest] : digests) {
    ASSERT_FALSE(record_owed_send(OwedSend{"v", "a1"}, bytes));
    const auto owed = list_owed_sends();
    ASSERT_THAT(owed, SizeIs(1));
    EXPECT_EQ(owed[0].messageLength, bytes.size());
    EXPECT_EQ(owed[0].messageDigest, digest);
    drop_owed_send("v");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file.empty()) {
      ASSERT_FALSE(record_owed_send(OwedSend{"d", "a1"}, message));
    } else {
      ASSERT_FALSE(save_bytes_atomic(data_dir_join2("outbox", "d.send"), c.file));
    }
    EXPECT_EQ(owed_send_message("d").has_value(), c.whole);
    drop_owed_send("d");
  }
}

// A finisher that meets a damaged message makes nothing of it: no copy in
// Sent, nothing on the server, the draft kept and offered as maybe sent, and
// one line that says so. No session is needed for that.
TEST_F(OwedSends, AFinisherKeepsTheDraftOfADamagedRecordAndSaysSoOnce) {
  Draft draft;
  draft.id = "d";
  draft.accountId = "a1";
  ASSERT_FALSE(save_local_draft(draft));
  ASSERT_FALSE(save_bytes_atomic(data_dir_join2("outbox", "d.send"),
                                 R"({"draftId":"d","accountId":"a1","accepted":true,"messageLength":58,)"
                                 R"("messageDigest":"00"})"
                                 "\nMessage-ID: <m@tarnwick.test>\r\nSubject: cut"));
  ::testing::internal::CaptureStderr();
  run(finish_owed_sends("a1", pool()));
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(diagnostics, "[mail] the message of an unfinished send is damaged: d\n");
  const auto owed = list_owed_sends();
  ASSERT_THAT(owed, SizeIs(1));
  EXPECT_TRUE(owed[0].maybeSent);
  EXPECT_TRUE(owed[0].settled);
  EXPECT_TRUE(maybe_sent_drafts().contains("d"));
  EXPECT_THAT(list_local_drafts(), SizeIs(1));
  // Settled, it is read no more.
  ::testing::internal::CaptureStderr();
  run(finish_owed_sends("a1", pool()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// One worker per record: a finisher passes over a record that a running send
// holds, and takes it once the send lets go.
TEST_F(OwedSends, AFinisherNeverTakesARecordARunningSendHolds) {
  ASSERT_FALSE(record_owed_send(OwedSend{"d", "a1"}, "Message-ID: <m@tarnwick.test>\r\n\r\nbody\r\n"));
  int claimed = 0;
  set_send_checkpoint([&claimed](std::string_view point) {
    if (point == "finisher-claimed") ++claimed;
  });
  run(claim_owed_send("d"));
  run(finish_owed_sends("a1", pool()));
  EXPECT_EQ(claimed, 0);
  release_owed_send("d");
  // Let go, the record is the finisher's (whose account is unknown here, so
  // it gets no further than a line about the copy in Sent).
  ::testing::internal::CaptureStderr();
  run(finish_owed_sends("a1", pool()));
  ::testing::internal::GetCapturedStderr();
  set_send_checkpoint({});
  EXPECT_EQ(claimed, 1);
}

}  // namespace
}  // namespace tw::test
