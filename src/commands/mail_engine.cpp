#include "commands/mail_engine.hpp"

namespace tw {
namespace {

CommandError not_available() {
  return command_error_new(ErrorCode::unknown, "the mail engine is not available in this build");
}

// Stands in for the parts of the engine this build does not have: every
// mail operation fails with "unknown" and says why; there is nothing to
// stop, drop, flush or remove.
class MissingEngine final : public MailEngine {
 public:
  Task<Result<std::vector<Folder>>> folders(std::string, bool) override { co_return not_available(); }
  Task<Result<MessagePage>> list(std::string, std::string, std::optional<ListOptions>) override {
    co_return not_available();
  }
  Task<Result<MessagePage>> search(std::string, std::string, std::string) override { co_return not_available(); }
  Task<Result<MessageDetail>> get(MessageRef) override { co_return not_available(); }
  Task<Result<OpHandle>> bulk(std::vector<MessageRef>, BulkAction) override { co_return not_available(); }
  Task<Result<OpHandle>> send(Draft) override { co_return not_available(); }
  Task<Result<UndoResult>> undo(std::string) override { co_return not_available(); }
  Task<void> flush_ops() override { co_return; }
  Task<Result<FetchedAttachment>> fetch_attachment(MessageRef, std::uint64_t) override { co_return not_available(); }
  Task<Result<OpenedMessage>> open_message(MessageRef) override { co_return not_available(); }
  Task<Result<Draft>> save_draft_on_server(Draft) override { co_return not_available(); }
  Task<void> delete_message(MessageRef) override { co_return; }
  Task<Result<void>> verify_account(AccountInput) override { co_return not_available(); }
  Task<void> drop_session(std::string) override { co_return; }
  void stop_watcher(const std::string&) override {}
  void start_watchers() override {}
  void remove_account_cache(const std::string&) override {}
};

}  // namespace

std::shared_ptr<MailEngine> make_mail_engine(std::shared_ptr<CredentialStore>, BlockingPool&) {
  return std::make_shared<MissingEngine>();
}

}  // namespace tw
