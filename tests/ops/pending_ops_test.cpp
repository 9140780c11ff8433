/*
 * Drives PendingOps through the life of a delayed mail operation, which is added and then either
 * taken back by an undo or claimed by a commit. The helpers build message references and pages, so
 * a test can add an operation, pass a page through filter_pending and compare the uids and total
 * that are left. A claim has two later steps of its own, unhide_messages and finish_commit. The
 * tests work on a local PendingOps, except the last, which has to use the shared instance because
 * mail_undo takes only an id.
 */
#include "ops/pending_ops.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tw {
namespace {

MessageRef ref(std::string account, std::string folder, std::uint32_t uid) {
  return MessageRef{std::move(account), std::move(folder), uid};
}

MessageSummary summary(const MessageRef& r) {
  MessageSummary s;
  s.accountId = r.accountId;
  s.folder = r.folder;
  s.uid = r.uid;
  return s;
}

// The total is passed separately because a page can be one slice of a larger folder. The page's
// folder stays INBOX even when the references name other folders.
MessagePage page_of(const std::vector<MessageRef>& refs, std::uint32_t total) {
  MessagePage page;
  page.folder = "INBOX";
  page.total = total;
  for (const auto& r : refs) page.messages.push_back(summary(r));
  return page;
}

std::vector<std::uint32_t> uids(const MessagePage& page) {
  std::vector<std::uint32_t> out;
  for (const auto& m : page.messages) out.push_back(m.uid);
  return out;
}

pending::Bulk bulk_of(std::vector<MessageRef> refs) {
  return pending::Bulk{std::move(refs), bulk::Delete{}};
}

TEST(PendingOps, BulkHidesItsMessagesAndLowersTheTotal) {
  PendingOps ops;
  const std::vector<MessageRef> inbox{ref("a", "INBOX", 1), ref("a", "INBOX", 2), ref("a", "INBOX", 3),
                                      ref("a", "INBOX", 4), ref("a", "INBOX", 5)};
  ops.add("op", bulk_of({inbox[1], inbox[2], inbox[4]}));

  struct Case {
    const char* name;
    MessagePage page;
    std::vector<std::uint32_t> uids;
    std::uint32_t total;
  };
  // The total drops by the number of messages removed from this page, not by the size of the
  // operation: 40 - 3 = 37, but 40 stays 40 when the page holds none of them. With a total of 2
  // and three removed, the result stops at 0, where plain unsigned subtraction would wrap to a
  // huge number.
  const Case cases[] = {
      {"holds all three", page_of(inbox, 40), {1, 4}, 37},
      {"holds none", page_of({inbox[0], inbox[3]}, 40), {1, 4}, 40},
      {"total would go below 0", page_of({inbox[1], inbox[2], inbox[4]}, 2), {}, 0},
      // Same uid, other folder or account: a different message.
      {"other folder and account",
       page_of({ref("a", "Archive", 2), ref("b", "INBOX", 3), ref("a", "inbox", 5)}, 3),
       {2, 3, 5},
       3},
  };
  for (const auto& c : cases) {
    const auto filtered = ops.filter_pending(c.page);
    EXPECT_EQ(uids(filtered), c.uids) << c.name;
    EXPECT_EQ(filtered.total, c.total) << c.name;
  }
}

TEST(PendingOps, SendHidesNothing) {
  PendingOps ops;
  ops.add("send", pending::Send{Draft{}});
  const auto page = page_of({ref("a", "INBOX", 1)}, 1);
  EXPECT_EQ(ops.filter_pending(page), page);
}

TEST(PendingOps, UndoGivesBackTheDraftOfASendAndNothingOfABulk) {
  PendingOps ops;
  Draft draft;
  draft.id = "d1";
  draft.subject = "Hello";
  ops.add("send", pending::Send{draft});
  ops.add("bulk", bulk_of({ref("a", "INBOX", 7)}));

  // The answer has two layers: the outer result says whether the id was still pending, the inner
  // optional holds a draft only if there is one to restore. Hence the double dereference below.
  auto sent = ops.take_op("send");
  ASSERT_TRUE(sent.ok());
  ASSERT_TRUE(sent->has_value());
  EXPECT_EQ(**sent, draft);

  auto bulk = ops.take_op("bulk");
  ASSERT_TRUE(bulk.ok());
  EXPECT_FALSE(bulk->has_value());
  EXPECT_EQ(uids(ops.filter_pending(page_of({ref("a", "INBOX", 7)}, 1))), std::vector<std::uint32_t>{7});
  EXPECT_TRUE(ops.ops_idle());
}

TEST(PendingOps, UndoOfAnIdNotPendingIsAlreadyDone) {
  PendingOps ops;
  ops.add("undone", bulk_of({}));
  ops.add("claimed", bulk_of({}));
  ASSERT_TRUE(ops.take_op("undone").ok());
  ASSERT_TRUE(ops.claim_op("claimed").has_value());

  // An id that was never added, one undone and one claimed give the same error, so a caller cannot
  // tell them apart.
  for (const char* id : {"never-issued", "undone", "claimed"}) {
    auto result = ops.take_op(id);
    ASSERT_FALSE(result.ok()) << id;
    EXPECT_EQ(result.error(), command_error_new(ErrorCode::unknown, "already done", ErrorKind::alreadyDone)) << id;
  }
}

TEST(PendingOps, ClaimCountsInFlightAndKeepsMessagesHiddenUntilUnhidden) {
  PendingOps ops;
  const auto message = ref("a", "INBOX", 9);
  ops.add("op", bulk_of({message}));
  EXPECT_FALSE(ops.ops_idle());

  auto claimed = ops.claim_op("op");
  ASSERT_TRUE(claimed.has_value());
  EXPECT_FALSE(ops.claim_op("op").has_value()) << "a second commit finds nothing";
  // The claim takes the id off the pending list, yet the operation still counts as work until
  // finish_commit.
  EXPECT_TRUE(ops.pending_op_ids().empty());
  EXPECT_FALSE(ops.ops_idle()) << "the commit is still under way";
  EXPECT_TRUE(ops.filter_pending(page_of({message}, 1)).messages.empty());

  ops.unhide_messages({message});
  EXPECT_EQ(ops.filter_pending(page_of({message}, 1)).messages.size(), 1u);
  ops.finish_commit();
  EXPECT_TRUE(ops.ops_idle());
}

TEST(PendingOps, AMessageSharedByTwoOperationsReappearsWhenEitherEnds) {
  PendingOps ops;
  const auto shared = ref("a", "INBOX", 3);
  ops.add("first", bulk_of({shared}));
  ops.add("second", bulk_of({shared, ref("a", "INBOX", 4)}));

  // Hiding is not counted per operation: taking "first" shows uid 3 again although "second" still
  // lists it, while uid 4 stays hidden.
  ASSERT_TRUE(ops.take_op("first").ok());
  EXPECT_EQ(uids(ops.filter_pending(page_of({shared, ref("a", "INBOX", 4)}, 2))),
            std::vector<std::uint32_t>{3});
  auto ids = ops.pending_op_ids();
  EXPECT_EQ(ids, std::vector<std::string>{"second"});
}

TEST(PendingOps, AttachingTheDelayedCommitAfterAnUndoIsRefused) {
  PendingOps ops;
  ops.add("op", bulk_of({}));
  EXPECT_TRUE(ops.attach_delayed("op", TaskHandle()));
  ASSERT_TRUE(ops.take_op("op").ok());
  EXPECT_FALSE(ops.attach_delayed("op", TaskHandle()));
}

TEST(PendingOps, MailUndoAnswersTheUndoResult) {
  Draft draft;
  draft.id = "undo-result";
  // The shared instance outlives this test, so the id is one no other test here uses, and the
  // first mail_undo removes it again.
  PendingOps::shared().add("mail-undo-send", pending::Send{draft});
  auto result = mail_undo("mail-undo-send");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->draft, draft);
  EXPECT_FALSE(mail_undo("mail-undo-send").ok());
}

}  // namespace
}  // namespace tw
