#pragma once
// The handlers of the command table, one per command. Each takes the
// services and its decoded arguments by value (its task owns them) and
// returns the outcome: a Result for the reply envelope, else the plain value.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_handler.hpp"
#include "records/records.hpp"

namespace tw::commands {

template <typename T>
using Task = boost::asio::awaitable<T>;

// Accounts.
Task<Result<std::vector<Account>>> accounts_list(const CommandServices& services);
Task<Result<Account>> accounts_add(const CommandServices& services, AccountInput input);
Task<Result<Account>> accounts_update(const CommandServices& services, std::string id, AccountUpdate patch);
Task<Result<bool>> accounts_set_password(const CommandServices& services, std::string id, std::string password);
Task<Result<bool>> accounts_remove(const CommandServices& services, std::string id);

// Settings and the default mail program.
Task<Settings> settings_get(const CommandServices& services);
Task<Result<Settings>> settings_set(const CommandServices& services, SettingsPatch patch);
Task<bool> is_default_mail_client(const CommandServices& services);
Task<bool> make_default_mail_client(const CommandServices& services);

// Mail.
Task<Result<std::vector<Folder>>> mail_folders(const CommandServices& services, std::string account_id,
                                               std::optional<bool> cached_only);
Task<Result<MessagePage>> mail_list(const CommandServices& services, std::string account_id, std::string folder,
                                    std::optional<ListOptions> options);
Task<Result<MessagePage>> mail_search(const CommandServices& services, std::string account_id, std::string folder,
                                      std::string query);
Task<Result<MessageDetail>> mail_get(const CommandServices& services, MessageRef message);
Task<Result<OpHandle>> mail_bulk(const CommandServices& services, std::vector<MessageRef> messages,
                                 BulkAction action);
Task<Result<OpHandle>> mail_send(const CommandServices& services, Draft draft);
Task<Result<UndoResult>> mail_undo(const CommandServices& services, std::string op_id);

// Attachments.
Task<Result<bool>> mail_save_attachment(const CommandServices& services, MessageRef message, std::uint64_t index);
Task<Result<bool>> mail_open_attachment(const CommandServices& services, MessageRef message, std::uint64_t index);
Task<std::vector<OutgoingAttachment>> mail_pick_attachments(const CommandServices& services);

// Drafts.
Task<Result<bool>> drafts_save_local(const CommandServices& services, Draft draft);
Task<Result<Draft>> drafts_save_server(const CommandServices& services, Draft draft);
Task<Result<bool>> drafts_discard(const CommandServices& services, Draft draft);
Task<Result<Draft>> drafts_open(const CommandServices& services, MessageRef message);
Task<std::vector<Draft>> drafts_pending(const CommandServices& services);
// The local drafts whose send was cut short with no reply from the server and
// no copy in Sent: their message may have been sent.
Task<std::vector<Draft>> drafts_maybe_sent(const CommandServices& services);

// Services of the interface.
Task<void> flush_ops(const CommandServices& services);
Task<std::vector<Contact>> contacts_suggest(const CommandServices& services, std::string query);
Task<void> set_unread(const CommandServices& services, std::int64_t count);
Task<void> open_external(const CommandServices& services, std::string url);
Task<bool> confirm(const CommandServices& services, std::string text, std::string ok, std::string cancel);
Task<std::vector<std::string>> take_mailto(const CommandServices& services);

// A random version-4 UUID in the hyphenated 36-character form.
std::string new_uuid();

}  // namespace tw::commands
