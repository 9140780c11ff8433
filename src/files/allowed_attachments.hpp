#pragma once
// The allow-list of local files the user chose (by the picker, by dropping
// them on the window, or as attachments of a stored draft). Only these files
// may be read into outgoing mail.
//
// Paths are compared by their "/"-separated components: repeated and
// trailing separators and "." components do not count, letter case does,
// "\" is an ordinary character, and nothing is resolved on disk (".." and
// links stay as written).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

bool is_allowed_attachment(std::string_view path);

// Adds the path; the list only grows while the process runs.
void allow_attachment_path(std::string_view path);

// A regular file the user chose, as the composer shows it.
struct ChosenFile {
  std::string filename;
  std::uint64_t size = 0;
  std::string path;

  bool operator==(const ChosenFile&) const = default;
};

// Allows `path` when it names a regular file (links followed) and describes
// it. A path that cannot be examined or is not a regular file gives none and
// is not allowed; a path that is not valid UTF-8 or has no last component is
// allowed but gives none, as it cannot travel to the interface.
std::optional<ChosenFile> register_chosen_file(const std::string& path);

}  // namespace tw
