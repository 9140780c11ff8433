// The mail commands hand their arguments to the engine unchanged; the
// engine's own operations give the replies and their failures.

#include <utility>

#include "commands/handlers.hpp"
#include "ops/pending_ops.hpp"

namespace tw::commands {
namespace {

// Messages of operations still inside their undo window are left out of every
// list and search reply, so a reload in that window does not bring back what
// the interface already shows as gone.
Result<MessagePage> without_pending(Result<MessagePage> page) {
  if (!page) return page;
  return filter_pending(std::move(page).value());
}

}  // namespace

Task<Result<std::vector<Folder>>> mail_folders(const CommandServices& services, std::string account_id,
                                               std::optional<bool> cached_only) {
  co_return co_await services.engine->folders(std::move(account_id), cached_only.value_or(false));
}

Task<Result<MessagePage>> mail_list(const CommandServices& services, std::string account_id, std::string folder,
                                    std::optional<ListOptions> options) {
  co_return without_pending(
      co_await services.engine->list(std::move(account_id), std::move(folder), std::move(options)));
}

Task<Result<MessagePage>> mail_search(const CommandServices& services, std::string account_id, std::string folder,
                                      std::string query) {
  co_return without_pending(
      co_await services.engine->search(std::move(account_id), std::move(folder), std::move(query)));
}

Task<Result<MessageDetail>> mail_get(const CommandServices& services, MessageRef message) {
  co_return co_await services.engine->get(std::move(message));
}

Task<Result<OpHandle>> mail_bulk(const CommandServices& services, std::vector<MessageRef> messages,
                                 BulkAction action) {
  co_return co_await services.engine->bulk(std::move(messages), std::move(action));
}

Task<Result<OpHandle>> mail_send(const CommandServices& services, Draft draft) {
  co_return co_await services.engine->send(std::move(draft));
}

Task<Result<UndoResult>> mail_undo(const CommandServices& services, std::string op_id) {
  co_return co_await services.engine->undo(std::move(op_id));
}

}  // namespace tw::commands
