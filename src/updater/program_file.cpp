/*
 * Finds the path of the running program by reading the kernel's link and, where the file was
 * replaced meanwhile, dropping the mark the kernel added.
 */
#include "updater/program_file.hpp"

#include <string>
#include <system_error>

namespace tw {

std::filesystem::path program_file_from_link(std::string_view link_text) {
  constexpr std::string_view deleted = " (deleted)";
  if (link_text.ends_with(deleted)) {
    std::filesystem::path replaced(link_text.substr(0, link_text.size() - deleted.size()));
    std::error_code ec;
    // If the check itself fails, exists answers false and the link text is used unchanged.
    if (std::filesystem::exists(replaced, ec)) return replaced;
  }
  return std::filesystem::path(link_text);
}

Result<std::filesystem::path> running_program_file() {
  std::error_code ec;
  const std::filesystem::path link = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return command_error_new(ErrorCode::unknown, ec.message());
  return program_file_from_link(link.native());
}

}  // namespace tw
