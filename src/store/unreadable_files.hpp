#pragma once
// A data file that exists but does not parse is treated as absent by its
// reader, so the next save would replace it and lose whatever it still held
// (every account, for one bad byte). Readers note such files here; the first
// save that would replace one keeps a copy aside first.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "store/io_error.hpp"

namespace tw {

// The identity of one version of a file: a save through rename makes a new one.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool operator==(const FileIdentity&) const = default;
};

void note_unreadable_file(const std::filesystem::path& path, FileIdentity identity);
void forget_unreadable_file(const std::filesystem::path& path);

// When `target` is still the version noted as unreadable, copies it to
// "<name>.unreadable-<unix ms>" beside it (a name no reader takes for a data
// file) and logs that under "[store] ". A failed copy is returned and the note
// kept, so the caller must not replace the file.
std::optional<FileError> rescue_unreadable_file(const std::filesystem::path& target);

}  // namespace tw
