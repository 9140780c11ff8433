/*
 * Turns a server's mailbox listing into the sorted folder list of one account and keeps a copy in
 * the folder list cache. The IMAP exchange fills raw entries of path, delimiter, attributes and
 * unread count; only after it ends are these turned into folders, given roles, sorted and saved.
 * Roles come in two passes that must keep their order: server attributes first, then display names
 * for the roles still free. Lookups of a special folder read the saved list first and run a new
 * listing only when it has no match.
 */
#include "mail/folders.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "imap/mailbox.hpp"
#include "imap/text.hpp"
#include "imap/utf7.hpp"
#include "mail/folder_cache.hpp"
#include "records/unicode.hpp"

namespace tw {

namespace {

// Changes A to Z only, so the bytes of a multi-byte UTF-8 character pass through untouched and no
// locale plays a part. That is enough for protocol keywords; folder names need to_lower_full.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The text of an atom or string (invalid UTF-8 replaced), else none.
std::optional<std::string> value_text(const ImapValue& value) {
  if (const auto* atom = value.atom()) return text_from_bytes(*atom);
  if (const auto* str = value.str()) return text_from_bytes(str->view());
  return std::nullopt;
}

// An exact comparison: `wanted` must be lower case, as lowercase_attributes has already lowered
// the stored side.
bool has_attribute(const std::vector<std::string>& attributes, std::string_view wanted) {
  return std::find(attributes.begin(), attributes.end(), wanted) != attributes.end();
}

bool is_selectable(const std::vector<std::string>& attributes) {
  return !has_attribute(attributes, "\\nonexistent") && !has_attribute(attributes, "\\noselect");
}

// 99 puts folders without a role behind those with one; the other ranks are the enumerator values,
// so reordering SpecialUse reorders the sidebar.
int role_rank(const std::optional<SpecialUse>& role) { return role ? static_cast<int>(*role) : 99; }

// The part after the last delimiter: "INBOX/Work" with "/" gives "Work". An empty delimiter has to
// return early, since rfind of an empty string finds the end of the path and the name would come
// out empty.
std::string folder_name(const std::string& path, const std::string& delimiter) {
  if (delimiter.empty()) return path;
  auto at = path.rfind(delimiter);
  if (at == std::string::npos) return path;
  return path.substr(at + delimiter.size());
}

// Takes the first STATUS response that yields a count. The mailbox name in vals[0] is not
// compared, as the caller asks for one mailbox at a time.
std::optional<std::uint32_t> unseen_in_reply(const std::vector<ImapResponse>& responses) {
  for (const auto& response : responses) {
    const auto* data = response.data();
    if (data == nullptr || data->name != "STATUS" || data->vals.size() < 2) continue;
    if (auto unseen = unseen_from_status(data->vals[1])) return unseen;
  }
  return std::nullopt;
}

// LIST, then STATUS for every selectable mailbox whose count did not come
// with the listing. Runs under the account's slot.
boost::asio::awaitable<Result<std::vector<ListedMailbox>>> list_mailboxes(ImapSession& session) {
  // A server may answer STATUS for the selected mailbox from this session's
  // own view, which takes in mail delivered since the last command only when
  // a command syncs it; STATUS and LIST do not, NOOP does. Without it the
  // count of the folder the list last showed could stay from before a
  // delivery, and no later event asks again.
  if (session.selected) {
    ImapCommand noop;
    noop.add("NOOP");
    ImapOutcome synced = co_await run_command(session, std::move(noop));
    if (!synced) co_return error_code_from_imap_response(synced.failure());
  }
  ImapCommand list;
  list.add(list_command_text(session));
  ImapOutcome listed = co_await run_command(session, std::move(list));
  if (!listed) co_return error_code_from_imap_response(listed.failure());
  std::vector<ListedMailbox> entries = listed_mailboxes(listed.value().responses);

  for (ListedMailbox& entry : entries) {
    // A count that came inline with LIST saves a round trip here. Mailboxes that cannot be
    // selected are not asked and keep no count.
    if (entry.unseen || !is_selectable(entry.attributes)) continue;
    ImapCommand status;
    status.add("STATUS ");
    mailbox_argument(status, entry.path);
    status.add(" (UNSEEN)");
    ImapOutcome outcome = co_await run_command(session, std::move(status));
    if (outcome) {
      entry.unseen = unseen_in_reply(outcome.value().responses);
    } else if (session.busy || session.closed) {
      co_return command_error_new(ErrorCode::unreachable, "connection lost");
    }
  }
  co_return entries;
}

// The roles that may be given by name. Inbox is absent because it follows from the path alone.
constexpr std::array<SpecialUse, 5> NAME_ROLE_ORDER{SpecialUse::sent, SpecialUse::drafts, SpecialUse::trash,
                                                    SpecialUse::junk, SpecialUse::archive};

}  // namespace

// LIST responses create entries and STATUS responses fill in their counts. Both names go through
// decode_mailbox_name, so the two spellings of one mailbox meet at the same path. A STATUS for a
// path not listed so far is dropped.
std::vector<ListedMailbox> listed_mailboxes(const std::vector<ImapResponse>& responses) {
  std::vector<ListedMailbox> entries;
  auto find = [&entries](const std::string& path) {
    return std::find_if(entries.begin(), entries.end(), [&](const ListedMailbox& e) { return e.path == path; });
  };
  for (const auto& response : responses) {
    const auto* data = response.data();
    if (data == nullptr) continue;
    if (data->name == "LIST" && data->vals.size() >= 3) {
      auto name = value_text(data->vals[2]);
      if (!name) continue;
      std::string path = decode_mailbox_name(*name);
      // The first LIST response for a path wins; a second entry would show the folder twice.
      if (find(path) != entries.end()) continue;
      ListedMailbox entry{std::move(path)};
      // NIL has no text and becomes "", which folder_name takes as a flat name.
      entry.delimiter = value_text(data->vals[1]).value_or("");
      if (const auto* attributes = data->vals[0].list()) entry.attributes = lowercase_attributes(*attributes);
      entries.push_back(std::move(entry));
    } else if (data->name == "STATUS" && data->vals.size() >= 2) {
      auto name = value_text(data->vals[0]);
      if (!name) continue;
      auto entry = find(decode_mailbox_name(*name));
      if (entry != entries.end()) entry->unseen = unseen_from_status(data->vals[1]);
    }
  }
  return entries;
}


std::string list_command_text(const ImapSession& session) {
  std::vector<std::string_view> options;
  if (has_capability(session, "SPECIAL-USE")) options.push_back("SPECIAL-USE");
  if (has_capability(session, "LIST-STATUS")) options.push_back("STATUS (UNSEEN)");
  // RETURN is sent only if LIST-EXTENDED or LIST-STATUS is offered; SPECIAL-USE alone gets the
  // plain LIST. With SPECIAL-USE and LIST-STATUS the text becomes LIST "" "*" RETURN (SPECIAL-USE
  // STATUS (UNSEEN)).
  if (options.empty() || !(has_capability(session, "LIST-EXTENDED") || has_capability(session, "LIST-STATUS"))) {
    return "LIST \"\" \"*\"";
  }
  std::string text = "LIST \"\" \"*\" RETURN (";
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (i > 0) text += ' ';
    text += options[i];
  }
  text += ')';
  return text;
}

std::string decode_mailbox_name(std::string_view name) {
  if (is_inbox_name(name)) return "INBOX";
  return utf7_decode(name);
}

std::vector<std::string> lowercase_attributes(const std::vector<ImapValue>& values) {
  std::vector<std::string> out;
  for (const auto& value : values) {
    if (auto text = value_text(value)) out.push_back(ascii_lower(*text));
  }
  return out;
}

std::optional<std::uint32_t> unseen_from_status(const ImapValue& value) {
  const auto* items = value.list();
  if (items == nullptr) return std::nullopt;
  // The list alternates keys and values: in (MESSAGES 12 UNSEEN 3) the key at index 2 matches and
  // index 3 gives the count. The i + 1 bound leaves out a last key without a value.
  for (std::size_t i = 0; i + 1 < items->size(); i += 2) {
    auto key = value_text((*items)[i]);
    if (!key || ascii_lower(*key) != "unseen") continue;
    auto count = value_as_number((*items)[i + 1]);
    // Checked before the cast, which would otherwise wrap 4294967296 to 0.
    if (count && *count <= 0xFFFF'FFFFu) return static_cast<std::uint32_t>(*count);
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<Folder> folders_from_list(const std::vector<ListedMailbox>& entries) {
  std::vector<Folder> folders;
  folders.reserve(entries.size());
  for (const auto& entry : entries) {
    Folder folder;
    folder.path = entry.path;
    folder.name = folder_name(entry.path, entry.delimiter);
    folder.delimiter = entry.delimiter;
    folder.specialUse = special_use_from_attributes(entry.path, entry.attributes);
    // An unknown count is shown as 0; from here on the two can't be told apart.
    folder.unseen = entry.unseen.value_or(0);
    folder.selectable = is_selectable(entry.attributes);
    folders.push_back(std::move(folder));
  }
  return folders;
}

std::optional<SpecialUse> special_use_from_attributes(std::string_view path,
                                                      const std::vector<std::string>& attributes) {
  // An exact match is enough, since decode_mailbox_name has already brought every spelling of
  // inbox to this form.
  if (path == "INBOX") return SpecialUse::inbox;
  // With several role attributes, the first in the server's order decides.
  for (const auto& attribute : attributes) {
    if (attribute == "\\sent") return SpecialUse::sent;
    if (attribute == "\\junk") return SpecialUse::junk;
    if (attribute == "\\trash") return SpecialUse::trash;
    if (attribute == "\\archive") return SpecialUse::archive;
    if (attribute == "\\drafts") return SpecialUse::drafts;
  }
  return std::nullopt;
}

std::optional<SpecialUse> special_use_from_name(std::string_view name) {
  struct Known {
    std::string_view name;
    SpecialUse role;
  };
  static constexpr std::array<Known, 17> KNOWN{{
      {"drafts", SpecialUse::drafts},
      {"entwürfe", SpecialUse::drafts},
      {"sent", SpecialUse::sent},
      {"gesendet", SpecialUse::sent},
      {"sent items", SpecialUse::sent},
      {"sent messages", SpecialUse::sent},
      {"gesendete objekte", SpecialUse::sent},
      {"archive", SpecialUse::archive},
      {"archiv", SpecialUse::archive},
      {"archives", SpecialUse::archive},
      {"junk", SpecialUse::junk},
      {"spam", SpecialUse::junk},
      {"junk e-mail", SpecialUse::junk},
      {"trash", SpecialUse::trash},
      {"papierkorb", SpecialUse::trash},
      {"deleted items", SpecialUse::trash},
      {"deleted messages", SpecialUse::trash},
  }};
  // The whole name must match: "Sent Items" is found, "Sent 2024" is not. Full lower-casing is
  // needed for "ENTWÜRFE", whose Ü ascii_lower would leave as it is.
  const std::string lowered = to_lower_full(name);
  for (const auto& known : KNOWN) {
    if (lowered == known.name) return known.role;
  }
  return std::nullopt;
}

void assign_roles_by_name(std::vector<Folder>& folders) {
  for (SpecialUse role : NAME_ROLE_ORDER) {
    // A role the server gave by attribute is never given again by name, even when its holder can't
    // be selected.
    const bool taken =
        std::any_of(folders.begin(), folders.end(), [role](const Folder& f) { return f.specialUse == role; });
    if (taken) continue;
    Folder* chosen = nullptr;
    for (Folder& folder : folders) {
      if (!folder.selectable || folder.specialUse || special_use_from_name(folder.name) != role) continue;
      // Lengths are in bytes: "Trash" (5) beats "INBOX/Trash" (11). The strict comparison keeps
      // the earlier folder on a tie.
      if (chosen == nullptr || folder.path.size() < chosen->path.size()) chosen = &folder;
    }
    if (chosen != nullptr) chosen->specialUse = role;
  }
}

bool folder_order(const Folder& a, const Folder& b) {
  const int rank_a = role_rank(a.specialUse);
  const int rank_b = role_rank(b.specialUse);
  if (rank_a != rank_b) return rank_a < rank_b;
  // Paths that differ only in case compare equal here, so the order of such a pair comes from the
  // stable sort in list_folders.
  return to_lower_full(a.path) < to_lower_full(b.path);
}

boost::asio::awaitable<Result<std::vector<Folder>>> list_folders(std::string account_id, SessionPool& pool) {
  std::vector<ListedMailbox> entries;
  {
    auto work = [](ImapSession& session) { return list_mailboxes(session); };
    auto listed = co_await with_pooled_session<std::vector<ListedMailbox>>(account_id, pool, work);
    if (!listed) co_return std::move(listed).error();
    entries = std::move(listed).value();
  }
  std::vector<Folder> folders = folders_from_list(entries);
  // Has to run before the sort, because the roles decide the order, and before the save, because
  // resolve_special_folder looks for them in the saved list.
  assign_roles_by_name(folders);
  std::stable_sort(folders.begin(), folders.end(), folder_order);
  write_folder_list_cache(account_id, folders);
  co_return folders;
}

boost::asio::awaitable<Result<std::optional<std::string>>> resolve_special_folder(std::string account_id,
                                                                                  SpecialUse role,
                                                                                  SessionPool& pool) {
  auto with_role = [role](const std::vector<Folder>& folders) -> std::optional<std::string> {
    for (const auto& folder : folders) {
      if (folder.specialUse == role) return folder.path;
    }
    return std::nullopt;
  };
  // A missing list and a list without this role both end up at the server.
  if (auto cached = with_role(read_folder_list_cache(account_id))) co_return cached;
  auto listed = co_await list_folders(account_id, pool);
  if (!listed) co_return std::move(listed).error();
  co_return with_role(*listed);
}

boost::asio::awaitable<Result<std::vector<Folder>>> mail_folders(std::string account_id, bool cached_only,
                                                                 SessionPool& pool) {
  if (cached_only) co_return read_folder_list_cache(account_id);
  co_return co_await list_folders(std::move(account_id), pool);
}

}  // namespace tw
