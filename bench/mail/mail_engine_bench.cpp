// The mail engine on top of the IMAP client, against a cache and a Dovecot
// folder of 20,000 messages (the header fetch itself is measured by
// bench/imap_listing):
//   first fill       mail_list of a folder with no cache (SELECT, 50 headers)
//   refresh, no news mail_list with N cached and nothing new on the server:
//                    one SELECT and one flag fetch, no header; for N = 500,
//                    1000 and 2000 to show time and memory per cached message
//   refresh, +2000   mail_list after 2,000 new arrivals (their headers)
//   cold fill 2000   a first fill, then older pages until 2,000 are cached
//                    (what a user scrolling to the 2,000th message waits for),
//                    beside one FETCH of the same 2,000 messages' list items
//                    in the same round; the median of the per-round ratios
//   older page       mail_list with before = the oldest of 2,000 cached
//   mail_get cached  body and seen summary in the cache: no IMAP at all
//   mail_get fetch   body not cached: fetch, parse, write, \Seen store
// Each figure is the median of its rounds in milliseconds; "peak" is the most
// heap live during one operation above what was live before it.
//
//   mail_engine_bench TESTBED_DIR [MESSAGES]

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounts/account_store.hpp"
#include "mail/folder_cache.hpp"
#include "mail/mail_get.hpp"
#include "mail/message_fetch.hpp"
#include "mail/message_list.hpp"
#include "mail/scratch_data.hpp"
#include "secrets/memory_credential_store.hpp"
#include "support/testbed.hpp"

namespace {

bool tracking = false;
std::size_t live_bytes = 0;
std::size_t peak_bytes = 0;

}  // namespace

void* operator new(std::size_t size) {
  auto* block = static_cast<std::size_t*>(std::malloc(size + sizeof(std::max_align_t)));
  if (!block) throw std::bad_alloc();
  *block = size;
  if (tracking) {
    live_bytes += size;
    peak_bytes = std::max(peak_bytes, live_bytes);
  }
  return reinterpret_cast<char*>(block) + sizeof(std::max_align_t);
}

void operator delete(void* p) noexcept {
  if (!p) return;
  auto* block = reinterpret_cast<std::size_t*>(static_cast<char*>(p) - sizeof(std::max_align_t));
  if (tracking && live_bytes >= *block) live_bytes -= *block;
  std::free(block);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
// Every other plain form goes through the two above, so no block is ever
// freed by an allocator other than the one that made it.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }

namespace {

using namespace tw;
using Ms = std::chrono::duration<double, std::milli>;

boost::asio::io_context io;

template <typename T>
T run(boost::asio::awaitable<T> op) {
  std::optional<T> out;
  std::exception_ptr failure;
  auto body = [](boost::asio::awaitable<T> inner, std::optional<T>& slot) -> boost::asio::awaitable<void> {
    slot.emplace(co_await std::move(inner));
  };
  boost::asio::co_spawn(io, body(std::move(op), out), [&](std::exception_ptr e) { failure = e; });
  io.restart();
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

void run(boost::asio::awaitable<void> op) {
  std::exception_ptr failure;
  boost::asio::co_spawn(io, std::move(op), [&](std::exception_ptr e) { failure = e; });
  io.restart();
  io.run();
  if (failure) std::rethrow_exception(failure);
}

template <typename T>
T must(Result<T> result, const char* what) {
  if (!result) throw std::runtime_error(std::string(what) + ": " + format_command_error(result.error()));
  return std::move(result).value();
}

struct Figure {
  double median_ms = 0;
  double peak_kib = 0;
};

// Runs `prepare` (untimed) and `op` (timed) `rounds` times.
Figure measure(int rounds, const std::function<void()>& prepare, const std::function<void()>& op) {
  std::vector<double> times;
  std::size_t peak = 0;
  for (int i = 0; i < rounds; ++i) {
    prepare();
    live_bytes = 0;
    peak_bytes = 0;
    tracking = true;
    const auto start = std::chrono::steady_clock::now();
    op();
    const auto took = std::chrono::steady_clock::now() - start;
    tracking = false;
    times.push_back(Ms(took).count());
    peak = std::max(peak, peak_bytes);
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], static_cast<double>(peak) / 1024.0};
}

void report(const char* name, const Figure& f, const std::string& note = "") {
  std::printf("%-28s %10.2f ms %12.1f KiB peak  %s\n", name, f.median_ms, f.peak_kib, note.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mail_engine_bench TESTBED_DIR [MESSAGES]\n");
    return 2;
  }
  try {
    const test::Testbed bed = test::Testbed::load(argv[1]);
    ::setenv("SSL_CERT_FILE", bed.ca_file.c_str(), 1);
    const int messages = argc > 2 ? std::atoi(argv[2]) : 20000;
    const test::TestbedUser user = bed.add_user("bench");
    bed.fill(user, "INBOX", messages);

    test::ScratchData data;
    Account account;
    account.id = "bench";
    account.name = "bench";
    account.email = user.name;
    account.server = {bed.host, bed.imaps_port, Security::tls, bed.host, bed.smtps_port, Security::tls};
    if (!save_accounts({account})) throw std::runtime_error("cannot save accounts.json");
    MemoryCredentialStore credentials;
    static_cast<void>(credentials.write_secret("bench", user.password));
    SessionPool pool(credentials);

    auto list = [&](std::optional<ListOptions> opts) {
      return must(run(mail_list("bench", "INBOX", opts, pool)), "mail_list");
    };
    // Dovecot indexes the folder and the pool logs in before anything is timed.
    list(std::nullopt);

    std::printf("mail engine, INBOX of %d messages (median of the rounds)\n", messages);
    report("mail_list first fill (50)", measure(10, [] { remove_folder_cache("bench", "INBOX"); },
                                               [&] { list(std::nullopt); }));

    // N cached: a first fill, then older pages until N.
    auto cache_to = [&](std::size_t n) {
      remove_folder_cache("bench", "INBOX");
      MessagePage page = list(std::nullopt);
      while (page.messages.size() < n) page = list(ListOptions{.before = page.messages.back().uid});
    };
    for (std::size_t n : {500u, 1000u, 2000u}) {
      cache_to(n);
      const std::uint32_t highest = read_folder_cache("bench", "INBOX")->highestUid;
      Figure f = measure(10, [] {}, [&] { list(std::nullopt); });
      const bool no_header = read_folder_cache("bench", "INBOX")->highestUid == highest;
      const std::string name = "refresh, " + std::to_string(n) + " cached, no news";
      report(name.c_str(), f,
             std::string(no_header ? "no header fetched" : "HEADERS FETCHED") + ", " +
                 std::to_string(f.median_ms * 1000.0 / static_cast<double>(n)).substr(0, 5) + " us and " +
                 std::to_string(f.peak_kib * 1024.0 / static_cast<double>(n)).substr(0, 6) + " B per cached");
    }

    {
      constexpr std::uint32_t FILLED = 2000;
      const auto one_fetch = [&]() -> boost::asio::awaitable<void> {
        auto hold = must(co_await session_for_account("bench", pool), "session");
        if (!co_await ensure_selected(hold.session(), "INBOX")) throw std::runtime_error("select failed");
        const std::uint32_t exists = hold.session().selected->exists;
        const std::uint32_t start = exists > FILLED ? exists - FILLED + 1 : 1;
        must(co_await uid_fetch(hold.session(), std::to_string(start) + ":*", LIST_FETCH_ITEMS, false), "fetch");
      };
      std::vector<double> fills, fetches, ratios;
      for (int round = 0; round < 5; ++round) {
        remove_folder_cache("bench", "INBOX");
        const auto start = std::chrono::steady_clock::now();
        cache_to(FILLED);
        const auto filled = std::chrono::steady_clock::now();
        run(one_fetch());
        const auto fetched = std::chrono::steady_clock::now();
        fills.push_back(Ms(filled - start).count());
        fetches.push_back(Ms(fetched - filled).count());
        ratios.push_back(fills.back() / fetches.back());
      }
      const auto median = [](std::vector<double> xs) {
        std::sort(xs.begin(), xs.end());
        return xs[xs.size() / 2];
      };
      std::printf("%-28s %10.2f ms, one FETCH of the 2000 %.2f ms, fill / FETCH %.1fx (median per round)\n",
                  "cold fill to 2000, by page", median(fills), median(fetches), median(ratios));
    }

    int seed = 100;
    report("refresh after 2000 arrivals", measure(3, [&] {
                                                  cache_to(2000);
                                                  bed.fill(user, "INBOX", 2000, seed++);
                                                },
                                                [&] { list(std::nullopt); }));

    cache_to(2000);
    const std::uint32_t oldest = read_folder_cache("bench", "INBOX")->messages.back().uid;
    report("older page (2000 cached)", measure(10, [] {}, [&] { list(ListOptions{.before = oldest}); }));

    const std::uint32_t uid = read_folder_cache("bench", "INBOX")->messages.front().uid;
    const MessageRef ref{"bench", "INBOX", uid};
    must(run(mail_get(ref, pool)), "mail_get");
    report("mail_get, cached", measure(50, [] {}, [&] { must(run(mail_get(ref, pool)), "mail_get"); }));
    report("mail_get, fetched", measure(20,
                                        [&] {
                                          remove_path(body_cache_file("bench", "INBOX", uid));
                                          set_cached_flag("bench", "INBOX", {uid}, "\\Seen", false);
                                        },
                                        [&] { must(run(mail_get(ref, pool)), "mail_get"); }));
    run(drop_all_sessions(pool));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mail_engine_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
