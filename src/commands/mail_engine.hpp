#pragma once
// The mail engine as the commands see it: the operations of the session
// pool, the folder and message work, the deferred operations, the watchers
// and account verification that the handlers call. The program uses the
// engine itself (make_mail_engine); tests give a fake where a handler's own
// steps are what they check.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mime/attachment_data.hpp"
#include "records/account.hpp"
#include "records/bulk_action.hpp"
#include "records/detail.hpp"
#include "records/draft.hpp"
#include "records/error.hpp"
#include "records/events.hpp"
#include "records/folder.hpp"
#include "records/message.hpp"

namespace tw {

class CredentialStore;
class BlockingPool;

// A stored message opened for editing: its detail and, in the parser's
// order, the file name and content length of every attachment part.
struct OpenedMessage {
  struct Part {
    std::string filename;
    std::uint64_t size = 0;
  };
  MessageDetail detail;
  std::vector<Part> attachments;
};

class MailEngine {
 public:
  template <typename T>
  using Task = boost::asio::awaitable<T>;

  virtual ~MailEngine() = default;

  virtual Task<Result<std::vector<Folder>>> folders(std::string account_id, bool cached_only) = 0;
  virtual Task<Result<MessagePage>> list(std::string account_id, std::string folder,
                                         std::optional<ListOptions> options) = 0;
  virtual Task<Result<MessagePage>> search(std::string account_id, std::string folder, std::string query) = 0;
  virtual Task<Result<MessageDetail>> get(MessageRef message) = 0;
  virtual Task<Result<OpHandle>> bulk(std::vector<MessageRef> messages, BulkAction action) = 0;
  virtual Task<Result<OpHandle>> send(Draft draft) = 0;
  virtual Task<Result<UndoResult>> undo(std::string op_id) = 0;
  // Commits every pending deferred operation and returns when none is in
  // flight, or at the wait limit.
  virtual Task<void> flush_ops() = 0;

  // The part's file name as the message gives it: it may hold folder parts
  // or characters that are unsafe on disk.
  virtual Task<Result<AttachmentData>> fetch_attachment(MessageRef message, std::uint64_t index) = 0;
  // The whole message from the server (no cache, no flag change), parsed.
  virtual Task<Result<OpenedMessage>> open_message(MessageRef message) = 0;
  virtual Task<Result<Draft>> save_draft_on_server(Draft draft) = 0;
  // Removes a stored message; no failure is reported, only whether it went.
  virtual Task<bool> delete_message(MessageRef message) = 0;

  // Logs in to both servers with these credentials, with throw-away
  // sessions, and stores nothing.
  virtual Task<Result<void>> verify_account(AccountInput input) = 0;
  // Takes the pooled session out of its slot and logs it out.
  virtual Task<void> drop_session(std::string account_id) = 0;
  virtual void stop_watcher(const std::string& account_id) = 0;
  // Starts a watcher for every account that has none.
  virtual void start_watchers() = 0;
  virtual void remove_account_cache(const std::string& account_id) = 0;
};

}  // namespace tw

namespace tw {

// The program's own engine over the session pool, caches, deferred
// operations, watchers and the SMTP check. The session pool reads passwords
// from `credentials` from now on, so that what the account commands store
// is what the engine logs in with.
std::shared_ptr<MailEngine> make_mail_engine(std::shared_ptr<CredentialStore> credentials, BlockingPool& blocking);

}  // namespace tw
