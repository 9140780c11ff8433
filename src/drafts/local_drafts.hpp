#pragma once
// Local drafts: the composer's autosave store and the safety copy of a
// message while its send waits to be undone. One JSON file per draft in the
// folder "drafts" of the data directory, named after the draft's id; the
// folder listing is the list of drafts.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// before, if any, stays as it was.
std::optional<FileError> save_local_draft(const Draft& draft);

// Removes the draft's file, or a real folder standing at its path with its
// contents. A link there is removed itself and never followed. Failures,
// a missing file included, are ignored.
void delete_local_draft(std::string_view id);

// What the draft's file holds now, none when no readable file stands there
// (a link or a folder at its path is no file). A save that took this
// snapshot can later tell its own version from a newer one.
std::optional<std::string> local_draft_version(std::string_view id);

// As delete_local_draft, except that a file holding anything but `version`
// stays: a save that landed after the snapshot was taken (or a file where
// there was none) is newer than what the caller has stored elsewhere.
void delete_local_draft_if_unchanged(std::string_view id, const std::optional<std::string>& version);

// Every "*.json" file of the drafts folder that reads as a Draft, newest
// `updatedAt` first (equal times in listing order). Other entries, such as
// the temporary file of an interrupted save, are not drafts; a file that
// does not parse is logged under "[store] " and skipped. The attachment
// paths of the listed drafts join the allow-list, so restored drafts can be
// sent. A missing or unreadable folder gives none.
std::vector<Draft> list_local_drafts();

}  // namespace tw
