/*
 * Carries the engine interface over to the program's free functions for mail, deferred operations,
 * watchers and account checks. The engine object holds nothing but a share of the credential
 * store; constructing it with a store also points the session pool at that store, so this happens
 * before any operation can be called on it. Most members pass their arguments straight on, while
 * opening a message for editing fetches, parses and assembles the result here.
 */
#include "commands/mail_engine.hpp"

#include <memory>
#include <mutex>
#include <vector>

#include "mail/folder_cache.hpp"
#include "mail/folders.hpp"
#include "mail/mail_get.hpp"
#include "mail/message_fetch.hpp"
#include "mail/message_list.hpp"
#include "mail/message_search.hpp"
#include "mail/server_drafts.hpp"
#include "mail/session_pool.hpp"
#include "mime/attachments.hpp"
#include "mime/detail.hpp"
#include "mime/parsed_message.hpp"
#include "ops/deferred_commit.hpp"
#include "ops/pending_ops.hpp"
#include "smtp/verify.hpp"
#include "watcher/watcher.hpp"

namespace tw {
namespace {

// The process-wide session pool reaches the store through a plain reference,
// and the tasks of its sessions and of unfinished sends can still be running
// when a quit has let the engine go: they end only with the process. So every
// store handed to the pool stays alive until then.
void hand_to_pool(std::shared_ptr<CredentialStore> credentials) {
  static std::mutex guard;
  // Allocated and never deleted, so no static destructor releases the stores at exit while a
  // session task may still read from one.
  static auto* kept = new std::vector<std::shared_ptr<CredentialStore>>();
  std::lock_guard lock(guard);
  // The pool gets its reference before the pointer is moved into the list; after the move this
  // pointer would be null. One lock spans both steps, so the store the pool was given last is also
  // the last one in the list.
  session_pool().use_credentials(*credentials);
  kept->push_back(std::move(credentials));
}

class ProgramEngine final : public MailEngine {
 public:
  explicit ProgramEngine(std::shared_ptr<CredentialStore> credentials) : credentials_(std::move(credentials)) {
    // Tests the member, since the parameter has already been moved from. Without a store the pool
    // keeps whatever credentials it had.
    if (credentials_) hand_to_pool(credentials_);
  }

  Task<Result<std::vector<Folder>>> folders(std::string account_id, bool cached_only) override {
    co_return co_await mail_folders(std::move(account_id), cached_only);
  }
  Task<Result<MessagePage>> list(std::string account_id, std::string folder,
                                 std::optional<ListOptions> options) override {
    co_return co_await mail_list(std::move(account_id), std::move(folder), std::move(options));
  }
  Task<Result<MessagePage>> search(std::string account_id, std::string folder, std::string query) override {
    co_return co_await mail_search(std::move(account_id), std::move(folder), std::move(query));
  }
  Task<Result<MessageDetail>> get(MessageRef message) override { co_return co_await mail_get(std::move(message)); }
  Task<Result<OpHandle>> bulk(std::vector<MessageRef> messages, BulkAction action) override {
    co_return co_await mail_bulk(std::move(messages), std::move(action));
  }
  // The send and undo functions are plain calls, not awaited ones; they still run only once the
  // returned task is awaited.
  Task<Result<OpHandle>> send(Draft draft) override { co_return tw::mail_send(draft); }
  Task<Result<UndoResult>> undo(std::string op_id) override { co_return mail_undo(op_id); }
  Task<void> flush_ops() override { co_await ops_flush_all(); }
  Task<Result<AttachmentData>> fetch_attachment(MessageRef message, std::uint64_t index) override {
    // The namespace qualifier is required: the bare name would find this member and call itself
    // without end. The same holds for the other qualified calls to functions that share a member's
    // name.
    co_return co_await tw::fetch_attachment(std::move(message), index);
  }
  Task<Result<OpenedMessage>> open_message(MessageRef message) override {
    // Passed without a move, because the detail below is built from the same reference.
    auto fetched = co_await fetch_message(message);
    if (!fetched) co_return std::move(fetched).error();
    // The parser reads a view of the fetched bytes, so the fetch result has to stay in place while
    // they are parsed.
    auto parsed = parse_message(fetched->raw.view());
    if (!parsed) co_return std::move(parsed).error();
    OpenedMessage opened;
    opened.detail = build_message_detail(message, *parsed, fetched->flags, fetched->internal_date);
    // Each entry is an index into the message's parts. With positions {1, 3}, attachment 1 takes
    // its name from part 3, while its data is asked for by attachment number 1.
    const auto& positions = parsed->attachments();
    for (std::size_t i = 0; i < positions.size(); ++i) {
      auto data = attachment_at(*parsed, i);
      // A part whose data cannot be had is still listed, with size 0, so that an entry's place in
      // the list stays equal to its attachment index.
      opened.attachments.push_back(OpenedMessage::Part{attachment_file_name(parsed->parts()[positions[i]], i),
                                                       data ? data->data.size() : 0});
    }
    co_return opened;
  }
  Task<Result<Draft>> save_draft_on_server(Draft draft) override {
    co_return co_await tw::save_draft_on_server(std::move(draft));
  }
  Task<bool> delete_message(MessageRef message) override {
    co_return co_await tw::delete_message(std::move(message));
  }
  Task<Result<void>> verify_account(AccountInput input) override {
    co_return co_await tw::verify_account(std::move(input));
  }
  Task<void> drop_session(std::string account_id) override { co_await tw::drop_session(std::move(account_id)); }
  void stop_watcher(const std::string& account_id) override { tw::stop_watcher(account_id); }
  void start_watchers() override { tw::start_watchers(); }
  void remove_account_cache(const std::string& account_id) override { tw::remove_account_cache(account_id); }

 private:
  std::shared_ptr<CredentialStore> credentials_;
};

}  // namespace

std::shared_ptr<MailEngine> make_mail_engine(std::shared_ptr<CredentialStore> credentials, BlockingPool&) {
  return std::make_shared<ProgramEngine>(std::move(credentials));
}

}  // namespace tw
