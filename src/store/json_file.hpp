#pragma once
// Records kept as JSON files: written whole and atomically, read strictly,
// and a missing or unusable file is an ordinary outcome, not an error, to a
// reader that only reads. One that saves what it builds on the record tells
// the two apart (load_json_checked).

#include <cerrno>
#include <concepts>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/atomic_file.hpp"
#include "store/io_error.hpp"
#include "store/read_limits.hpp"
#include "store/unreadable_files.hpp"

namespace tw {

// Saves already written compact JSON at `target`: parent folders created
// (0700), a 0600 temporary sibling written and flushed, then renamed over the
// target. On failure the target is unchanged and no temporary file remains.
inline std::optional<FileError> save_json_atomic(const std::filesystem::path& target, std::string_view json) {
  return save_bytes_atomic(target, json);
}

// The same with the record's writer, e.g. `serialize_settings(out, settings)`.
template <typename T, typename Writer>
  requires std::invocable<Writer&, std::string&, const T&>
std::optional<FileError> save_json_atomic(const std::filesystem::path& target, const T& record, Writer&& write) {
  std::string json;
  write(json, record);
  return save_bytes_atomic(target, json);
}

// The same for a file that is only a cache, rebuilt from the server: replaced
// atomically, without waiting for the disk (FileSync::unflushed).
template <typename T, typename Writer>
  requires std::invocable<Writer&, std::string&, const T&>
std::optional<FileError> save_cache_json_atomic(const std::filesystem::path& target, const T& record,
                                                Writer&& write) {
  std::string json;
  write(json, record);
  return save_bytes_atomic(target, json, FileSync::unflushed);
}

namespace detail {

struct LoadedFile {
  std::string bytes;
  FileIdentity identity;
};

// The whole file, or none when it cannot be read for any reason (refused as
// read_file refuses: not regular, over `limit`); then `failure`, when given,
// receives why.
std::optional<LoadedFile> read_data_file(const std::filesystem::path& path, std::size_t limit,
                                         FileError* failure = nullptr);
// Writes the "[store] " line and remembers the file for the rescue.
void report_unparsable(const std::filesystem::path& path, const LoadedFile& file, std::string_view error_text);

template <typename Parse>
using parsed_t = typename std::invoke_result_t<Parse&, std::string_view, std::string&>::value_type;

}  // namespace detail

// Reads the record at `path` with `parse`, which takes the whole text and
// gives the record, or none with the reader's error text (its message with
// " at line L column C" when the position is known) in its second argument.
// `limit` is the kind's cap (store/read_limits.hpp).
// A file that cannot be read gives none silently, one refused (not a regular
// file, over the limit) none after its one "[store] " line (read_file.hpp);
// one that does not parse gives none and the line "[store] <path>: <error
// text>" on standard error.
template <typename Parse>
  requires std::invocable<Parse&, std::string_view, std::string&>
std::optional<detail::parsed_t<Parse>> load_json_opt(const std::filesystem::path& path, std::size_t limit,
                                                     Parse&& parse) {
  auto file = detail::read_data_file(path, limit);
  if (!file) return std::nullopt;
  std::string error_text;
  auto record = parse(std::string_view(file->bytes), error_text);
  if (record) {
    forget_unreadable_file(path);
  } else {
    detail::report_unparsable(path, *file, error_text);
  }
  return record;
}

// The same for a caller that must not take an unusable file for an absent
// one, as it would replace it with what it builds on the record: only a
// missing file gives none. A file that exists
// but cannot be read is the storage error with the system's text, and one
// that does not parse (after its "[store] " line) the storage error of kind
// fileUnreadable with the reader's error text, so that nothing built from
// nothing replaces it and the window does not blame the disk or the password
// store for it.
template <typename Parse>
  requires std::invocable<Parse&, std::string_view, std::string&>
Result<std::optional<detail::parsed_t<Parse>>> load_json_checked(const std::filesystem::path& path,
                                                                 std::size_t limit, Parse&& parse) {
  using Loaded = std::optional<detail::parsed_t<Parse>>;
  FileError failure;
  auto file = detail::read_data_file(path, limit, &failure);
  if (!file) {
    if (failure.os_code == ENOENT) return Loaded();
    return storage_error(failure);
  }
  std::string error_text;
  auto record = parse(std::string_view(file->bytes), error_text);
  if (!record) {
    detail::report_unparsable(path, *file, error_text);
    return command_error_new(ErrorCode::storage, std::move(error_text), ErrorKind::fileUnreadable);
  }
  forget_unreadable_file(path);
  return Loaded(std::move(*record));
}

// The same for a caller that saves what it builds on the record and starts
// anew from a damaged file: a missing file gives none, and so does one that
// does not parse (after its "[store] " line; the save over it keeps it aside
// first). Only a file that exists but cannot be read now (no descriptor
// left, access denied, an I/O error, refused) is the storage error with the
// system's text, so that a record built on nothing never replaces it.
template <typename Parse>
  requires std::invocable<Parse&, std::string_view, std::string&>
Result<std::optional<detail::parsed_t<Parse>>> load_json_for_update(const std::filesystem::path& path,
                                                                    std::size_t limit, Parse&& parse) {
  using Loaded = std::optional<detail::parsed_t<Parse>>;
  FileError failure;
  auto file = detail::read_data_file(path, limit, &failure);
  if (!file) {
    if (failure.os_code == ENOENT || failure.os_code == ENOTDIR) return Loaded();
    return storage_error(failure);
  }
  std::string error_text;
  auto record = parse(std::string_view(file->bytes), error_text);
  if (!record) {
    detail::report_unparsable(path, *file, error_text);
    return Loaded();
  }
  forget_unreadable_file(path);
  return Loaded(std::move(*record));
}

struct JsonFileEntry {
  std::filesystem::file_time_type last_write;
  std::filesystem::path path;
};

// The entries of an opened listing whose extension is exactly "json"
// (case-sensitive; ".json" alone has none), with their last-write times, in
// listing order. Folders are not told apart from files; entries that cannot
// be read are skipped. The listing is consumed.
std::vector<JsonFileEntry> list_json_files(std::filesystem::directory_iterator listing);

// Whether a file name's extension is exactly "json".
bool has_json_extension(std::string_view file_name);

}  // namespace tw
