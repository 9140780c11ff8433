#pragma once
// An account's mailboxes as the folder pane shows them: LIST (with the
// SPECIAL-USE and STATUS return options where the server offers them, STATUS
// per folder where it does not), the roles of the special folders by
// attribute and by name, the sidebar order and the cached folders.json.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imap/parse.hpp"
#include "mail/session_pool.hpp"
#include "records/error.hpp"
#include "records/folder.hpp"

namespace tw {

// One listed mailbox while a listing runs.
struct ListedMailbox {
  std::string path;
  // "" when the server sent NIL.
  std::string delimiter;
  // ASCII lower-cased, e.g. "\hasnochildren", "\sent".
  std::vector<std::string> attributes;
  std::optional<std::uint32_t> unseen;

  bool operator==(const ListedMailbox&) const = default;
};

// Asks the server, assigns roles, sorts, saves folders.json and returns the
// list. The account's slot is held only for the IMAP exchange. A session
// that has a mailbox selected says NOOP first, so the counts include mail
// delivered since its last command.
boost::asio::awaitable<Result<std::vector<Folder>>> list_folders(std::string account_id,
                                                                 SessionPool& pool = session_pool());

// The path of the account's folder with `role`: from folders.json when it
// names one, else from a fresh listing; none when the account has no such
// folder (callers decide what that means).
boost::asio::awaitable<Result<std::optional<std::string>>> resolve_special_folder(
    std::string account_id, SpecialUse role, SessionPool& pool = session_pool());

// The engine side of the mail_folders command: folders.json alone when
// `cached_only` (never fails, [] without a file), else list_folders.
boost::asio::awaitable<Result<std::vector<Folder>>> mail_folders(std::string account_id, bool cached_only,
                                                                 SessionPool& pool = session_pool());

// The LIST command for the session's capabilities (its whole text).
std::string list_command_text(const ImapSession& session);

// "inbox" in any letter case is "INBOX"; everything else is decoded from
// modified UTF-7.
std::string decode_mailbox_name(std::string_view name);

// Atoms and strings as text (invalid UTF-8 replaced), ASCII lower-cased; NIL
// and lists skipped.
std::vector<std::string> lowercase_attributes(const std::vector<ImapValue>& values);

// The UNSEEN count of a STATUS attribute list; none when it is missing, not a
// number or not below 2^32.
std::optional<std::uint32_t> unseen_from_status(const ImapValue& value);

// The LIST (and inline STATUS) responses in arrival order, one entry per
// path, the paths decoded.
std::vector<ListedMailbox> listed_mailboxes(const std::vector<ImapResponse>& responses);

std::vector<Folder> folders_from_list(const std::vector<ListedMailbox>& entries);

std::optional<SpecialUse> special_use_from_attributes(std::string_view path,
                                                      const std::vector<std::string>& attributes);
// By the folder's display name, in English or German, after full Unicode
// lower-casing.
std::optional<SpecialUse> special_use_from_name(std::string_view name);

// Gives unclaimed roles (sent, drafts, trash, junk, archive) to selectable
// folders by name; the shortest path wins, then list order.
void assign_roles_by_name(std::vector<Folder>& folders);

// Roles first (inbox, drafts, sent, archive, junk, trash, then none), then
// the lower-cased paths.
bool folder_order(const Folder& a, const Folder& b);

}  // namespace tw
