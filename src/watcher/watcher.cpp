#include "watcher/watcher.hpp"

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "accounts/account_store.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"
#include "imap/fetch.hpp"
#include "imap/mailbox.hpp"
#include "mail/folder_cache.hpp"
#include "mail/message_fetch.hpp"
#include "mime/summary.hpp"
#include "sinks/event_sinks.hpp"

namespace tw {
namespace {

constexpr std::string_view WATCHED_FOLDER = "INBOX";

std::mutex settings_lock;

WatcherSettings& stored_settings() {
  static auto* settings = new WatcherSettings();
  return *settings;
}

WatcherSettings current_settings() {
  std::lock_guard guard(settings_lock);
  auto settings = stored_settings();
  if (!settings.executor) settings.executor = Runtime::shared().executor();
  if (!settings.pool) settings.pool = &session_pool();
  return settings;
}

// The watcher registry: one task per account id. An entry stays after its
// task ended by itself, so no second watcher starts for that id until
// stop_watcher removes it.
struct Registry {
  std::mutex lock;
  std::map<std::string, TaskHandle> tasks;
};

Registry& registry() {
  static auto* r = new Registry();  // watchers may outlive static destruction
  return *r;
}

boost::asio::awaitable<void> sleep_for(Clock::duration duration) {
  Timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

std::uint32_t selected_exists(const ImapSession& session) {
  return session.selected ? session.selected->exists : 0;
}

CommandError connection_closed() {
  return command_error_new(ErrorCode::unreachable, "connection closed");
}

// One connection attempt and the watching on it; returns only with the
// failure that ended it. `failures` is reset once INBOX is selected and (on a
// reconnection) the missed mail was fetched.
boost::asio::awaitable<CommandError> watch_once(const WatcherSettings& settings,
                                                const std::string& account_id, std::uint32_t& next_uid,
                                                std::uint32_t& failures) {
  const auto& limits = settings.limits;
  auto account = find_account(account_id);
  if (!account) co_return std::move(account).error();
  auto opened = co_await open_session(std::move(account).value(), *settings.pool);
  if (!opened) co_return std::move(opened).error();
  // Dropped at the end of the attempt, which closes the connection without LOGOUT.
  ImapSession session = std::move(opened).value();

  auto selected = co_await select_folder(session, WATCHED_FOLDER);
  if (!selected) co_return std::move(selected).error();
  if (next_uid == 0) {
    // Messages already there at the first connection are never new.
    next_uid = selected->uidNext != 0 ? selected->uidNext : 1;
  } else {
    emit_inbox_event(account_id);
    auto fetched = co_await fetch_new_inbox_summaries(session, account_id, next_uid);
    if (!fetched) co_return std::move(fetched).error();
  }
  failures = 0;
  if (settings.watching) settings.watching(account_id);

  const bool idle = has_capability(session, "IDLE");
  for (;;) {
    // The server answers again (at start, after a reconnection, after each
    // wait): a move a broken pooled connection left half done shows its
    // messages in two folders until it is finished.
    co_await finish_waiting_moves(account_id, *settings.pool);
    const auto last_exists = selected_exists(session);
    if (idle) {
      auto changed = co_await run_idle_cycle(session, limits);
      if (!changed) co_return std::move(changed).error();
      if (!*changed) continue;
    } else {
      co_await sleep_for(limits.poll);
      auto alive = co_await check_alive(session, limits.probe);
      if (!alive) co_return std::move(alive).error();
    }
    emit_inbox_event(account_id);
    if (!idle || selected_exists(session) > last_exists) {
      auto fetched = co_await fetch_new_inbox_summaries(session, account_id, next_uid);
      if (!fetched) co_return std::move(fetched).error();
    }
  }
}

}  // namespace

void configure_watchers(WatcherSettings settings) {
  std::lock_guard guard(settings_lock);
  stored_settings() = std::move(settings);
}

Clock::duration backoff_delay(const WatcherLimits& limits, ErrorCode code, std::uint32_t failures) {
  if (code == ErrorCode::auth || code == ErrorCode::storage) return limits.auth_retry;
  const auto grown = limits.backoff_base * (1 << std::min<std::uint32_t>(failures, 6));
  return std::min(grown, limits.backoff_cap);
}

void start_watchers() {
  const auto settings = current_settings();
  for (const auto& account : load_accounts()) {
    std::lock_guard guard(registry().lock);
    if (registry().tasks.contains(account.id)) continue;
    registry().tasks.emplace(account.id,
                             spawn(settings.executor, [id = account.id]() { return idle_watcher_task(id); }));
  }
}

void stop_watcher(const std::string& account_id) {
  std::optional<TaskHandle> task;
  {
    std::lock_guard guard(registry().lock);
    auto node = registry().tasks.extract(account_id);
    if (!node.empty()) task.emplace(std::move(node.mapped()));
  }
  if (task) task->abort();
}

void stop_all_watchers() {
  for (const auto& account : load_accounts()) stop_watcher(account.id);
}

void emit_inbox_event(const std::string& account_id) {
  emit_mail_event(MailEvent(mail_event::FolderChanged{account_id, std::string(WATCHED_FOLDER)}));
}

boost::asio::awaitable<void> idle_watcher_task(std::string account_id) {
  const auto settings = current_settings();
  std::uint32_t failures = 0;
  std::uint32_t next_uid = 0;
  for (;;) {
    const auto failure = co_await watch_once(settings, account_id, next_uid, failures);
    if (failure.code == ErrorCode::noAccount) co_return;
    const auto delay = backoff_delay(settings.limits, failure.code, failures);
    ++failures;
    if (settings.back_off) {
      auto wait = settings.back_off(delay);
      co_await std::move(wait);
    } else {
      co_await sleep_for(delay);
    }
  }
}

boost::asio::awaitable<Result<void>> fetch_new_inbox_summaries(ImapSession& session,
                                                               const std::string& account_id,
                                                               std::uint32_t& next_uid) {
  const auto set = std::to_string(next_uid) + ":*";
  auto records = co_await uid_fetch(session, set, LIST_FETCH_ITEMS, true);
  if (!records) co_return std::move(records).error();

  // n:* always names the highest UID, even one below n: that one is old.
  std::vector<MessageSummary> fresh;
  std::uint32_t highest = 0;
  ListTexts list(account_id, WATCHED_FOLDER);
  for (const auto& record : *records) {
    if (record.uid < next_uid) continue;
    fresh.push_back(build_message_summary(list, record));
    highest = std::max(highest, record.uid);
  }
  if (fresh.empty()) co_return Result<void>();
  next_uid = highest + 1;  // past 4294967295 it wraps to 0: the next connection starts afresh

  std::erase_if(fresh, [](const MessageSummary& m) { return m.seen || m.draft; });
  if (auto cache = read_folder_cache(account_id, WATCHED_FOLDER)) {
    std::set<std::uint32_t> seen_in_cache;
    for (const auto& cached : cache->messages)
      if (cached.seen) seen_in_cache.insert(cached.uid);
    std::erase_if(fresh, [&](const MessageSummary& m) { return seen_in_cache.contains(m.uid); });
  }

  emit_mail_event(MailEvent(mail_event::NewMail{account_id, std::string(WATCHED_FOLDER)}));
  if (!fresh.empty()) deliver_new_mail(account_id, fresh);
  co_return Result<void>();
}

boost::asio::awaitable<Result<bool>> run_idle_cycle(ImapSession& session, const WatcherLimits& limits) {
  session.busy = true;
  ++session.tag;
  const auto tag = "c" + std::to_string(session.tag);
  const auto command = tag + " IDLE\r\n";
  if (auto written = co_await write_command(session, command); !written) co_return std::move(written).error();
  // The cycle, its wait included, is one command: a server that floods it
  // with responses cannot keep it going for ever.
  ExchangeBudget budget{Clock::now() + limits.idle_cycle + session.commandLimit, session.commandByteLimit,
                        session.commandHeldLimit};

  bool changed = false;
  for (;;) {
    auto response = co_await read_response(session, limits.idle_read, &budget);
    if (!response) co_return std::move(response).error();
    if (response->is_continue()) break;
    if (response->num()) {
      changed = true;
    } else if (const auto* reply = response->tagged(); reply && reply->tag == tag) {
      // The server answered IDLE without entering it.
      session.busy = false;
      co_return command_error_new(ErrorCode::unknown, reply->text);
    }
  }

  const auto deadline = Clock::now() + limits.idle_cycle;
  while (!changed) {
    // Looks at the stream without reading, so a response that came in the
    // same packet as the continuation is already buffered and seen here.
    auto readable = co_await session.stream.wait_readable(deadline);
    if (!readable) co_return command_error_from_io(readable.error());
    if (!*readable) break;
    if (session.stream.buffered() == 0) {
      session.closed = true;
      co_return connection_closed();
    }
    auto response = co_await read_response(session, limits.idle_read, &budget);
    if (!response) co_return std::move(response).error();
    if (session.closed) co_return command_error_new(ErrorCode::unreachable, "server closed the connection");
    // Untagged status lines (keep-alives) do not end or prolong the cycle.
    if (response->num()) changed = true;
  }

  if (auto written = co_await write_command(session, "DONE\r\n"); !written)
    co_return std::move(written).error();
  for (;;) {
    auto response = co_await read_response(session, limits.done_read, &budget);
    if (!response) co_return std::move(response).error();
    if (response->num()) changed = true;
    if (const auto* reply = response->tagged(); reply && reply->tag == tag) break;
  }
  session.busy = false;
  co_return changed;
}

}  // namespace tw
