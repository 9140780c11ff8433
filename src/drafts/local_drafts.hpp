#pragma once
// Local drafts: the composer's autosave store and the safety copy of a
// message while its send waits to be undone. One JSON file per draft in the
// folder "drafts" of the data directory, named after the draft's id; the
// folder listing is the list of drafts.

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/blocking_pool.hpp"
#include "records/attachment.hpp"
#include "records/draft.hpp"
#include "store/io_error.hpp"

namespace tw {

// DATA_DIR/drafts/<safe_file_key(id)>.json
std::filesystem::path draft_path(std::string_view id);

// Keeps, in order, the attachments without a path or with a path on the
// allow-list of files the user chose.
void retain_allowed_attachments(std::vector<OutgoingAttachment>& attachments);

// Stores a copy of the draft with `updatedAt` set to now and without the
// attachments whose path the user did not choose; the caller's draft keeps
// its own `updatedAt`. A failed write is returned, and the file stored
// before, if any, stays as it was. The file and its folder are synced, on
// the caller's thread: a thread that serves connections uses one of the two
// below instead.
//
// The writes of one draft land in the order they were asked for: a save or
// removal asked later wins over an earlier save still running, which then
// leaves the file alone (and reports no error: a later word stands).
std::optional<FileError> save_local_draft(const Draft& draft);

struct LocalDraftSave {
  std::optional<FileError> error;
  // The file's content as this save wrote it; none when it failed or a
  // later save or removal came first.
  std::optional<std::string> version;
};

// save_local_draft, its syncs run on `pool`. Its place in the order is taken
// when called, before the caller awaits it.
boost::asio::awaitable<LocalDraftSave> save_local_draft_pooled(const Draft& draft,
                                                               BlockingPool& pool = BlockingPool::shared());

// save_local_draft, the file in place when it returns, but not yet on the
// disk: it and its folder are synced on `pool` afterwards.
std::optional<FileError> save_local_draft_now(const Draft& draft,
                                              BlockingPool& pool = BlockingPool::shared());

// Removes the draft's file, or a real folder standing at its path with its
// contents. A link there is removed itself and never followed. Failures,
// a missing file included, are ignored. Runs at once, without a sync (a
// file that comes back after a system crash is one draft too many, not a
// loss), and outranks every save asked before it.
void delete_local_draft(std::string_view id);

// What the draft's file holds now, none when no readable file stands there
// (a link or a folder at its path is no file). A save that took this
// snapshot can later tell its own version from a newer one.
std::optional<std::string> local_draft_version(std::string_view id);

// As delete_local_draft, except that a file holding anything but `version`
// stays: a save that landed after the snapshot was taken (or a file where
// there was none) is newer than what the caller has stored elsewhere. So
// does a file with a save asked after the one that put it there still to
// land.
// Answers whether the file went.
bool delete_local_draft_if_unchanged(std::string_view id, const std::optional<std::string>& version);

// save_local_draft_pooled, only while the file holds `version` and no
// other save of the draft is under way; otherwise nothing is written and
// the answer has neither an error nor a version.
boost::asio::awaitable<LocalDraftSave> save_local_draft_over(Draft draft,
                                                             std::optional<std::string> version,
                                                             BlockingPool& pool = BlockingPool::shared());

// Every "*.json" file of the drafts folder that reads as a Draft, newest
// `updatedAt` first (equal times in listing order). Other entries, such as
// the temporary file of an interrupted save, are not drafts; a file that
// does not parse is logged under "[store] " and skipped. The attachment
// paths of the listed drafts join the allow-list, so restored drafts can be
// sent. A missing or unreadable folder gives none.
std::vector<Draft> list_local_drafts();

}  // namespace tw
