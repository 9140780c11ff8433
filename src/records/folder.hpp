#pragma once
// One mailbox of an account as the folder pane shows it.

#include <cstdint>
#include <optional>
#include <string>

namespace tw {

// The mail engine orders folders and tests role ranges by these codes.
enum class SpecialUse : std::uint8_t { inbox, drafts, sent, archive, junk, trash };

struct Folder {
  std::string path;
  std::string name;
  // Empty when the server reported none.
  std::string delimiter;
  std::optional<SpecialUse> specialUse;
  std::uint32_t unseen = 0;
  bool selectable = false;

  bool operator==(const Folder&) const = default;
};

}  // namespace tw
