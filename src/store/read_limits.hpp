#pragma once
// The most a reader takes from each kind of file in the data directory. Each
// is above the largest file the program itself writes there, with its reason
// beside it, so only a file planted or damaged by something else meets it;
// such a file is set aside like one that cannot be read, and memory stays
// bounded whatever lies there. Each is also what such a file costs a
// listing that meets it, read once: no cap is far above what is written.

#include <algorithm>
#include <cstddef>

#include "store/message_limit.hpp"

namespace tw {

inline constexpr std::size_t KIB = std::size_t{1} << 10;
inline constexpr std::size_t MIB = std::size_t{1} << 20;

// A few hundred bytes of preferences.
inline constexpr std::size_t SETTINGS_FILE_LIMIT = 1 * MIB;
// Size, position and flags of a handful of windows.
inline constexpr std::size_t WINDOW_STATE_FILE_LIMIT = 1 * MIB;
// An account is a few kilobytes (names, servers, aliases).
inline constexpr std::size_t ACCOUNTS_FILE_LIMIT = 16 * MIB;
// A hundred-odd bytes per address ever written to.
inline constexpr std::size_t CONTACTS_FILE_LIMIT = 64 * MIB;
// A move names its folders and UIDs: a megabyte holds a hundred thousand.
inline constexpr std::size_t MOVES_FILE_LIMIT = 64 * MIB;
// A folder is its path, delimiter and a few flags.
inline constexpr std::size_t FOLDER_LIST_FILE_LIMIT = 64 * MIB;
// At most 2000 summaries, each its headers and addresses.
inline constexpr std::size_t FOLDER_CACHE_FILE_LIMIT = 256 * MIB;
// A message's detail holds its HTML with the images embedded, below 32 MiB
// (mime/detail.hpp), its plain text beside it and the JSON escapes of both.
// A larger detail is not kept (write_body_cache): opening it fetches it again.
inline constexpr std::size_t BODY_CACHE_FILE_LIMIT = 128 * MIB;
// A draft holds what the composer wrote and at most one message it quotes as
// the reader shows it, below 32 MiB; attachments are named, not held. A save
// of a larger draft is refused, so that none is written that reads back as
// too large.
inline constexpr std::size_t DRAFT_FILE_LIMIT = 64 * MIB;
// An outbox record and the message it sends, as the program built it from
// the draft and its attachments: the largest message and its record line of
// at most a megabyte. Of it only that first line is read for a listing.
inline constexpr std::size_t SEND_RECORD_FILE_LIMIT = MESSAGE_SIZE_LIMIT + 1 * MIB;
// The largest of the above: a file put aside for any reader.
inline constexpr std::size_t DATA_FILE_LIMIT =
    std::max({SETTINGS_FILE_LIMIT, WINDOW_STATE_FILE_LIMIT, ACCOUNTS_FILE_LIMIT, CONTACTS_FILE_LIMIT,
              MOVES_FILE_LIMIT, FOLDER_LIST_FILE_LIMIT, FOLDER_CACHE_FILE_LIMIT, BODY_CACHE_FILE_LIMIT,
              DRAFT_FILE_LIMIT, SEND_RECORD_FILE_LIMIT});
// The desktop's list of default applications, which other programs write.
inline constexpr std::size_t MIMEAPPS_LIST_LIMIT = 16 * MIB;

}  // namespace tw
