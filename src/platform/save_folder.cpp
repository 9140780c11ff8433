#include <system_error>

#include "platform/dialogs.hpp"

namespace tw {

// A dialog told to start in a folder that does not exist starts in the
// program's working directory instead, which means nothing to the user.
std::optional<std::filesystem::path> save_start_folder(const std::optional<std::filesystem::path>& downloads,
                                                       const std::optional<std::filesystem::path>& home) {
  for (const auto* folder : {&downloads, &home}) {
    std::error_code ec;
    if (*folder && !(*folder)->empty() && std::filesystem::is_directory(**folder, ec)) return **folder;
  }
  return std::nullopt;
}

}  // namespace tw
