#pragma once
// A data file that exists but does not parse is treated as absent by its
// reader, so the next save would replace it and lose whatever it still held
// (every account, for one bad byte). Readers of the user's own files note
// such files here; the first save that would replace one keeps a copy aside
// first. A cache is rebuilt from the server and never noted: no copy of it
// is kept. Every reader says once what it found wrong with a file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "store/io_error.hpp"

namespace tw {

// The identity of one version of a file: a save through rename makes a new one.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool operator==(const FileIdentity&) const = default;
};

// Writes "[store] <path>: <what>" the first time `what` is found of this
// version of the file: readers that meet it again, a listing after a
// listing, say nothing more, and a new file put in its place is told anew.
void report_file_once(const std::filesystem::path& path, FileIdentity identity, std::string_view what);

void note_unreadable_file(const std::filesystem::path& path, FileIdentity identity);
void forget_unreadable_file(const std::filesystem::path& path);

// When `target` is still the version noted as unreadable, copies it to
// "<name>.unreadable-<unix ms>" beside it (a name no reader takes for a data
// file) and logs that under "[store] ". A failed copy is returned and the note
// kept, so the caller must not replace the file.
std::optional<FileError> rescue_unreadable_file(const std::filesystem::path& target);

}  // namespace tw
