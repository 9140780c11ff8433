/*
 * Drives the draft commands through the command table: a test sends JSON by command name, compares
 * the reply, then looks at what was left behind in the local draft files, in the fake engine's log
 * of calls and in the outbox of send records. Where two commands must overlap, one is begun with
 * harness.start and held inside the engine by hold_server_draft while the other runs to its end.
 * The tests of send records use the same draft id in every round, so a round ends by removing its
 * record and its draft.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <utility>

#include "commands/command_fixture.hpp"
#include "drafts/local_drafts.hpp"
#include "mail/owed_sends.hpp"
#include "records/records.hpp"
#include "store/atomic_file.hpp"
#include "store/clock.hpp"
#include "store/data_dir.hpp"
#include "store/new_file_failure.hpp"
#include "support/polling.hpp"

namespace tw::testing {
namespace {

class DraftCommandsTest : public CommandTest {
 protected:
  // The updatedAt of 1 lies far below any real clock value, so a test can tell a time stamped by
  // the command from the one that was sent in.
  static Draft draft(const std::string& id) {
    Draft d;
    d.id = id;
    d.accountId = "acc";
    d.from = "ann@example.org";
    d.to = {"bob@example.org"};
    d.subject = "Hello";
    d.html = "<p>Hi</p>";
    d.updatedAt = 1;
    return d;
  }
  static std::string payload(const Draft& d) { return R"({"draft":)" + json::to_json(d) + "}"; }
  // Looks at the file itself rather than at list_local_drafts, so a stored draft that the listing
  // left out would still count.
  bool stored_locally(const std::string& id) { return std::filesystem::exists(draft_path(id)); }
};

TEST_F(DraftCommandsTest, SaveLocalStoresWithoutUnchosenFilesAndAnswersTrue) {
  Draft d = draft("d1");
  // No file dialog in this test handed out the path, so the command has to drop the attachment
  // while it stores the rest of the draft and still answers true.
  d.attachments.push_back(OutgoingAttachment{"passwd", 10, std::string("/etc/passwd"), std::nullopt});
  // Taken before the call: a stored updatedAt no earlier than this cannot be the 1 that the draft
  // was sent with.
  const std::int64_t before = unix_millis_now();
  EXPECT_EQ(call("drafts_save_local", payload(d)), resolved(R"({"ok":true,"data":true})"));
  const auto pending = list_local_drafts();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_TRUE(pending[0].attachments.empty());
  EXPECT_GE(pending[0].updatedAt, before);
}

TEST_F(DraftCommandsTest, ALocalSaveThatFailsSaysWhy) {
  // The folder of the drafts is a file: nothing can be stored.
  std::filesystem::create_directories(draft_path("d1").parent_path().parent_path());
  // Only the grandparent of the draft's path was made as a directory. With a plain file in the
  // parent's place, a path through it fails with ENOTDIR, which is the os error 20 in the reply.
  std::ofstream(draft_path("d1").parent_path()) << "x";
  EXPECT_EQ(call("drafts_save_local", payload(draft("d1"))),
            resolved(R"x({"ok":false,"error":"storage","detail":"Not a directory (os error 20)","kind":"fileGone"})x"));
  // Listing must cope with the same obstacle: a drafts folder that is a file gives an empty list.
  EXPECT_TRUE(list_local_drafts().empty());
}

TEST_F(DraftCommandsTest, ALocalSaveOnAFullDiskOrAReadOnlyFolderSaysWhichByKind) {
  // EROFS and EACCES share the kind fileDenied, so only the detail tells them apart; ENOSPC has a
  // kind of its own.
  const std::pair<int, const char*> cases[] = {
      {ENOSPC, R"x({"ok":false,"error":"storage","detail":"No space left on device (os error 28)","kind":"diskFull"})x"},
      {EROFS, R"x({"ok":false,"error":"storage","detail":"Read-only file system (os error 30)","kind":"fileDenied"})x"},
      {EACCES, R"x({"ok":false,"error":"storage","detail":"Permission denied (os error 13)","kind":"fileDenied"})x"},
  };
  for (const auto& [os_code, reply] : cases) {
    // Constructed anew in each round, so the failure in force is the one of the case at hand.
    const NewFilesFail failing(os_code);
    EXPECT_EQ(call("drafts_save_local", payload(draft("d1"))), resolved(reply));
    // A failed save must not leave a partly written draft that the next start would offer.
    EXPECT_TRUE(list_local_drafts().empty());
  }
}

TEST_F(DraftCommandsTest, AFailedServerSaveKeepsTheLocalCopy) {
  // The command keeps a local copy besides asking the server, so an engine error loses nothing:
  // the reply carries the error while d2 stays listed.
  engine.server_draft_answer = Result<Draft>(command_error_new(ErrorCode::noFolder, "drafts"));
  EXPECT_EQ(call("drafts_save_server", payload(draft("d2"))),
            resolved(R"({"ok":false,"error":"noFolder","detail":"drafts"})"));
  const auto pending = list_local_drafts();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].subject, "Hello");
  // Above the 1 that was sent: the local copy of a server save is stamped too, as
  // drafts_save_local does it.
  EXPECT_GT(pending[0].updatedAt, 1);
}

TEST_F(DraftCommandsTest, ASuccessfulServerSaveRemovesTheLocalCopy) {
  Draft stored = draft("d3");
  // This reference is the only difference from the draft sent below, so finding it in the reply
  // shows that the command passes on the engine's draft and not its own argument.
  stored.serverRef = MessageRef{"acc", "Drafts", 12};
  engine.server_draft_answer = Result<Draft>(stored);
  EXPECT_EQ(call("drafts_save_server", payload(draft("d3"))),
            resolved(R"({"ok":true,"data":)" + json::to_json(stored) + "}"));
  // Once the server has the draft, a leftover local copy would be offered as unsaved work.
  EXPECT_FALSE(stored_locally("d3"));
  EXPECT_EQ(engine.last_draft->id, "d3");
}

// The drafts lane orders the commands' starts, not their ends: an autosave is
// answered while a server save of the same draft still waits for the server,
// and what it wrote outlives that save.
TEST_F(DraftCommandsTest, AnAutosaveDuringAServerSaveIsKept) {
  Draft stored = draft("d5");
  stored.serverRef = MessageRef{"acc", "Drafts", 12};
  engine.server_draft_answer = Result<Draft>(stored);
  // Has to be set before the start: the fake engine tests the flag right after it logs the call
  // and would otherwise answer at once.
  engine.hold_server_draft = true;
  std::future<Reply> saving;
  ASSERT_TRUE(harness.start("drafts_save_server", payload(draft("d5")), saving));
  // Waits until the save is inside the engine. Without this the autosave could run first, and the
  // two would not overlap.
  ASSERT_TRUE(test::came("the engine's server save", [&] { return !engine.calls().empty(); }));

  // The same id with other text, so the final check can tell which of the two commands wrote the
  // copy that is left.
  Draft typed_on = draft("d5");
  typed_on.html = "<p>Hi, and more</p>";
  EXPECT_EQ(call("drafts_save_local", payload(typed_on)), resolved(R"({"ok":true,"data":true})"));
  // A wait of zero only polls. The timeout shows that the server save was still open when the
  // autosave had its answer.
  EXPECT_EQ(saving.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  // The fake looks at the flag every 5 ms, so the save ends soon after this; the 20 seconds below
  // only bound a run that hangs.
  engine.hold_server_draft = false;
  ASSERT_EQ(saving.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(saving.get(), resolved(R"({"ok":true,"data":)" + json::to_json(stored) + "}"));
  const auto pending = list_local_drafts();
  ASSERT_EQ(pending.size(), 1u);
  // A successful server save removes the local copy of its draft, but here that copy is newer than
  // what the save sent, so it has to stay.
  EXPECT_EQ(pending[0].html, "<p>Hi, and more</p>");
}

// A discard while the server stores the draft reaches the copy the page knew
// of; the save then removes the copy it stored. Only when that removal fails
// does the save answer with the copy that stays.
TEST_F(DraftCommandsTest, ADiscardDuringAServerSaveRemovesTheStoredCopy) {
  struct Case {
    bool removed;
    Reply reply;
  };
  Draft stored = draft("d6");
  stored.serverRef = MessageRef{"acc", "Drafts", 12};
  const Case cases[] = {
      {true, resolved(R"({"ok":false,"error":"unknown","detail":"draft discarded"})")},
      {false, resolved(R"({"ok":true,"data":)" + json::to_json(stored) + "}")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.removed);
    // An entry left from the first round would satisfy the wait below before this round's save had
    // reached the engine.
    engine.log.clear();
    engine.server_draft_answer = Result<Draft>(stored);
    // Serves both deletions of the round, the discard's and the save's. The discard answers true
    // even when its own deletion is refused.
    engine.delete_answer = c.removed;
    engine.hold_server_draft = true;
    Draft earlier = draft("d6");
    // The page knows uid 7 while the server stores the new copy as uid 12, so the log shows which
    // command asked for which deletion.
    earlier.serverRef = MessageRef{"acc", "Drafts", 7};
    std::future<Reply> saving;
    ASSERT_TRUE(harness.start("drafts_save_server", payload(earlier), saving));
    ASSERT_TRUE(test::came("the engine's server save", [&] { return !engine.calls().empty(); }));

    // Runs to its end while the save is held, so the discard is on record before the server's
    // answer arrives.
    EXPECT_EQ(call("drafts_discard", payload(earlier)), resolved(R"({"ok":true,"data":true})"));
    EXPECT_FALSE(stored_locally("d6"));
    engine.hold_server_draft = false;
    ASSERT_EQ(saving.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(saving.get(), c.reply);
    // The order counts: 7 is deleted by the discard during the hold, 12 by the save after it has
    // learned the new uid.
    EXPECT_EQ(engine.calls(),
              (std::vector<std::string>{"save_draft_on_server", "delete_message 7", "delete_message 12"}));
    EXPECT_FALSE(stored_locally("d6"));
  }

  // The discard marked only the saves running then: a later save keeps its copy.
  engine.log.clear();
  EXPECT_EQ(call("drafts_save_server", payload(draft("d6"))),
            resolved(R"({"ok":true,"data":)" + json::to_json(stored) + "}"));
  // A mark left over from the discards above would add a "delete_message 12" here.
  EXPECT_EQ(engine.calls(), std::vector<std::string>{"save_draft_on_server"});
}

TEST_F(DraftCommandsTest, DiscardAlwaysAnswersTrue) {
  call("drafts_save_local", payload(draft("d4")));
  EXPECT_EQ(call("drafts_discard", payload(draft("d4"))), resolved(R"({"ok":true,"data":true})"));
  EXPECT_FALSE(stored_locally("d4"));
  EXPECT_TRUE(engine.calls().empty());  // no serverRef: the server is left alone

  // Nothing was stored locally under this id. The discard must not stop at the absent file: it
  // still deletes uid 99 on the server and answers true.
  Draft on_server = draft("never-saved");
  on_server.serverRef = MessageRef{"acc", "Drafts", 99};
  EXPECT_EQ(call("drafts_discard", payload(on_server)), resolved(R"({"ok":true,"data":true})"));
  EXPECT_EQ(engine.calls(), std::vector<std::string>{"delete_message 99"});
}

TEST_F(DraftCommandsTest, OpeningAStoredMessageMakesAnEditableDraft) {
  OpenedMessage opened;
  opened.detail.subject = "Re: plans";
  opened.detail.from = Address{std::string("Ann"), "ann@example.org"};
  // A name with a comma has to come back in quotes, or "Doe, John" would read as two recipients.
  // An address without a name stands bare, without angle brackets.
  opened.detail.to = {Address{std::string("Doe, John"), "john@example.org"}, Address{std::nullopt, "x@example.org"}};
  opened.detail.cc = {Address{std::string("Bob"), "bob@example.org"}};
  opened.detail.text = "body";
  opened.detail.inReplyTo = "<a@b>";
  // The position in this list becomes the index in each attachment's source: a.pdf gets 0,
  // image.png gets 1.
  opened.attachments = {{"a.pdf", 10}, {"image.png", 20}};
  engine.opened_answer = Result<OpenedMessage>(opened);

  const Reply first = call("drafts_open", R"({"message":["acc","Drafts",5]})");
  const Reply second = call("drafts_open", R"({"message":["acc","Drafts",5]})");
  const std::string head = R"({"ok":true,"data":{"id":")";
  ASSERT_TRUE(first.text.starts_with(head)) << first.text;
  // The head ends with the quote that opens the id, so the next quote closes it; the remainder
  // compared below begins with that closing quote.
  const std::size_t id_end = first.text.find('"', head.size());
  const std::string id = first.text.substr(head.size(), id_end - head.size());
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(second.text.find(id), std::string::npos);  // a fresh id each time

  const std::string after_id = first.text.substr(id_end);
  // The id and updatedAt differ from run to run, so the fixed text starts after the one and stops
  // before the value of the other.
  const std::string expected_head =
      R"(","accountId":"acc","from":"ann@example.org","to":["\"Doe, John\" <john@example.org>","x@example.org"],)"
      R"("cc":["Bob <bob@example.org>"],"bcc":[],"subject":"Re: plans","html":"","text":"body","inReplyTo":"<a@b>",)"
      R"("attachments":[{"filename":"a.pdf","size":10,"source":{"accountId":"acc","folder":"Drafts","uid":5,"index":0}},)"
      R"({"filename":"image.png","size":20,"source":{"accountId":"acc","folder":"Drafts","uid":5,"index":1}}],)"
      R"("serverRef":{"accountId":"acc","folder":"Drafts","uid":5},"updatedAt":)";
  EXPECT_TRUE(after_id.starts_with(expected_head)) << after_id;
  // The opened message has neither value, and such members are left out of the JSON entirely,
  // whereas an empty list such as bcc is written as [].
  EXPECT_EQ(after_id.find("references"), std::string::npos);
  EXPECT_EQ(after_id.find("replyToRef"), std::string::npos);
}

TEST_F(DraftCommandsTest, OpeningWithoutSenderGivesAnEmptyFrom) {
  // A default message has no sender. The member "from" must still be there, as an empty string.
  engine.opened_answer = Result<OpenedMessage>(OpenedMessage{});
  const Reply reply = call("drafts_open", R"({"message":["acc","Drafts",5]})");
  EXPECT_NE(reply.text.find(R"("from":"")"), std::string::npos) << reply.text;
  // The engine's error reaches the reply with its code and detail unchanged.
  engine.opened_answer = Result<OpenedMessage>(command_error_new(ErrorCode::unknown, "message not found"));
  EXPECT_EQ(call("drafts_open", R"({"message":["acc","Drafts",5]})"),
            resolved(R"({"ok":false,"error":"unknown","detail":"message not found"})"));
}

TEST_F(DraftCommandsTest, PendingListsLocalDraftsNewestFirst) {
  // This command answers with a bare array, without the "ok" and "data" around it that saving,
  // opening and discarding use.
  EXPECT_EQ(call("drafts_pending"), resolved("[]"));
  call("drafts_save_local", payload(draft("older")));
  call("drafts_save_local", payload(draft("newer")));
  const auto pending = list_local_drafts();
  ASSERT_EQ(pending.size(), 2u);
  const Reply reply = call("drafts_pending");
  // The reply must hold the same drafts in the same order as list_local_drafts gives them.
  EXPECT_EQ(reply, resolved(json::to_json(pending)));
}

// Where a stored draft is offered at start, by what its send left on
// record. None of this needs a session to the server: a send that got no
// answer to its last line is offered as maybe sent at once, whether or not
// its follow-up work was finished since.
TEST_F(DraftCommandsTest, AStoredDraftIsOfferedByWhatItsSendLeftOnRecord) {
  struct Case {
    const char* name;
    std::optional<OwedSend> record;
    bool send_running;
    bool pending;
    bool maybe_sent;
  };
  const auto record = [](bool accepted, bool maybe_sent, bool settled) {
    return OwedSend{"d", "acc", std::nullopt, std::nullopt, accepted, maybe_sent, settled};
  };
  // The last two columns are pending and maybe_sent. No case sets both, and a send that was
  // accepted or still runs sets neither, so its draft is not offered at all.
  const Case cases[] = {
      {"never sent", std::nullopt, false, true, false},
      {"ended unheard, work owed", record(false, false, false), false, false, true},
      {"ended unheard, Sent looked into", record(false, true, false), false, false, true},
      {"ended unheard, settled", record(false, true, true), false, false, true},
      {"accepted, work owed", record(true, false, false), false, false, false},
      {"its send still runs", record(false, false, false), true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    call("drafts_save_local", payload(draft("d")));
    if (c.record) {
      // A false result stands for success, here and in the other assertions on storing a record.
      ASSERT_FALSE(record_owed_send(*c.record, "Subject: Hello\r\n\r\nHi\r\n"));
    }
    if (c.send_running) {
      // Nobody else holds the record, so the claim is taken at once.
      boost::asio::io_context io;
      // The claim is a coroutine and needs a loop to run on; run returns once it has finished. The
      // claim itself outlives this io_context and holds until it is released below.
      boost::asio::co_spawn(io, claim_owed_send("d"), boost::asio::detached);
      io.run();
    }
    // The closing quote is part of the search, so only the id "d" itself matches and not a longer
    // one that starts with it.
    const auto listed = [this](const char* command) {
      return call(command).text.find(R"("id":"d")") != std::string::npos;
    };
    EXPECT_EQ(listed("drafts_pending"), c.pending);
    EXPECT_EQ(listed("drafts_maybe_sent"), c.maybe_sent);
    // Without this the claim would stay with the id, and later use of "d" in this process would
    // still see a running send.
    if (c.send_running) release_owed_send("d");
    // The next round uses the same id, so a record or draft left behind would decide its result.
    drop_owed_send("d");
    delete_local_draft("d");
  }
}

// What the user does with a draft outranks the record of its earlier send:
// a save ends what the record may still do to the draft and keeps its
// notice; a discard takes the record with the message it holds, unless the
// server took that message and its copy in Sent is still owed.
TEST_F(DraftCommandsTest, ASaveOrADiscardEndsTheHoldOfTheDraftsSendRecord) {
  struct Case {
    const char* name;
    OwedSend record;
    // Written as an earlier version did: the record and the message apart.
    bool earlier_version;
    const char* command;
    bool record_stays;
    bool maybe_sent;
    bool pending;
  };
  const auto record = [](bool accepted, bool maybe_sent, bool settled) {
    return OwedSend{"d", "acc", std::nullopt, std::nullopt, accepted, maybe_sent, settled};
  };
  // Each save keeps the record, and each discard drops it except for the accepted send. After a
  // save the draft is pending again only if its send was accepted; if that send ended unheard, the
  // draft stays under maybe sent.
  const Case cases[] = {
      {"unheard, work owed; saved", record(false, false, false), false, "drafts_save_local", true, true, false},
      {"unheard, an earlier version's; saved", record(false, false, false), true, "drafts_save_local", true, true,
       false},
      {"unheard, settled; saved", record(false, true, true), false, "drafts_save_local", true, true, false},
      {"accepted, work owed; saved", record(true, false, false), false, "drafts_save_local", true, false, true},
      {"unheard, work owed; discarded", record(false, false, false), false, "drafts_discard", false, false, false},
      {"unheard, an earlier version's; discarded", record(false, false, false), true, "drafts_discard", false, false,
       false},
      {"unheard, settled; discarded", record(false, true, true), false, "drafts_discard", false, false, false},
      {"accepted, work owed; discarded", record(true, false, false), false, "drafts_discard", true, false, false},
  };
  const std::string message = "Message-ID: <d@example.org>\r\nSubject: Hello\r\n\r\nHi\r\n";
  // With an error code the iterator does not throw on a folder that is absent but starts at its
  // end, so the result is then an empty list.
  const auto outbox = [] {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(data_dir_join("outbox"), ec))
      out.push_back(entry.path().filename());
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    call("drafts_save_local", payload(draft("d")));
    if (c.earlier_version) {
      std::string text;
      json::write(text, c.record);
      // Written by hand because record_owed_send is not used for this layout: d.json holds the
      // record alone and d.eml the message beside it. Both commands must treat the pair like a
      // record of the present form.
      ASSERT_FALSE(save_bytes_atomic(data_dir_join2("outbox", "d.json"), text));
      ASSERT_FALSE(save_bytes_atomic(data_dir_join2("outbox", "d.eml"), message));
    } else if (c.record.settled) {
      // Settling takes two steps, first the record with its message, then the update. The update
      // is what lets the message go, which the check of owed_send_message below relies on.
      ASSERT_FALSE(record_owed_send(c.record, message));
      ASSERT_FALSE(update_owed_send(c.record));
    } else {
      ASSERT_FALSE(record_owed_send(c.record, message));
    }
    Draft edited = draft("d");
    // Differs from the stored html, so a save really changes the draft that the record's send was
    // made from.
    edited.html = "<p>Hi, and more</p>";
    EXPECT_EQ(call(c.command, payload(edited)), resolved(R"({"ok":true,"data":true})"));

    const auto owed = list_owed_sends();
    // Asserted rather than expected, because owed[0] is read next and must exist.
    ASSERT_EQ(owed.size(), c.record_stays ? 1u : 0u);
    if (c.record_stays) {
      // Settled records do nothing more to the draft: nothing to mark.
      EXPECT_EQ(owed[0].draftChanged, !c.record.settled);
      // A record that still owes work keeps its message whole.
      EXPECT_EQ(owed_send_message("d"), c.record.settled ? std::nullopt : std::optional<std::string>(message));
    } else {
      // Looks at the folder and not at the listing, so a d.eml left alone without its record would
      // be noticed.
      EXPECT_TRUE(outbox().empty());
    }
    const auto listed = [this](const char* command) {
      return call(command).text.find(R"("id":"d")") != std::string::npos;
    };
    EXPECT_EQ(listed("drafts_maybe_sent"), c.maybe_sent);
    EXPECT_EQ(listed("drafts_pending"), c.pending);
    // Needed even after a discard, since the record of an accepted send survives it.
    drop_owed_send("d");
    delete_local_draft("d");
  }
}

}  // namespace
}  // namespace tw::testing
