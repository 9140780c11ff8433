// One archive of one message, from the commit of the user's action to the
// opDone event the window gets: the move's record, the UID MOVE (or, on the
// server without MOVE, STATUS, UID COPY, flag and expunge) and the cache
// update. The session is open before the clock starts, as it is for a user
// who has just looked at the list.
//
//   archive_commit_bench TESTBED_DIR ROUNDS [move|copy]
//
// Prints one line per round ("round <ms>"), then the median, the CPU time
// per round and the peak resident size.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounts/account_store.hpp"
#include "async/runtime.hpp"
#include "mail/message_list.hpp"
#include "mail/scratch_data.hpp"
#include "ops/bulk_actions.hpp"
#include "ops/deferred_commit.hpp"
#include "secrets/memory_credential_store.hpp"
#include "sinks/event_sinks.hpp"
#include "support/testbed.hpp"

namespace {

using namespace tw;
using Stopwatch = std::chrono::steady_clock;

// A future needs a value it can make empty; results have none.
template <typename T>
boost::asio::awaitable<std::optional<T>> held(boost::asio::awaitable<T> call) {
  co_return co_await std::move(call);
}

template <typename T>
T run(boost::asio::awaitable<T> call) {
  return *boost::asio::co_spawn(boost::asio::make_strand(Runtime::shared().executor()), held(std::move(call)),
                                boost::asio::use_future)
              .get();
}

void run(boost::asio::awaitable<void> call) {
  boost::asio::co_spawn(boost::asio::make_strand(Runtime::shared().executor()), std::move(call),
                        boost::asio::use_future)
      .get();
}

double cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Done {
  std::mutex lock;
  std::condition_variable changed;
  std::optional<Stopwatch::time_point> at;
  bool ok = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: archive_commit_bench TESTBED_DIR ROUNDS [move|copy]\n");
    return 2;
  }
  try {
    const test::Testbed bed = test::Testbed::load(argv[1]);
    ::setenv("SSL_CERT_FILE", bed.ca_file.c_str(), 1);
    const int rounds = std::max(1, std::atoi(argv[2]));
    const bool by_move = argc < 4 || std::string(argv[3]) != "copy";
    const test::TestbedUser user = bed.add_user("archive");
    bed.fill(user, "INBOX", rounds);

    test::ScratchData data;
    Account account;
    account.id = "archive";
    account.name = "archive";
    account.email = user.name;
    const std::string host = by_move ? bed.host : bed.reduced_host;
    account.server = {host, bed.imaps_port, Security::tls, host, bed.smtps_port, Security::tls};
    if (!save_accounts({account})) throw std::runtime_error("cannot save accounts.json");
    MemoryCredentialStore credentials;
    static_cast<void>(credentials.write_secret("archive", user.password));
    SessionPool pool(credentials);

    Done done;
    install_mail_event_sink([&done](const MailEvent& event) {
      if (const auto* finished = std::get_if<mail_event::OpDone>(&event)) {
        std::lock_guard guard(done.lock);
        done.at = Stopwatch::now();
        done.ok = finished->ok;
        done.changed.notify_all();
      }
    });
    CommitSettings settings;
    settings.undo_window = std::chrono::hours(1);
    settings.flush_poll = std::chrono::milliseconds(1);
    settings.bulk = [&pool](const std::vector<MessageRef>& messages, const BulkAction& action) {
      return apply_bulk_action(messages, action, pool);
    };
    configure_commits(settings);

    // The folder is listed (and the session open) before anything is timed.
    auto listed = run(mail_list("archive", "INBOX", std::nullopt, pool));
    if (!listed) throw std::runtime_error("mail_list failed");
    std::vector<std::uint32_t> uids;
    for (const auto& message : listed->messages) uids.push_back(message.uid);
    std::sort(uids.begin(), uids.end());

    std::vector<double> times;
    const double cpu_before = cpu_ms();
    for (int i = 0; i < rounds && i < static_cast<int>(uids.size()); ++i) {
      {
        std::lock_guard guard(done.lock);
        done.at.reset();
      }
      const auto started = Stopwatch::now();
      auto handle = run(mail_bulk({MessageRef{"archive", "INBOX", uids[i]}}, bulk::Archive{}));
      if (!handle) throw std::runtime_error("mail_bulk failed");
      run(ops_flush_all());
      std::unique_lock guard(done.lock);
      done.changed.wait(guard, [&done] { return done.at.has_value(); });
      if (!done.ok) throw std::runtime_error("the archive failed");
      const double ms = std::chrono::duration<double, std::milli>(*done.at - started).count();
      times.push_back(ms);
      std::printf("round %.2f\n", ms);
    }
    const double cpu = (cpu_ms() - cpu_before) / static_cast<double>(times.size());
    std::sort(times.begin(), times.end());
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("median %.2f ms, cpu %.2f ms per round, peak rss %ld KiB\n", times[times.size() / 2], cpu,
                usage.ru_maxrss);
    configure_commits({});
    std::fflush(stdout);
    std::_Exit(0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "archive_commit_bench: %s\n", e.what());
    return 1;
  }
}
