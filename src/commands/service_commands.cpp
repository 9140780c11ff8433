// Small services only the native side can give the page: a confirmation
// dialog, the mailto hand-over, external links, the unread badge, address
// suggestions and the flush of deferred operations. None reports a failure.

#include "commands/handlers.hpp"
#include "commands/shell_wait.hpp"
#include "contacts/contact_book.hpp"
#include "store/random_id.hpp"

namespace tw::commands {

Task<void> flush_ops(const CommandServices& services) {
  co_await services.engine->flush_ops();
}

Task<std::vector<Contact>> contacts_suggest(const CommandServices&, std::string query) {
  co_return suggest_contacts(query);
}

Task<void> set_unread(const CommandServices& services, std::int64_t count) {
  services.shell->set_unread_badge(count);
  co_return;
}

Task<void> open_external(const CommandServices& services, std::string url) {
  services.shell->open_external(std::move(url));
  co_return;
}

Task<bool> confirm(const CommandServices& services, std::string text, std::string ok, std::string cancel) {
  Shell& shell = *services.shell;
  ConfirmRequest request{std::move(text), std::move(ok), std::move(cancel)};
  co_return co_await await_shell<bool>([&](auto done) { shell.confirm(std::move(request), std::move(done)); },
                                       false);
}

Task<std::vector<std::string>> take_mailto(const CommandServices& services) {
  co_return services.shell->take_mailto();
}

std::string new_uuid() {
  const std::string hex = uuid_simple();
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < hex.size(); ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) text += '-';
    text += hex[i];
  }
  return text;
}

}  // namespace tw::commands
