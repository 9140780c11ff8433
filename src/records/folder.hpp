#pragma once
// One mailbox of an account as the folder pane shows it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/record.hpp"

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

void serialize_folder(std::string& out, const Folder& folder);
// A folder list, as folders.json and the reply of mail_folders hold it.
void serialize_folder_list(std::string& out, const std::vector<Folder>& folders);
// The whole text of a cached folder list.
json::JsonResult<std::vector<Folder>> parse_folder_list(std::string_view bytes);

}  // namespace tw

namespace tw::json {

template <>
struct Enum<SpecialUse> {
  static constexpr std::array<std::string_view, 6> names{"inbox", "drafts", "sent", "archive", "junk", "trash"};
};

template <>
struct Record<Folder> {
  static constexpr std::string_view expecting = "struct Folder";
  static constexpr auto fields = std::tuple{
      required("path", &Folder::path),
      required("name", &Folder::name),
      required("delimiter", &Folder::delimiter),
      optional("specialUse", &Folder::specialUse),
      required("unseen", &Folder::unseen),
      required("selectable", &Folder::selectable),
  };
};

}  // namespace tw::json
