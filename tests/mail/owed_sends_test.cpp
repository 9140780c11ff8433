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
#include "mail/owed_sends.hpp"
#include "store/atomic_file.hpp"
#include "store/data_dir.hpp"
#include "store/file_key.hpp"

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

class OwedSends : public MailTest {};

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
  EXPECT_EQ(owed[0], (OwedSend{id, "a1", std::nullopt, std::nullopt, true}));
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
  EXPECT_EQ(list_owed_sends(), std::vector<OwedSend>{settled});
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
  EXPECT_EQ(list_owed_sends(), std::vector<OwedSend>{expected});
  EXPECT_EQ(owed_send_message(id), message);

  // A new send's record beside an old one left by a cut replacement: the
  // new one counts, and dropping it takes both.
  ASSERT_FALSE(save_bytes_atomic(data_dir_join2("outbox", key + ".json"),
                                 R"({"draftId":"draft-old","accountId":"a1"})"));
  EXPECT_EQ(list_owed_sends(), std::vector<OwedSend>{expected});
  drop_owed_send(id);
  EXPECT_THAT(outbox_files(), IsEmpty());
}

TEST_F(OwedSends, AFileCutBeforeTheEndOfItsRecordIsNoRecord) {
  ASSERT_FALSE(save_bytes_atomic(data_dir_join2("outbox", "cut.send"), R"({"draftId":"cut","accountId":"a1")"));
  EXPECT_THAT(list_owed_sends(), IsEmpty());
  EXPECT_FALSE(owed_send_message("cut"));
}

}  // namespace
}  // namespace tw::test
