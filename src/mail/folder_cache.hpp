#pragma once
// The engine's files under the data directory, per account A (file key of
// the account id) and folder F (file key of the decoded folder path):
//
//   cache/A/folders.json        the folder list, in sidebar order
//   cache/A/folders/F.json      the folder's cached message list
//   cache/A/bodies/F/U.json     one opened message (U: its UID)
//   cache/A/moves.json          half-done moves (unfinished_moves.hpp)
//
// Every file is replaced whole and atomically, without a sync: all of it is
// rebuilt from the server, and a system crash that leaves an older or an
// empty file costs a fuller listing, no mail. Nothing here reports a failure
// to its caller: a file that cannot be written leaves a "[cache] " line on
// standard error and the previous file in place, a missing or unusable file
// reads as absent.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "records/detail.hpp"
#include "records/folder.hpp"
#include "records/message.hpp"

namespace tw {

// Summaries kept per folder list; older ones are dropped and hasMore set.
inline constexpr std::size_t FOLDER_CACHE_LIMIT = 2000;
// Body files kept per folder; the oldest by last write go first.
inline constexpr std::size_t BODY_CACHE_LIMIT = 300;

std::filesystem::path account_cache_dir(std::string_view account_id);
std::filesystem::path folder_list_path(std::string_view account_id);
std::filesystem::path folder_cache_path(std::string_view account_id, std::string_view folder);
std::filesystem::path body_cache_dir(std::string_view account_id, std::string_view folder);
std::filesystem::path body_cache_file(std::string_view account_id, std::string_view folder, std::uint32_t uid);

// A folder (not followed through a link) with everything below it, else the
// single file. Failures, a missing path included, are ignored.
void remove_path(const std::filesystem::path& path);

// How many times this process has written or removed a folder's list file
// (or a whole account cache). A list read while the count stood at N is
// current as long as the count is still N.
std::uint64_t folder_cache_changes();

// The folder's cached list, or none when there is no usable file.
std::optional<FolderCache> read_folder_cache(std::string_view account_id, std::string_view folder);

// Cuts `cache` to the 2000 newest summaries (setting hasMore when it cut
// anything) and saves it. The caller goes on with the cut record.
void write_folder_cache(std::string_view account_id, std::string_view folder, FolderCache& cache);

// The folder's list file and all its cached bodies. Takes no lock.
void remove_folder_cache(std::string_view account_id, std::string_view folder);

// The account's whole cache tree. An empty id is refused: its file key is
// empty too, and the path would be the cache root of every account.
void remove_account_cache(std::string_view account_id);

// The last saved folder list; empty when there is none.
std::vector<Folder> read_folder_list_cache(std::string_view account_id);
void write_folder_list_cache(std::string_view account_id, const std::vector<Folder>& folders);

// Under the cache lock: drops the summaries of these UIDs from the folder's
// list (total and hasMore stay), then deletes their body files, also when the
// folder has no list file.
void remove_cached_messages(std::string_view account_id, std::string_view folder,
                            const std::vector<std::uint32_t>& uids);

// Under the cache lock: sets one flag of the cached summaries of these UIDs
// to `value`: "\Flagged" sets flagged, "\Seen" seen, any other name answered.
// A folder without a list file stays without one.
void set_cached_flag(std::string_view account_id, std::string_view folder, const std::vector<std::uint32_t>& uids,
                     std::string_view flag, bool value);

// Saves the opened message under its account, folder and UID, then prunes the
// folder's bodies to the 300 newest files (the one just written among them).
void write_body_cache(const MessageDetail& detail);

// The opened message as cached, or none.
std::optional<MessageDetail> read_body_cache(std::string_view account_id, std::string_view folder,
                                             std::uint32_t uid);

// The folder's cached list as a page with fromCache set; an empty page with
// total 0 when nothing is cached. Writes nothing.
MessagePage cached_page(std::string_view account_id, std::string_view folder);

}  // namespace tw
