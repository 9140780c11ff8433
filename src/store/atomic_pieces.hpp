#pragma once
// Whole-file replacement as in atomic_file.hpp, with the bytes given piece by
// piece, so a large file is never held whole in memory.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "store/atomic_file.hpp"
#include "store/io_error.hpp"

namespace tw {

// Each call appends the next piece to `piece` (handed over empty) and returns
// false once it has appended the last one.
using PieceSource = std::function<bool(std::string& piece)>;

// write_new_file with the bytes taken from `next` until it is done.
std::optional<FileError> write_new_file(const std::filesystem::path& path, const PieceSource& next);

// save_bytes_atomic with the bytes taken from `next`.
std::optional<FileError> save_pieces_atomic(const std::filesystem::path& target, const PieceSource& next,
                                            FileSync sync = FileSync::flushed);

}  // namespace tw
