/*
 * Checks how replies and events pass between page and program. The responder tests give an
 * InvokeResponder one or two sinks and look at what was delivered once it is gone, because its
 * destructor can still deliver. The queue test runs producer threads against a consumer that
 * drains on request, then compares what arrived with what was sent. The rest pin error texts,
 * listener bookkeeping and accepted event names.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/events.hpp"
#include "platform/invoke.hpp"

namespace tw {
namespace {

// Collects deliveries. The callable from sink() keeps a pointer to this object, so it must outlive
// the responder; the tests declare it outside the responder's block.
struct Answers {
  std::mutex mutex;
  std::vector<std::pair<bool, std::string>> got;

  InvokeResponder::Deliver sink() {
    return [this](bool ok, std::string text) {
      std::lock_guard lock(mutex);
      got.emplace_back(ok, std::move(text));
    };
  }
};

TEST(InvokeResponder, AnswersExactlyOnceWhenManyThreadsRace) {
  Answers answers;
  {
    InvokeResponder responder("mail_list", answers.sink());
    auto shared = responder.share();
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
      // Even numbers resolve and odd ones reject, so both kinds compete for the single reply. i is
      // copied because the loop changes it; the rest is captured by reference and lives past the
      // joins.
      threads.emplace_back([&, i] {
        const bool won = (i % 2 == 0) ? shared(true, "{\"n\":" + std::to_string(i) + "}")
                                      : shared(false, "failed " + std::to_string(i));
        if (won) ++winners;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(winners.load(), 1);
    EXPECT_TRUE(responder.answered());
    EXPECT_FALSE(responder.resolve("null"));
  }
  // Read after the block, when the destructor has run: an extra rejection for a missing reply
  // would make this 2.
  EXPECT_EQ(answers.got.size(), 1u);
}

TEST(InvokeResponder, AReplyBehindWhatIsShownGoesItsOwnWayWhenThereIsOne) {
  Answers plain;
  Answers behind;
  {
    InvokeResponder responder("mail_list", plain.sink(), behind.sink());
    EXPECT_TRUE(responder.resolve_behind("1"));
    EXPECT_FALSE(responder.resolve("2"));
  }
  {
    InvokeResponder responder("mail_list", plain.sink(), behind.sink());
    EXPECT_TRUE(responder.resolve("3"));
  }
  {
    InvokeResponder responder("mail_list", plain.sink());
    EXPECT_TRUE(responder.resolve_behind("4"));
  }
  { InvokeResponder dropped("mail_list", plain.sink(), behind.sink()); }
  EXPECT_EQ(behind.got, (std::vector<std::pair<bool, std::string>>{{true, "1"}}));
  // The dropped responder had both sinks, yet its rejection lands in the plain one. The refused
  // "2" is in neither list.
  EXPECT_EQ(plain.got, (std::vector<std::pair<bool, std::string>>{
                           {true, "3"}, {true, "4"}, {false, "command mail_list ended without a reply"}}));
}

TEST(InvokeResponder, RejectsNamingTheCommandWhenDroppedUnanswered) {
  Answers answers;
  {
    InvokeResponder responder("mail_get", answers.sink());
    // moved is destroyed first and delivers the rejection; the emptied responder must then add
    // nothing, which the size of 1 below checks.
    InvokeResponder moved = std::move(responder);
    EXPECT_FALSE(responder.resolve("null"));  // the moved-from responder answers nothing
  }
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_FALSE(answers.got[0].first);
  EXPECT_EQ(answers.got[0].second, "command mail_get ended without a reply");
}

TEST(BridgeTexts, NameTheCommandKeyAndReason) {
  EXPECT_EQ(unknown_command_text("mail_nope"), "unknown command mail_nope");
  EXPECT_EQ(invalid_argument_text("mail_list", "accountId", "missing field"),
            "command mail_list: invalid argument accountId: missing field");
  EXPECT_EQ(not_allowed_text("process", "exit"), "process.exit not allowed");
}

// Producers push from many threads; a consumer drains only when a push
// reports that a drain is due, as the main thread does. Every event must
// arrive once, whole, and in the order its thread emitted it.
TEST(EmitQueue, ConcurrentEmitsArriveWholeAndInOrder) {
  constexpr int THREADS = 12;
  constexpr int PER_THREAD = 400;
  EmitQueue queue;
  std::mutex mutex;
  std::condition_variable wake;
  int drains_due = 0;
  bool producers_done = false;

  std::vector<PageEvent> received;
  std::thread consumer([&] {
    for (;;) {
      std::unique_lock lock(mutex);
      wake.wait(lock, [&] { return drains_due > 0 || producers_done; });
      // Drains still due are served before leaving. There is no extra drain at the end, so an
      // event left behind by a push that failed to report is missing from the count below.
      if (drains_due == 0 && producers_done) return;
      --drains_due;
      lock.unlock();
      for (PageEvent& e : queue.drain()) received.push_back(std::move(e));
    }
  });

  std::vector<std::thread> producers;
  for (int t = 0; t < THREADS; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < PER_THREAD; ++i) {
        // Payloads of varying length, so a torn copy would show.
        std::string payload = "{\"thread\":" + std::to_string(t) + ",\"seq\":" + std::to_string(i) +
                              ",\"pad\":\"" + std::string(static_cast<std::size_t>(i % 97), 'x') + "\"}";
        if (queue.push(PageEvent{"main", "mail-event", std::move(payload)})) {
          std::lock_guard lock(mutex);
          ++drains_due;
          wake.notify_one();
        }
      }
    });
  }
  // The flag is set only after the joins; otherwise the consumer could find no drain due and leave
  // while pushes were still to come.
  for (auto& p : producers) p.join();
  {
    std::lock_guard lock(mutex);
    producers_done = true;
    wake.notify_one();
  }
  consumer.join();

  ASSERT_EQ(received.size(), static_cast<std::size_t>(THREADS * PER_THREAD));
  std::map<int, int> next_seq;
  for (const PageEvent& e : received) {
    EXPECT_EQ(e.window_label, "main");
    EXPECT_EQ(e.name, "mail-event");
    int thread = -1;
    int seq = -1;
    ASSERT_EQ(std::sscanf(e.payload.c_str(), "{\"thread\":%d,\"seq\":%d", &thread, &seq), 2) << e.payload;
    // The whole payload is rebuilt from its two numbers: seq 100 gives 100 % 97 = 3 pad
    // characters.
    const std::string expected = "{\"thread\":" + std::to_string(thread) + ",\"seq\":" + std::to_string(seq) +
                                 ",\"pad\":\"" + std::string(static_cast<std::size_t>(seq % 97), 'x') + "\"}";
    EXPECT_EQ(e.payload, expected);
    // Each counter starts at 0 in the map, so a gap, repeat or swap within one thread fails, while
    // threads may interleave freely.
    EXPECT_EQ(seq, next_seq[thread]++) << "out of order for thread " << thread;
  }
}

TEST(EventListeners, TrackIdsPerEvent) {
  EventListeners listeners;
  listeners.listen("mailto", 1);
  listeners.listen("mailto", 2);
  EXPECT_TRUE(listeners.unlisten("mailto", 1));
  EXPECT_FALSE(listeners.unlisten("mailto", 1));
  // Id 2 is registered, but for another event, so it must survive this; has_listener still finds
  // it below.
  EXPECT_FALSE(listeners.unlisten("file-drop", 2));
  EXPECT_TRUE(listeners.has_listener("mailto"));
  listeners.clear();
  EXPECT_FALSE(listeners.has_listener("mailto"));
}

TEST(EventNames, AcceptOnlyPlainNames) {
  for (const char* name : {"mail-event", "mailto", "file-drop", "a:b/c_d"}) EXPECT_TRUE(is_valid_event_name(name)) << name;
  for (const char* name : {"", "mail event", "a\"b", "x'); alert(1); ('", "ü"}) EXPECT_FALSE(is_valid_event_name(name)) << name;
}

}  // namespace
}  // namespace tw
