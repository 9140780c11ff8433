// One archive of one message, from the commit of the user's action to the
// opDone event the window gets: the move's record, the UID MOVE (or, on the
// server without MOVE, STATUS, UID COPY, flag and expunge) and the cache
// update. The session is open before the clock starts, as it is for a user
// who has just looked at the list.
//
//   archive_commit_bench TESTBED_DIR ROUNDS [move|copy]
//
// Prints one line per round ("round <ms>"), then the median, the CPU time
// per round and the peak resident size. Then as many rounds again in which a
// second account lists its INBOX of 300 messages the moment the archive is
// committed, so the listing runs while the first account's move record and
// cache are written; each such listing is timed, and once the archive is done
// the same listing again alone ("listing <beside ms> <alone ms>"), then their
// medians ("listing median"). A listing that waits on the first account's
// syncs shows beside; one that waits on a sync of its own shows against the
// same build's listing on the disk as it is (scripts/bench.d/archive-commit).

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
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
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
    bed.fill(user, "INBOX", 2 * rounds);
    const test::TestbedUser second = bed.add_user("lister");
    bed.fill(second, "INBOX", 300);

    test::ScratchData data;
    Account account;
    account.id = "archive";
    account.name = "archive";
    account.email = user.name;
    const std::string host = by_move ? bed.host : bed.reduced_host;
    account.server = {host, bed.imaps_port, Security::tls, host, bed.smtps_port, Security::tls};
    Account lister = account;
    lister.id = "lister";
    lister.name = "lister";
    lister.email = second.name;
    if (!save_accounts({account, lister})) throw std::runtime_error("cannot save accounts.json");
    MemoryCredentialStore credentials;
    static_cast<void>(credentials.write_secret("archive", user.password));
    static_cast<void>(credentials.write_secret("lister", second.password));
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

    if (!run(mail_list("lister", "INBOX", std::nullopt, pool))) throw std::runtime_error("mail_list failed");

    // One archive from its commit to its opDone; `beside`, when given, is
    // started with the commit.
    const auto archive = [&](std::uint32_t uid, const std::function<double()>& beside) {
      {
        std::lock_guard guard(done.lock);
        done.at.reset();
      }
      const auto started = Stopwatch::now();
      auto handle = run(mail_bulk({MessageRef{"archive", "INBOX", uid}}, bulk::Archive{}));
      if (!handle) throw std::runtime_error("mail_bulk failed");
      std::future<double> side;
      if (beside) side = std::async(std::launch::async, beside);
      run(ops_flush_all());
      std::unique_lock guard(done.lock);
      done.changed.wait(guard, [&done] { return done.at.has_value(); });
      if (!done.ok) throw std::runtime_error("the archive failed");
      const double ms = std::chrono::duration<double, std::milli>(*done.at - started).count();
      guard.unlock();
      return std::make_pair(ms, side.valid() ? side.get() : 0.0);
    };
    const auto median_of = [](std::vector<double> values) {
      std::sort(values.begin(), values.end());
      return values[values.size() / 2];
    };

    std::vector<double> times;
    const double cpu_before = cpu_ms();
    for (int i = 0; i < rounds && i < static_cast<int>(uids.size()); ++i) {
      const double ms = archive(uids[i], {}).first;
      times.push_back(ms);
      std::printf("round %.2f\n", ms);
    }
    const double cpu = (cpu_ms() - cpu_before) / static_cast<double>(times.size());
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("median %.2f ms, cpu %.2f ms per round, peak rss %ld KiB\n", median_of(times), cpu,
                usage.ru_maxrss);

    const auto list_second = [&] {
      const auto started = Stopwatch::now();
      if (!run(mail_list("lister", "INBOX", std::nullopt, pool)))
        throw std::runtime_error("mail_list failed");
      return std::chrono::duration<double, std::milli>(Stopwatch::now() - started).count();
    };
    std::vector<double> besides;
    std::vector<double> alones;
    for (int i = rounds; i < 2 * rounds && i < static_cast<int>(uids.size()); ++i) {
      const double beside = archive(uids[i], list_second).second;
      const double alone = list_second();
      besides.push_back(beside);
      alones.push_back(alone);
      std::printf("listing %.2f %.2f\n", beside, alone);
    }
    if (!besides.empty()) {
      std::printf("listing median %.2f ms beside the archive, %.2f ms alone\n", median_of(besides),
                  median_of(alones));
    }
    configure_commits({});
    std::fflush(stdout);
    std::_Exit(0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "archive_commit_bench: %s\n", e.what());
    return 1;
  }
}
