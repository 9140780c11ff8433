/*
 * Checks drafts kept as one JSON file each in a drafts folder: saving, listing, deleting, and what
 * happens when these overlap. A draft's id determines its file name, while listing reads the files
 * back and trusts the id inside them. Saving filters attachments through a list of allowed paths,
 * and listing adds to that list, so the two share state beyond the folder. The later tests hold a
 * one-thread pool still so that a queued save meets a newer save or removal in a known order.
 */
#include "drafts/local_drafts.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "files/allowed_attachments.hpp"
#include "store/clock.hpp"
#include "store/data_dir.hpp"
#include "store/store_fixture.hpp"

namespace tw {
namespace {

using namespace tw::testing;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Fills in the fields a stored draft needs in order to list. The time given here survives only
// when the JSON is written directly, because saving stamps its own.
Draft make_draft(std::string id, std::int64_t updated_at = 0) {
  Draft draft;
  draft.id = std::move(id);
  draft.accountId = "acc-1";
  draft.to = {"Jane <jane@x.de>"};
  draft.subject = "Hello";
  draft.html = "<p>Hi</p>";
  draft.updatedAt = updated_at;
  return draft;
}

// Used to write files without going through a save, which would replace the time and filter the
// attachments.
std::string draft_json(const Draft& draft) {
  std::string json;
  serialize_draft(json, draft);
  return json;
}

std::vector<std::string> ids(const std::vector<Draft>& drafts) {
  std::vector<std::string> out;
  for (const auto& draft : drafts) out.push_back(draft.id);
  return out;
}

class LocalDraftsTest : public ::testing::Test {
 protected:
  // Writes a draft file directly, as an earlier run would have left it.
  void put(const std::string& file_name, const std::string& content) {
    write_text(drafts_ / file_name, content);
  }

  ScratchDir scratch_;
  // Sends the store to the scratch folder for the length of a test; it is declared after scratch_
  // because it takes its path.
  DataDirOverride data_dir_{scratch_.path()};
  fs::path drafts_ = scratch_ / "drafts";
};

TEST_F(LocalDraftsTest, SaveListDelete) {
  Draft draft = make_draft("d1", 7);
  draft.text = "Hi";
  draft.serverRef = MessageRef{"acc-1", "Drafts", 12};

  // The two clock readings bracket the save, so the stamped time can be checked without knowing
  // its exact value.
  const std::int64_t before = unix_millis_now();
  save_local_draft(draft);
  const std::int64_t after = unix_millis_now();
  EXPECT_EQ(draft.updatedAt, 7) << "the caller's draft is left alone";
  EXPECT_EQ(draft_path("d1"), drafts_ / "d1.json");
  EXPECT_EQ(mode_of(drafts_), 0700u);
  EXPECT_EQ(mode_of(drafts_ / "d1.json"), 0600u);

  auto listed = list_local_drafts();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_GE(listed[0].updatedAt, before);
  EXPECT_LE(listed[0].updatedAt, after);
  Draft expected = draft;
  // The stamp is the one field allowed to differ from the caller's draft, so it is copied over
  // before the full comparison.
  expected.updatedAt = listed[0].updatedAt;
  EXPECT_EQ(listed[0], expected);

  draft.subject = "Second version";
  save_local_draft(draft);
  // The second save replaced the file and left no temporary one next to it.
  EXPECT_EQ(names_in(drafts_), std::vector<std::string>{"d1.json"});
  listed = list_local_drafts();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].subject, "Second version");
  EXPECT_GE(listed[0].updatedAt, expected.updatedAt);

  delete_local_draft("d1");
  EXPECT_TRUE(names_in(drafts_).empty());
  EXPECT_TRUE(list_local_drafts().empty());
}

TEST_F(LocalDraftsTest, IdsBecomeSafeFileNames) {
  // Dots, slashes and capitals are written as percent codes: "." becomes %2E, "/" becomes %2F and
  // "E" becomes %45. The id thus cannot leave the drafts folder, and ids that differ only in case
  // get names that differ even where case is ignored.
  save_local_draft(make_draft("../Evil/ID"));
  save_local_draft(make_draft(""));
  EXPECT_EQ(names_in(drafts_), (std::vector<std::string>{"%2E%2E%2F%45vil%2F%49%44.json", ".json"}));
  // A draft with an empty id is still a draft: it lists and can be discarded.
  auto listed = ids(list_local_drafts());
  std::ranges::sort(listed);
  EXPECT_EQ(listed, (std::vector<std::string>{"", "../Evil/ID"}));
  delete_local_draft("");
  delete_local_draft("../Evil/ID");
  EXPECT_TRUE(names_in(drafts_).empty());
}

TEST_F(LocalDraftsTest, OnlyChosenAttachmentPathsAreStored) {
  write_text(scratch_ / "chosen.pdf", "12345");
  const std::string chosen = (scratch_ / "chosen.pdf").string();
  // Going through this call is what puts the path on the allowed list; the other file is written
  // below but never passed to it.
  ASSERT_EQ(attachments_from_paths({chosen}).size(), 1u);
  const std::string never_chosen = (scratch_ / "secret.key").string();
  write_text(never_chosen, "k");
  const AttachmentSource source{"acc-1", "INBOX", 4, 1};

  Draft draft = make_draft("d1");
  // An attachment with a path that was not chosen is dropped whole, even when it also names a mail
  // source ("both.key"). One without a path is kept. The last path reaches the chosen file by way
  // of "/./" and is accepted, but stored as it was written.
  draft.attachments = {
      {"secret.key", 1, never_chosen, std::nullopt},
      {"chosen.pdf", 5, chosen, std::nullopt},
      {"from mail.txt", 9, std::nullopt, source},
      {"both.key", 1, never_chosen, source},
      {"neither", 0, std::nullopt, std::nullopt},
      {"chosen again.pdf", 5, (scratch_ / "." / "chosen.pdf").string(), std::nullopt},
  };
  save_local_draft(draft);
  // The filter works on what is stored, not on the caller's draft, which keeps all six
  // attachments.
  EXPECT_EQ(draft.attachments.size(), 6u);

  const auto listed = list_local_drafts();
  ASSERT_EQ(listed.size(), 1u);
  const std::vector<OutgoingAttachment> expected{
      {"chosen.pdf", 5, chosen, std::nullopt},
      {"from mail.txt", 9, std::nullopt, source},
      {"neither", 0, std::nullopt, std::nullopt},
      {"chosen again.pdf", 5, (scratch_ / "." / "chosen.pdf").string(), std::nullopt},
  };
  EXPECT_EQ(listed[0].attachments, expected);
  EXPECT_FALSE(is_allowed_attachment(never_chosen));
}

TEST_F(LocalDraftsTest, ListingAllowsTheAttachmentsOfStoredDrafts) {
  // No such file is created, so the path is allowed on the strength of the stored draft alone.
  const std::string earlier = (scratch_ / "from an earlier run.pdf").string();
  Draft draft = make_draft("d1");
  draft.attachments = {{"from an earlier run.pdf", 3, earlier, std::nullopt}};
  put("d1.json", draft_json(draft));
  EXPECT_FALSE(is_allowed_attachment(earlier));
  // The call matters here for its side effect: listing puts the paths of the drafts it reads on
  // the allowed list.
  EXPECT_EQ(list_local_drafts().size(), 1u);
  EXPECT_TRUE(is_allowed_attachment(earlier));
}

TEST_F(LocalDraftsTest, NewestFirstAndEqualTimesInListingOrder) {
  const std::pair<const char*, std::int64_t> stored[] = {{"a", 5}, {"b", 9}, {"c", 5}, {"d", -1}, {"e", 5}};
  for (const auto& [id, time] : stored) put(std::string(id) + ".json", draft_json(make_draft(id, time)));

  // Directory order differs between file systems, so the expected order of a, c and e is read from
  // the folder rather than fixed. It holds because nothing changes the folder between this loop
  // and the listing, and it requires a sort that keeps equal times in place.
  std::vector<std::string> equal_times;
  for (const auto& entry : fs::directory_iterator(drafts_)) {
    const auto id = entry.path().stem().string();
    if (id != "b" && id != "d") equal_times.push_back(id);
  }
  std::vector<std::string> expected{"b"};
  expected.insert(expected.end(), equal_times.begin(), equal_times.end());
  expected.push_back("d");
  EXPECT_EQ(ids(list_local_drafts()), expected);
}

TEST_F(LocalDraftsTest, BadEntriesAreSkippedWhileTheOthersList) {
  put("good1.json", draft_json(make_draft("good1", 2)));
  put("broken.json", "{\"id\":\"broken\",");
  put("no-account.json", "{\"id\":\"x\"}");
  put("good2.json", draft_json(make_draft("good2", 1)));
  // A folder whose name ends like a draft file; it must be reported and passed over like the
  // damaged files.
  fs::create_directories(drafts_ / "folder.json" / "inner.json");

  CaptureStderr();
  const auto listed = list_local_drafts();
  const std::string log = GetCapturedStderr();
  EXPECT_EQ(ids(listed), (std::vector<std::string>{"good1", "good2"}));
  EXPECT_NE(log.find("[store] " + (drafts_ / "broken.json").string() + ": EOF while parsing"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[store] " + (drafts_ / "no-account.json").string() + ": missing field `accountId`"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[store] " + (drafts_ / "folder.json").string() + ": Is a directory (os error 21)"),
            std::string::npos)
      << log;
  // One line per bad entry and nothing about the two good drafts.
  EXPECT_EQ(std::ranges::count(log, '\n'), 3) << log;
}

TEST_F(LocalDraftsTest, LeftoversOfInterruptedSavesAreNoDrafts) {
  save_local_draft(make_draft("d1"));
  const std::string complete = read_text(drafts_ / "d1.json");
  // What a save cut short between writing and renaming leaves beside the draft.
  put("d1.0123456789abcdef0123456789abcdef.tmp", complete);
  // Each of the three leftovers holds a complete, valid draft, so they can be told apart from
  // drafts by name alone.
  put("d1.json.unreadable-1700000000000", complete);
  put("notes.txt", complete);
  EXPECT_EQ(ids(list_local_drafts()), std::vector<std::string>{"d1"});
}

TEST_F(LocalDraftsTest, MissingFolderListsNothingAndCreatesNothing) {
  EXPECT_TRUE(list_local_drafts().empty());
  EXPECT_FALSE(fs::exists(drafts_));
}

TEST_F(LocalDraftsTest, ListedUnderTheIdTheFileCarries) {
  put("old-name.json", draft_json(make_draft("new-id")));
  EXPECT_EQ(ids(list_local_drafts()), std::vector<std::string>{"new-id"});
  // Deleting derives the file name from the id, here new-id.json, which does not exist. The file
  // under its old name therefore stays.
  delete_local_draft("new-id");
  EXPECT_EQ(names_in(drafts_), std::vector<std::string>{"old-name.json"});
}

TEST_F(LocalDraftsTest, DeletingNeverFollowsALink) {
  ScratchDir outside;
  write_text(outside / "folder" / "keep.txt", "keep");
  write_text(outside / "file.txt", "keep");
  fs::create_directories(drafts_);
  // These entries carry the names the ids below translate to, so each delete meets a link, a
  // dangling link or a real folder in place of a draft file.
  fs::create_directory_symlink(outside / "folder", drafts_ / "to-folder.json");
  fs::create_symlink(outside / "file.txt", drafts_ / "to-file.json");
  fs::create_symlink(outside / "gone", drafts_ / "dangling.json");
  write_text(drafts_ / "real-folder.json" / "sub" / "x.txt", "x");

  CaptureStderr();
  // Includes an id with no file at all: deleting something absent is not an error and logs
  // nothing.
  for (const char* id : {"to-folder", "to-file", "dangling", "real-folder", "never-saved"})
    delete_local_draft(id);
  EXPECT_EQ(GetCapturedStderr(), "");
  // The real folder is removed with its content, while for the links only the link goes, as the
  // two files outside show.
  EXPECT_TRUE(names_in(drafts_).empty());
  EXPECT_EQ(read_text(outside / "folder" / "keep.txt"), "keep");
  EXPECT_EQ(read_text(outside / "file.txt"), "keep");
}

TEST_F(LocalDraftsTest, ConditionalDeleteKeepsWhatWasSavedAfterTheSnapshot) {
  Draft first = make_draft("d1");
  first.subject = "first";
  Draft later = make_draft("d1");
  later.subject = "typed later";
  struct Case {
    const char* name;
    bool saved_before;  // a file stood there when the snapshot was taken
    bool saved_after;   // another save landed after it
    std::vector<std::string> left;
  };
  // The two middle rows protect a later save both when a file stood there at the snapshot and when
  // none did. In the last row there is nothing to delete, and the call must cope with that.
  const Case cases[] = {
      {"unchanged", true, false, {}},
      {"saved again", true, true, {"typed later"}},
      {"first saved after", false, true, {"typed later"}},
      {"never saved", false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.saved_before) {
      // A save returns an error when it fails and nothing when it works, hence the inverted check.
      ASSERT_FALSE(save_local_draft(first));
    }
    // Taken between the two saves, this is the version the conditional delete later compares with
    // the disk. It is empty when no file exists.
    const auto version = local_draft_version("d1");
    EXPECT_EQ(version.has_value(), c.saved_before);
    if (c.saved_after) {
      ASSERT_FALSE(save_local_draft(later));
    }
    delete_local_draft_if_unchanged("d1", version);
    std::vector<std::string> left;
    for (const auto& draft : list_local_drafts()) left.push_back(draft.subject);
    EXPECT_EQ(left, c.left);
    // Clears what the case left so that the next one starts without a file.
    delete_local_draft("d1");
  }

  // A folder in the draft's place is no newer draft.
  write_text(drafts_ / "d2.json" / "x.txt", "x");
  // A folder has no version and so counts as "no draft was there", which matches the nullopt
  // passed below and lets the delete remove it.
  EXPECT_FALSE(local_draft_version("d2"));
  delete_local_draft_if_unchanged("d2", std::nullopt);
  EXPECT_TRUE(names_in(drafts_).empty());
}

// A one-thread pool held by a first job until the test lets it go: a save
// queued behind it runs once the test has done what comes "later".
class HeldPool {
 public:
  HeldPool() {
    // The shared future makes the job copyable, which a plain future would not, and the single
    // worker stays blocked in wait until the promise is fulfilled.
    pool_.spawn([held = release_.get_future().share()] { held.wait(); });
  }
  // The pool is declared last and so destroyed first. The held job has to be released before that,
  // or its worker would still be waiting on the promise.
  ~HeldPool() { let_go(); }
  BlockingPool& pool() { return pool_; }
  void let_go() {
    // Setting a promise twice throws, and the destructor calls this again after a test has already
    // let go; the flag makes the second call do nothing.
    if (!released_) release_.set_value();
    released_ = true;
  }
  // Returns once every job queued so far has run.
  void drain() {
    // The promise is shared with the job so that it lives until the job has finished with it, even
    // if this function has already returned.
    auto done = std::make_shared<std::promise<void>>();
    auto ran = done->get_future();
    pool_.spawn([done] { done->set_value(); });
    // Blocks for good if the first job has not been let go, so let_go has to come before.
    ran.wait();
  }

 private:
  std::promise<void> release_;
  bool released_ = false;
  // With a single thread the jobs run one after another, which the held start and drain both build
  // on.
  BlockingPool pool_{1};
};

// Reads through the listing, so it shows what is on disk now and not what is still queued.
std::vector<std::string> subjects() {
  std::vector<std::string> out;
  for (const auto& draft : list_local_drafts()) out.push_back(draft.subject);
  return out;
}

// Saves run on the blocking pool, so one asked earlier may reach the disk
// after a later save or removal of the same draft: it must then leave the
// file as the later one left it, and report no error (the later word
// stands). A removal that keeps an unchanged file also keeps one whose
// later save is still to land.
TEST_F(LocalDraftsTest, ALateSaveNeverPutsAnOlderDraftBack) {
  Draft stored = make_draft("d1");
  stored.subject = "stored";
  Draft early = make_draft("d1");
  early.subject = "early";
  Draft later = make_draft("d1");
  later.subject = "later";
  // What happens while the early save is still waiting in the queue.
  enum class Then { save, remove, remove_if_unchanged, save_pooled_too };
  struct Case {
    const char* name;
    Then then;
    std::vector<std::string> left;
    // Whether the early save wrote its file; if it was overtaken, its outcome carries no version.
    bool early_landed;
  };
  // In the first two rows the direct action reaches the disk before the queued save, which must
  // then give way. In the last row both saves are queued: the early one writes, then the later one
  // replaces it, so both have a version and "later" is left.
  const Case cases[] = {
      {"a save asked later", Then::save, {"later"}, false},
      {"a removal asked later", Then::remove, {}, false},
      {"a removal of the stored version", Then::remove_if_unchanged, {"early"}, true},
      {"a pooled save asked later", Then::save_pooled_too, {"later"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(save_local_draft(stored));
    const auto stored_version = local_draft_version("d1");
    HeldPool held;
    boost::asio::io_context io;
    std::optional<LocalDraftSave> early_outcome;
    std::optional<LocalDraftSave> later_outcome;
    // Builds a completion handler that stores the outcome. After an exception the target stays
    // empty, which the check for early_outcome below turns into a failure.
    auto keep = [](std::optional<LocalDraftSave>& into) {
      return [&into](const std::exception_ptr& failure, LocalDraftSave outcome) {
        if (!failure) into = std::move(outcome);
      };
    };
    boost::asio::co_spawn(io, save_local_draft_pooled(early, held.pool()), keep(early_outcome));
    io.poll();  // the early save is queued behind the held job
    switch (c.then) {
      case Then::save:
        ASSERT_FALSE(save_local_draft(later));
        break;
      case Then::remove:
        delete_local_draft("d1");
        break;
      case Then::remove_if_unchanged:
        // The file still is the stored version, so by comparison alone it would be deleted. It has
        // to stay because the early save was asked for after that version was taken, as the next
        // check confirms.
        delete_local_draft_if_unchanged("d1", stored_version);
        EXPECT_EQ(subjects(), std::vector<std::string>{"stored"});
        break;
      case Then::save_pooled_too:
        boost::asio::co_spawn(io, save_local_draft_pooled(later, held.pool()), keep(later_outcome));
        io.poll();
        break;
    }
    // Releasing the worker comes before io.run, which blocks this thread until the coroutines have
    // finished.
    held.let_go();
    io.run();
    ASSERT_TRUE(early_outcome);
    EXPECT_FALSE(early_outcome->error);
    EXPECT_EQ(early_outcome->version.has_value(), c.early_landed);
    // With two pooled saves the file on disk belongs to the later one, so it is that version which
    // must match.
    if (later_outcome) {
      EXPECT_FALSE(later_outcome->error);
      EXPECT_EQ(later_outcome->version, local_draft_version("d1"));
    } else if (c.early_landed) {
      EXPECT_EQ(early_outcome->version, local_draft_version("d1"));
    }
    EXPECT_EQ(subjects(), c.left);
    EXPECT_TRUE(names_in(drafts_).size() <= 1) << "a temporary file stayed";
    // Removes the remaining draft so that the next case starts from its own stored version.
    delete_local_draft("d1");
  }
}

// The send's copy of its draft is in place at once and synced later on the
// pool; the send's removal of the draft before that sync leaves no file.
TEST_F(LocalDraftsTest, ASaveSyncedLaterIsInPlaceAtOnce) {
  HeldPool held;
  // The worker is still held at this point, so the subject seen below cannot depend on any job of
  // the pool.
  ASSERT_FALSE(save_local_draft_now(make_draft("d1"), held.pool()));
  EXPECT_EQ(subjects(), std::vector<std::string>{"Hello"});
  delete_local_draft("d1");
  held.let_go();
  // Runs the postponed sync to its end before the folder is checked; otherwise the test could pass
  // before the sync had a chance to bring the file back.
  held.drain();
  EXPECT_TRUE(names_in(drafts_).empty());
}

TEST(LocalDrafts, AFailedSaveIsReturnedAndKeepsTheStoredVersion) {
  ScratchDir scratch;
  write_text(scratch / "not-a-folder", "x");
  {
    // The data folder itself is a regular file, so no drafts folder can be made in it. The inner
    // scope ends this override before the next one begins.
    DataDirOverride data_dir(scratch / "not-a-folder");
    const auto error = save_local_draft(make_draft("d1"));
    ASSERT_TRUE(error);
    EXPECT_EQ(format_io_error(*error), "Not a directory (os error 20)");
  }
  DataDirOverride data_dir(scratch / "data");
  Draft first = make_draft("d1");
  first.subject = "first";
  ASSERT_FALSE(save_local_draft(first));
  Draft second = first;
  second.subject = "second, a longer subject than the first";
  {
    // The limit is the size of the first draft's file. The second differs by a longer subject, so
    // its write breaks off partway, and the stored draft must not have been opened for overwriting
    // by then.
    FileSizeLimit limit(fs::file_size(draft_path("d1")));
    EXPECT_TRUE(save_local_draft(second));
  }
  // Read after the limit has ended; one draft with the old subject shows that the failed save
  // replaced nothing.
  const auto listed = list_local_drafts();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].subject, "first");
}

}  // namespace
}  // namespace tw
