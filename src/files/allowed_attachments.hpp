#pragma once
// The allow-list of local files the user chose (by the picker, by dropping
// them on the window, or as attachments of a stored draft). Only these files
// may be read into outgoing mail.
//
// Paths are compared by their "/"-separated components: repeated and
// trailing separators and "." components do not count, letter case does,
// "\" is an ordinary character, and nothing is resolved on disk (".." and
// links stay as written).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/attachment.hpp"
#include "records/error.hpp"

namespace tw {

bool is_allowed_attachment(std::string_view path);

// Adds the path; the list only grows while the process runs.
void allow_attachment_path(std::string_view path);

// Allows `path`, chosen by the user, when it names a regular file (links
// followed) that a message can carry, and describes it as the composer shows
// it: its last component, its size and the path as given, no source. A path
// that cannot be examined, is not a regular file or is too large gives none
// and is not allowed, with `refused`, when given, naming the file and why
// (files/attachment_file.hpp); a path that is not valid UTF-8 or has no last
// component is allowed but gives none, as it cannot travel to the interface.
std::optional<OutgoingAttachment> register_attachment_path(const std::string& path,
                                                           std::optional<CommandError>* refused = nullptr);

// register_attachment_path of each path, in order, keeping what it gives;
// `refused`, when given, receives a failure for each path refused.
std::vector<OutgoingAttachment> attachments_from_paths(const std::vector<std::string>& paths,
                                                       std::vector<CommandError>* refused = nullptr);

}  // namespace tw
