#pragma once
// The files the user attaches, read as untrusted input: a path chosen in the
// picker, dropped on the window or named by a draft file may name anything
// by the time it is read (a FIFO, a device, a socket, a file that keeps
// growing). Only a regular file is opened, never with an open that could
// wait, and no more of it is read than its size when it was opened, at most
// what a message can carry.

#include <cstdint>
#include <string>
#include <string_view>

#include "records/error.hpp"
#include "store/io_error.hpp"
#include "store/message_limit.hpp"

namespace tw {

// The least room `bytes` take in a message: Base64, four characters for
// every three bytes, line ends not counted.
constexpr std::uint64_t encoded_attachment_size(std::uint64_t bytes) { return (bytes + 2) / 3 * 4; }

// The largest file whose Base64 form fits in the largest message: a larger
// one could never be sent, so it is not read.
inline constexpr std::uint64_t ATTACHMENT_FILE_LIMIT = MESSAGE_SIZE_LIMIT / 4 * 3;
static_assert(encoded_attachment_size(ATTACHMENT_FILE_LIMIT) <= MESSAGE_SIZE_LIMIT);

// Why the attachment `filename` cannot be read, as the page tells it: code
// storage, the detail "<filename>: <why>", the kind that names the file.
CommandError attachment_error(std::string_view filename, const FileError& error);

// The message with its attachments would be larger than `limit`: code
// tooLarge, as a server's refusal of its size, of its own kind.
CommandError message_too_large_error(std::uint64_t limit);

// The size of what `path` names (links followed) when it is a regular file
// of at most `limit` bytes; nothing is opened.
Result<std::uint64_t> examine_attachment_file(const std::string& path, std::string_view filename,
                                              std::uint64_t limit = ATTACHMENT_FILE_LIMIT);

// The content of what `path` names, when it is a regular file of at most
// `limit` bytes: as much as it held when it was opened, also when it grows
// meanwhile. Reads from the disk: run it on the blocking pool.
Result<std::string> read_attachment_file(const std::string& path, std::string_view filename,
                                         std::uint64_t limit = ATTACHMENT_FILE_LIMIT);

}  // namespace tw
