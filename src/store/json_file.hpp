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

namespace detail {

template <typename Parse>
using parsed_t = typename std::invoke_result_t<Parse&, std::string_view, std::string&>::value_type;

struct LoadedFile {
  std::string bytes;
  FileIdentity identity;
};

// The whole file, or none when it cannot be read for any reason (refused as
// read_file refuses: not regular, over `limit`); then `failure`, when given,
// receives why.
std::optional<LoadedFile> read_data_file(const std::filesystem::path& path, std::size_t limit,
                                         FileError* failure = nullptr);

// What becomes of a file that does not parse: one of the user's own is kept
// aside by the save that replaces it; a cache is replaced from the server.
enum class Keeping { rescued, rebuilt };

// Writes the "[store] " line, once for this version of the file, and
// remembers one to be rescued.
void report_unparsable(const std::filesystem::path& path, const LoadedFile& file, std::string_view error_text,
                       Keeping keeping = Keeping::rescued);

template <typename Parse>
auto load_json_kept(const std::filesystem::path& path, std::size_t limit, Parse& parse, Keeping keeping)
    -> std::optional<parsed_t<Parse>> {
  auto file = read_data_file(path, limit);
  if (!file) return std::nullopt;
  std::string error_text;
  auto record = parse(std::string_view(file->bytes), error_text);
  if (record) {
    if (keeping == Keeping::rescued) forget_unreadable_file(path);
  } else {
    report_unparsable(path, *file, error_text, keeping);
  }
  return record;
}

}  // namespace detail

// Reads the record at `path` with `parse`, which takes the whole text and
// gives the record, or none with the reader's error text (its message with
// " at line L column C" when the position is known) in its second argument.
// `limit` is the kind's cap (store/read_limits.hpp).
// A file that cannot be read gives none silently, one refused (not a regular
// file, over the limit, a folder) none after its one "[store] " line
// (read_file.hpp); one that does not parse gives none and, once for this
// version of the file, the line "[store] <path>: <error text>" on standard
// error. The next save over it keeps it aside first (unreadable_files.hpp).
template <typename Parse>
  requires std::invocable<Parse&, std::string_view, std::string&>
std::optional<detail::parsed_t<Parse>> load_json_opt(const std::filesystem::path& path, std::size_t limit,
                                                     Parse&& parse) {
  return detail::load_json_kept(path, limit, parse, detail::Keeping::rescued);
}

// The same for a cache, which the next listing or opening replaces from the
// server without keeping a copy of what did not parse.
template <typename Parse>
  requires std::invocable<Parse&, std::string_view, std::string&>
std::optional<detail::parsed_t<Parse>> load_cache_json(const std::filesystem::path& path, std::size_t limit,
                                                       Parse&& parse) {
  return detail::load_json_kept(path, limit, parse, detail::Keeping::rebuilt);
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
