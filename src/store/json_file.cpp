/*
 * Holds the non-template steps behind the JSON loaders, and the folder listing. A loader first
 * gets bytes and identity from read_data_file, parses the bytes, and passes the same pair to
 * report_unparsable on failure, so the report concerns the version that was read.
 */
#include "store/json_file.hpp"

#include "store/data_dir.hpp"

namespace tw {
namespace detail {

std::optional<LoadedFile> read_data_file(const std::filesystem::path& path, std::size_t limit, FileError* failure) {
  // `false` keeps a read from creating the fallback folder.
  if (auto refused = check_fallback_owner(path, false)) {
    if (failure != nullptr) *failure = *refused;
    return std::nullopt;
  }
  FileIdentity identity;
  auto bytes = read_file(path, limit, failure, &identity);
  if (!bytes) return std::nullopt;
  return LoadedFile{std::move(*bytes), identity};
}

void report_unparsable(const std::filesystem::path& path, const LoadedFile& file, std::string_view error_text,
                       Keeping keeping) {
  report_file_once(path, file.identity, error_text);
  if (keeping == Keeping::rescued) note_unreadable_file(path, file.identity);
}

}  // namespace detail

bool has_json_extension(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return file_name.substr(dot + 1) == "json";
}

std::vector<JsonFileEntry> list_json_files(std::filesystem::directory_iterator listing) {
  std::vector<JsonFileEntry> entries;
  std::error_code ec;
  for (auto it = std::move(listing); it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // An error while advancing ends the listing; the entries gathered so far are still returned.
    if (ec) break;
    const auto& entry = *it;
    if (!has_json_extension(entry.path().filename().native())) continue;
    std::error_code time_error;
    const auto time = entry.last_write_time(time_error);
    // A file removed since it was listed fails here.
    if (time_error) continue;
    entries.push_back({time, entry.path()});
  }
  return entries;
}

}  // namespace tw
