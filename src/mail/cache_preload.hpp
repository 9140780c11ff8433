#pragma once
// The cached lists the page shows first, read before it asks for them.
//
// The page's first view is the INBOX of its accounts, and its request for
// their cached lists comes about a second after the program starts, the time
// the web view takes to come up. Reading and decoding a list of a few
// thousand summaries takes tens of milliseconds, which would then sit between
// the request and the first frame; read during that second instead, the
// request finds the list decoded.
//
// A preloaded list is handed out once, and only while this process has not
// written or removed a folder cache since it was read: a cache written after
// the preload always wins. The first list that has to come from the server
// ends the preload, so what the page did not ask for is not kept.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "records/message.hpp"

namespace tw {

// INBOX lists of at most this many accounts are preloaded; a unified INBOX of
// more accounts reads the others when asked.
inline constexpr std::size_t PRELOAD_ACCOUNTS = 4;

class InboxPreload {
 public:
  // Reads the cached INBOX lists of the first accounts. Blocks on the files,
  // so it runs on the blocking pool. Runs once: a second call, or one after
  // end(), reads nothing.
  void run();

  // The folder's preloaded list, if there is one and it is still current; it
  // is no longer held afterwards.
  std::optional<FolderCache> take(std::string_view account_id, std::string_view folder);

  // Drops every list not yet taken; a run still reading keeps nothing.
  void end();

 private:
  struct Entry {
    // folder_cache_changes() before the file was read.
    std::uint64_t changes = 0;
    FolderCache cache;
  };

  std::mutex lock_;
  bool started_ = false;
  bool ended_ = false;
  // By the list file's path, which also names the data directory it came from.
  std::map<std::filesystem::path, Entry> lists_;
};

// The process-wide preload the start-up fills and mail_list takes from.
InboxPreload& inbox_preload();

}  // namespace tw
