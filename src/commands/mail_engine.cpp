#include "commands/mail_engine.hpp"

#include "mail/folder_cache.hpp"
#include "mail/folders.hpp"
#include "mail/session_pool.hpp"
#include "ops/deferred_commit.hpp"
#include "ops/pending_ops.hpp"
#include "smtp/verify.hpp"

namespace tw {
namespace {

// For the operations whose engine side this build does not have yet: the
// command fails with "unknown" and says why.
CommandError not_available() {
  return command_error_new(ErrorCode::unknown, "not available in this build");
}

class ProgramEngine final : public MailEngine {
 public:
  explicit ProgramEngine(std::shared_ptr<CredentialStore> credentials) : credentials_(std::move(credentials)) {
    if (credentials_) session_pool().use_credentials(*credentials_);
  }

  Task<Result<std::vector<Folder>>> folders(std::string account_id, bool cached_only) override {
    co_return co_await mail_folders(std::move(account_id), cached_only);
  }
  Task<Result<MessagePage>> list(std::string, std::string, std::optional<ListOptions>) override {
    co_return not_available();
  }
  Task<Result<MessagePage>> search(std::string, std::string, std::string) override { co_return not_available(); }
  Task<Result<MessageDetail>> get(MessageRef) override { co_return not_available(); }
  Task<Result<OpHandle>> bulk(std::vector<MessageRef> messages, BulkAction action) override {
    co_return co_await mail_bulk(std::move(messages), std::move(action));
  }
  Task<Result<OpHandle>> send(Draft draft) override { co_return tw::mail_send(draft); }
  Task<Result<UndoResult>> undo(std::string op_id) override { co_return mail_undo(op_id); }
  Task<void> flush_ops() override { co_await ops_flush_all(); }
  Task<Result<AttachmentData>> fetch_attachment(MessageRef, std::uint64_t) override { co_return not_available(); }
  Task<Result<OpenedMessage>> open_message(MessageRef) override { co_return not_available(); }
  Task<Result<Draft>> save_draft_on_server(Draft) override { co_return not_available(); }
  Task<void> delete_message(MessageRef) override { co_return; }
  Task<Result<void>> verify_account(AccountInput input) override {
    co_return co_await tw::verify_account(std::move(input));
  }
  Task<void> drop_session(std::string account_id) override { co_await tw::drop_session(std::move(account_id)); }
  void stop_watcher(const std::string&) override {}
  void start_watchers() override {}
  void remove_account_cache(const std::string& account_id) override { tw::remove_account_cache(account_id); }

 private:
  std::shared_ptr<CredentialStore> credentials_;
};

}  // namespace

std::shared_ptr<MailEngine> make_mail_engine(std::shared_ptr<CredentialStore> credentials, BlockingPool&) {
  return std::make_shared<ProgramEngine>(std::move(credentials));
}

}  // namespace tw
