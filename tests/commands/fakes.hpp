/*
 * Runs commands inside the test process, with no desktop or mail server behind them. A call goes
 * from Harness::start through the handler to work on the io_ threads, which reaches the fakes; the
 * responder then fulfils a promise whose future the test waits on. A test sets the answer fields
 * before the call and reads the recorded fields after the reply. Only the two lists of calls have
 * a locked reader, call_log and calls, so these can be polled while a command is still running.
 */
#pragma once
// A fake desktop and a fake engine that record what the commands asked of
// them, and a harness that runs calls through the command table on a real
// runtime of one worker thread.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "async/blocking_pool.hpp"
#include "commands/command_handler.hpp"
#include "secrets/memory_credential_store.hpp"

namespace tw::testing {

// A callback whose answer is set runs on the calling thread before the method returns. The lock is
// not held at that moment, so the callback may use the shell again.
class FakeShell : public Shell {
 public:
  // What the dialogs answer; a dialog without an answer keeps its callback
  // (the user has not decided yet).
  std::optional<std::vector<std::string>> files_answer;
  // The outer optional says whether the dialog answers at all, the inner one what it answers. A
  // cancelled dialog is an outer value holding an empty inner one; assigning plain std::nullopt
  // clears the outer and leaves the dialog unanswered.
  std::optional<std::optional<std::string>> save_answer;
  std::optional<bool> confirm_answer;
  // Empty unless a test sets it, so open_path reports no error by default.
  ShellError open_answer;
  std::optional<std::filesystem::path> downloads;
  bool is_default = false;
  // Plays a user who agrees to the offer: is_default turns true during offer_default_mail_client,
  // and a later query sees it.
  bool becomes_default_when_offered = false;
  ShellError register_answer;
  ShellError autostart_answer;
  std::vector<std::string> mailto;

  // What was asked.
  std::vector<std::string> calls;
  std::vector<SaveFileRequest> save_requests;
  std::vector<ConfirmRequest> confirm_requests;
  std::vector<std::filesystem::path> opened;
  std::vector<std::string> external;
  std::vector<std::int64_t> badges;
  std::vector<Theme> themes;
  std::vector<bool> autostart;
  // The callback of the latest confirm that had no answer set; a test calls it to decide later.
  // Another unanswered confirm replaces it.
  std::function<void(bool)> held_confirm;

  void choose_files(std::function<void(std::vector<std::string>)> done) override {
    note("choose_files");
    // Without an answer the callback is not run and not kept either; only confirm stores it for
    // later.
    if (files_answer) done(*files_answer);
  }
  void choose_save_path(SaveFileRequest request, std::function<void(std::optional<std::string>)> done) override {
    note("choose_save_path");
    save_requests.push_back(std::move(request));
    if (save_answer) done(*save_answer);
  }
  void confirm(ConfirmRequest request, std::function<void(bool)> done) override {
    note("confirm");
    confirm_requests.push_back(std::move(request));
    if (confirm_answer) {
      done(*confirm_answer);
    } else {
      std::lock_guard guard(mutex_);
      held_confirm = std::move(done);
    }
  }
  void open_path(std::filesystem::path path, std::function<void(ShellError)> done) override {
    note("open_path");
    opened.push_back(path);
    done(open_answer);
  }
  std::optional<std::filesystem::path> downloads_folder() override { return downloads; }
  void open_external(std::string url) override {
    note("open_external");
    external.push_back(std::move(url));
  }
  std::vector<std::string> take_mailto() override {
    note("take_mailto");
    // Hands each link over once: a second call returns an empty list until a test fills the queue
    // again.
    return std::exchange(mailto, {});
  }
  void set_unread_badge(std::int64_t count) override {
    note("set_unread_badge");
    badges.push_back(count);
  }
  void apply_window_theme(Theme theme) override {
    note("apply_window_theme");
    themes.push_back(theme);
  }
  bool is_default_mail_client() override {
    note("is_default_mail_client");
    return is_default;
  }
  ShellError register_mail_client() override {
    note("register_mail_client");
    return register_answer;
  }
  void offer_default_mail_client() override {
    note("offer_default_mail_client");
    if (becomes_default_when_offered) is_default = true;
  }
  ShellError set_start_at_login(bool enabled) override {
    note("set_start_at_login");
    autostart.push_back(enabled);
    return autostart_answer;
  }

  // Returns a copy made under the lock, so a test can look through it while a worker adds further
  // calls.
  std::vector<std::string> call_log() {
    std::lock_guard guard(mutex_);
    return calls;
  }

 private:
  // The lock covers the list of calls only. The other records are added after it is released, so
  // an entry in calls does not yet mean that its request is stored.
  void note(std::string what) {
    std::lock_guard guard(mutex_);
    calls.push_back(std::move(what));
  }
  std::mutex mutex_;
};

// Records every call in order; each operation answers what the test set,
// by default "unknown" with the detail "fake".
class FakeEngine final : public MailEngine {
 public:
  // Use calls to read this while a command runs. Touching the field directly, such as clearing it
  // between rounds, is for times when nothing is running.
  std::vector<std::string> log;
  std::optional<bool> last_cached_only;
  // Set by get, fetch_attachment and open_message. delete_message leaves it alone and puts the uid
  // into its log entry instead.
  std::optional<MessageRef> last_message;
  std::optional<std::uint64_t> last_index;
  std::optional<Draft> last_draft;
  std::optional<AccountInput> last_verified;

  std::optional<Result<std::vector<Folder>>> folders_answer;
  std::optional<Result<MessagePage>> list_answer;
  std::optional<Result<MessagePage>> search_answer;
  std::optional<Result<UndoResult>> undo_answer;
  std::optional<Result<AttachmentData>> attachment_answer;
  std::optional<Result<OpenedMessage>> opened_answer;
  std::optional<Result<Draft>> server_draft_answer;
  // Not optional, unlike the Result fields above: verify_account returns it as it stands, without
  // falling back to the "fake" error.
  Result<void> verify_answer;
  // One answer for all deletions, whichever message they name.
  bool delete_answer = true;
  bool throw_in_folders = false;
  // While set, a server save waits before it answers, as a slow server makes it.
  std::atomic<bool> hold_server_draft = false;

  Task<Result<std::vector<Folder>>> folders(std::string account_id, bool cached_only) override {
    note("folders " + account_id);
    last_cached_only = cached_only;
    // Thrown inside the coroutine, so it surfaces where the command awaits the result. The call is
    // already in the log by then.
    if (throw_in_folders) throw std::runtime_error("boom");
    co_return answer(folders_answer);
  }
  Task<Result<MessagePage>> list(std::string account_id, std::string folder, std::optional<ListOptions>) override {
    note("list " + account_id + " " + folder);
    co_return answer(list_answer);
  }
  Task<Result<MessagePage>> search(std::string account_id, std::string folder, std::string query) override {
    note("search " + account_id + " " + folder + " " + query);
    co_return answer(search_answer);
  }
  Task<Result<MessageDetail>> get(MessageRef message) override {
    note("get");
    last_message = message;
    co_return fake();
  }
  Task<Result<OpHandle>> bulk(std::vector<MessageRef>, BulkAction) override {
    note("bulk");
    co_return fake();
  }
  Task<Result<OpHandle>> send(Draft) override {
    note("send");
    co_return fake();
  }
  Task<Result<UndoResult>> undo(std::string op_id) override {
    note("undo " + op_id);
    co_return answer(undo_answer);
  }
  Task<void> flush_ops() override {
    note("flush_ops");
    co_return;
  }
  Task<Result<AttachmentData>> fetch_attachment(MessageRef message, std::uint64_t index) override {
    note("fetch_attachment");
    last_message = message;
    last_index = index;
    co_return answer(attachment_answer);
  }
  Task<Result<OpenedMessage>> open_message(MessageRef message) override {
    note("open_message");
    last_message = message;
    co_return answer(opened_answer);
  }
  Task<Result<Draft>> save_draft_on_server(Draft draft) override {
    // Logged before the hold, which lets a test wait for the save to arrive and then act while it
    // is pending.
    note("save_draft_on_server");
    last_draft = draft;
    // Waits on a timer rather than blocking the thread: with the default of one worker, a blocked
    // thread would keep any other command from being answered during the hold.
    while (hold_server_draft) {
      boost::asio::steady_timer tick(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(5));
      co_await tick.async_wait(boost::asio::use_awaitable);
    }
    // Looked up only after the hold, so the answer in force when the save is let go is the one
    // that counts.
    co_return answer(server_draft_answer);
  }
  Task<bool> delete_message(MessageRef message) override {
    note("delete_message " + std::to_string(message.uid));
    co_return delete_answer;
  }
  Task<Result<void>> verify_account(AccountInput input) override {
    note("verify_account");
    last_verified = input;
    co_return verify_answer;
  }
  Task<void> drop_session(std::string account_id) override {
    note("drop_session " + account_id);
    co_return;
  }
  void stop_watcher(const std::string& account_id) override { note("stop_watcher " + account_id); }
  void start_watchers() override { note("start_watchers"); }
  void remove_account_cache(const std::string& account_id) override { note("remove_account_cache " + account_id); }

  std::vector<std::string> calls() {
    std::lock_guard guard(mutex_);
    return log;
  }

 private:
  // Also the fixed answer of get, bulk and send, which have no answer field to set.
  static CommandError fake() { return command_error_new(ErrorCode::unknown, "fake"); }
  template <typename T>
  static Result<T> answer(const std::optional<Result<T>>& set) {
    // Returns a copy, so one answer set by a test serves any number of calls.
    if (set) return *set;
    return fake();
  }
  void note(std::string what) {
    std::lock_guard guard(mutex_);
    log.push_back(std::move(what));
  }
  std::mutex mutex_;
};

struct Reply {
  bool resolved = false;
  std::string text;
  // Answered as replacing what the page shows (resolve_behind).
  bool behind = false;
  // All three fields count, so a reply given as behind does not equal resolved(text) with the same
  // text.
  bool operator==(const Reply&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Reply;
// without it a failed comparison would not show the reply in readable form.
inline void PrintTo(const Reply& reply, std::ostream* out) {
  *out << (reply.resolved ? "resolved" : "rejected") << (reply.behind ? " behind " : " ") << reply.text;
}

inline Reply resolved(std::string text) { return Reply{true, std::move(text)}; }
inline Reply resolved_behind(std::string text) { return Reply{true, std::move(text), true}; }
inline Reply rejected(std::string text) { return Reply{false, std::move(text)}; }

// The command table on a runtime of one worker (or of `workers`), with the
// fakes above and a credential store in memory.
class Harness {
 public:
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
  std::shared_ptr<CredentialStore> credentials = std::make_shared<MemoryCredentialStore>();

  explicit Harness(unsigned workers = 1) {
    // The threads start before there is any work; guard_ keeps run from returning until a command
    // is posted.
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { io_.run(); });
  }
  ~Harness() {
    guard_.reset();
    // Makes run return even if a command still waits, such as a held server save, so the joins
    // below do not wait for its answer.
    io_.stop();
    for (auto& worker : workers_) worker.join();
    // A job of the pool resumes its command on io_: it must have ended
    // before io_ goes.
    blocking_.join();
  }

  // Whether the command is known; `reply` receives the answer later.
  bool start(const std::string& name, const std::string& payload, std::future<Reply>& reply) {
    // Shared by both callbacks, which keep it alive after start has returned. A promise takes one
    // value only: a second answer to the same call would throw from set_value.
    auto promise = std::make_shared<std::promise<Reply>>();
    reply = promise->get_future();
    InvokeResponder responder(
        name, [promise](bool ok, std::string text) { promise->set_value(Reply{ok, std::move(text)}); },
        [promise](bool ok, std::string text) { promise->set_value(Reply{ok, std::move(text), true}); });
    const bool known = handler()(InvokeCall{name, payload, "main"}, responder);
    // An unknown name is reported by the return value alone; the rejection is left to the caller,
    // so an answer here would be one too many.
    if (!known && responder.answered()) throw std::logic_error("an unknown command answered");
    return known;
  }

  Reply call(const std::string& name, const std::string& payload = "{}") {
    std::future<Reply> reply;
    if (!start(name, payload, reply)) throw std::logic_error("unknown command " + name);
    // A command that does not answer within 20 seconds fails its test with an exception instead of
    // hanging the whole run.
    if (reply.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
      throw std::runtime_error("no answer from " + name);
    return reply.get();
  }

  // Where the commands run their blocking work.
  BlockingPool& blocking() { return blocking_; }

  // Built on first use, so a test can still exchange the shell, engine or credentials before its
  // first call. Afterwards the handler holds its own pointers: replacing the members has no effect
  // on it, while changing the objects they point to does.
  const InvokeHandler& handler() {
    if (!handler_) {
      CommandServices services;
      services.executor = io_.get_executor();
      services.shell = shell;
      services.engine = engine;
      services.credentials = credentials;
      services.blocking = &blocking_;
      handler_ = make_command_handler(std::move(services));
    }
    return handler_;
  }

 private:
  // Declared before the guard, the threads, the pool and the handler, so it is destroyed after all
  // of them.
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_{
      io_.get_executor()};
  std::vector<std::thread> workers_;
  // Blocking jobs have two threads of their own, whatever number of workers was asked for, so they
  // do not occupy the thread that runs the commands.
  BlockingPool blocking_{2};
  InvokeHandler handler_;
};

}  // namespace tw::testing
