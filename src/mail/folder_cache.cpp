#include "mail/folder_cache.hpp"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <mutex>
#include <string>
#include <system_error>
#include <tuple>
#include <unordered_set>

#include "store/atomic_pieces.hpp"
#include "store/data_dir.hpp"
#include "store/file_key.hpp"
#include "store/io_error.hpp"
#include "store/json_file.hpp"
#include "store/record_reader.hpp"

namespace tw {

namespace fs = std::filesystem;

namespace {

// Serialises the read-modify-write of set_cached_flag and
// remove_cached_messages, so neither loses the other's change. Guards no data.
std::mutex CACHE_LOCK;

// Counted once the file is in place (or gone), so that a reader who saw the
// count before the change also sees it moved afterwards.
std::atomic<std::uint64_t> CHANGES{0};

void count_change() { CHANGES.fetch_add(1, std::memory_order_acq_rel); }

void report(const FileError& error) { std::cerr << "[cache] " << format_io_error(error) << '\n'; }

// Every file here is rebuilt from the server (a listing reconciles the cached
// range with it), so none waits for the disk: these writes run on the threads
// that serve connections, some under CACHE_LOCK, which every account's work
// takes. Each still replaces its file whole. One that would be larger than
// its reader takes is not kept, nor what it replaces: the next use asks the
// server again.
template <typename T, typename Writer>
void save(const fs::path& path, std::size_t limit, const T& record, Writer write) {
  std::string json;
  write(json, record);
  if (json.size() > limit) {
    remove_path(path);
    return;
  }
  if (auto error = save_bytes_atomic(path, json, FileSync::unflushed)) report(*error);
}

// Pieces of this size and a little more: the file's text is not held whole,
// and one write call still carries many summaries.
constexpr std::size_t FILE_PIECE = 64 * 1024;

std::unordered_set<std::uint32_t> uid_lookup(const std::vector<std::uint32_t>& uids) {
  return std::unordered_set<std::uint32_t>(uids.begin(), uids.end());
}

// The text of the folder's list file, the same bytes serialize_folder_cache
// writes, in pieces of about FILE_PIECE. `cache` must outlive the source.
PieceSource folder_cache_pieces(const FolderCache& cache) {
  // The record's own writer gives the text around the list: written with no
  // messages, the list is the only "[]" in it (the other fields are numbers
  // and booleans), and the summaries go between the brackets.
  std::string frame;
  serialize_folder_cache(frame, FolderCache{.uidValidity = cache.uidValidity,
                                            .highestUid = cache.highestUid,
                                            .total = cache.total,
                                            .hasMore = cache.hasMore});
  const std::size_t list = frame.find("[]") + 1;
  return [&cache, frame = std::move(frame), list, next = std::size_t{0}](std::string& piece) mutable {
    if (next == 0) piece.append(frame, 0, list);
    for (; next < cache.messages.size() && piece.size() < FILE_PIECE; ++next) {
      if (next > 0) piece += ',';
      json::write(piece, cache.messages[next]);
    }
    if (next < cache.messages.size()) return true;
    piece.append(frame, list);
    return false;
  };
}

}  // namespace

fs::path account_cache_dir(std::string_view account_id) { return data_dir_join2("cache", safe_file_key(account_id)); }

fs::path folder_list_path(std::string_view account_id) { return account_cache_dir(account_id) / "folders.json"; }

fs::path folder_cache_path(std::string_view account_id, std::string_view folder) {
  return account_cache_dir(account_id) / "folders" / (safe_file_key(folder) + ".json");
}

fs::path body_cache_dir(std::string_view account_id, std::string_view folder) {
  return account_cache_dir(account_id) / "bodies" / safe_file_key(folder);
}

fs::path body_cache_file(std::string_view account_id, std::string_view folder, std::uint32_t uid) {
  return body_cache_dir(account_id, folder) / (std::to_string(uid) + ".json");
}

void remove_path(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(path, ec))) {
    fs::remove_all(path, ec);
  } else {
    fs::remove(path, ec);
  }
}

std::uint64_t folder_cache_changes() { return CHANGES.load(std::memory_order_acquire); }

std::optional<FolderCache> read_folder_cache(std::string_view account_id, std::string_view folder) {
  return load_cache_json(folder_cache_path(account_id, folder), FOLDER_CACHE_FILE_LIMIT, record_reader(parse_folder_cache));
}

void write_folder_cache(std::string_view account_id, std::string_view folder, FolderCache& cache) {
  if (cache.messages.size() > FOLDER_CACHE_LIMIT) {
    cache.messages.resize(FOLDER_CACHE_LIMIT);
    cache.hasMore = true;
  }
  if (auto error = save_pieces_atomic(folder_cache_path(account_id, folder), folder_cache_pieces(cache),
                                      FileSync::unflushed)) {
    report(*error);
  }
  count_change();
}

void remove_folder_cache(std::string_view account_id, std::string_view folder) {
  remove_path(folder_cache_path(account_id, folder));
  // The empty path's key is empty too: its body folder would be the bodies
  // folder of every folder of the account.
  if (!folder.empty()) remove_path(body_cache_dir(account_id, folder));
  count_change();
}

void remove_account_cache(std::string_view account_id) {
  if (account_id.empty()) return;
  remove_path(account_cache_dir(account_id));
  count_change();
}

std::vector<Folder> read_folder_list_cache(std::string_view account_id) {
  return load_cache_json(folder_list_path(account_id), FOLDER_LIST_FILE_LIMIT, record_reader(parse_folder_list))
      .value_or(std::vector<Folder>{});
}

void write_folder_list_cache(std::string_view account_id, const std::vector<Folder>& folders) {
  save(folder_list_path(account_id), FOLDER_LIST_FILE_LIMIT, folders, serialize_folder_list);
}

void remove_cached_messages(std::string_view account_id, std::string_view folder,
                            const std::vector<std::uint32_t>& uids) {
  {
    std::lock_guard lock(CACHE_LOCK);
    if (auto cache = read_folder_cache(account_id, folder)) {
      auto gone = uid_lookup(uids);
      std::erase_if(cache->messages, [&](const MessageSummary& m) { return gone.contains(m.uid); });
      write_folder_cache(account_id, folder, *cache);
    }
  }
  for (std::uint32_t uid : uids) remove_path(body_cache_file(account_id, folder, uid));
}

void set_cached_flag(std::string_view account_id, std::string_view folder, const std::vector<std::uint32_t>& uids,
                     std::string_view flag, bool value) {
  std::lock_guard lock(CACHE_LOCK);
  auto cache = read_folder_cache(account_id, folder);
  if (!cache) return;
  bool MessageSummary::*field = &MessageSummary::answered;
  if (flag == "\\Flagged") {
    field = &MessageSummary::flagged;
  } else if (flag == "\\Seen") {
    field = &MessageSummary::seen;
  }
  auto marked = uid_lookup(uids);
  for (MessageSummary& message : cache->messages) {
    if (marked.contains(message.uid)) message.*field = value;
  }
  write_folder_cache(account_id, folder, *cache);
}

void write_body_cache(const MessageDetail& detail) {
  save(body_cache_file(detail.accountId, detail.folder, detail.uid), BODY_CACHE_FILE_LIMIT, detail,
       serialize_message_detail);

  std::error_code ec;
  fs::directory_iterator listing(body_cache_dir(detail.accountId, detail.folder), ec);
  if (ec) return;
  std::vector<JsonFileEntry> files = list_json_files(std::move(listing));
  if (files.size() <= BODY_CACHE_LIMIT) return;
  std::sort(files.begin(), files.end(), [](const JsonFileEntry& a, const JsonFileEntry& b) {
    return std::tie(a.last_write, a.path) < std::tie(b.last_write, b.path);
  });
  for (std::size_t i = 0; i + BODY_CACHE_LIMIT < files.size(); ++i) remove_path(files[i].path);
}

std::optional<MessageDetail> read_body_cache(std::string_view account_id, std::string_view folder,
                                             std::uint32_t uid) {
  return load_cache_json(body_cache_file(account_id, folder, uid), BODY_CACHE_FILE_LIMIT, record_reader(parse_message_detail));
}

MessagePage cached_page(std::string_view account_id, std::string_view folder) {
  MessagePage page{.folder = std::string(folder), .fromCache = true};
  if (auto cache = read_folder_cache(account_id, folder)) {
    page.total = cache->total;
    page.messages = std::move(cache->messages);
    page.hasMore = cache->hasMore;
  }
  return page;
}

}  // namespace tw
