// A flood of small FETCH responses against the bound that a session holds
// unless a caller sets its own (MAX_HELD_BYTES), not the small bounds other
// tests set. A program of its own: it counts every byte taken from the heap
// through operator new, to compare the most that was taken at once with the
// memory the bound promises.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "imap/fetch.hpp"
#include "imap/imap_fixture.hpp"
#include "imap/session.hpp"
#include "support/fake_server.hpp"

namespace {

std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

void* take(std::size_t size) noexcept {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) return nullptr;
  const std::size_t now = live_bytes += malloc_usable_size(block);
  std::size_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return block;
}

void give(void* block) noexcept {
  if (block == nullptr) return;
  live_bytes -= malloc_usable_size(block);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* block = take(size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return take(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return take(size); }
void operator delete(void* block) noexcept { give(block); }
void operator delete[](void* block) noexcept { give(block); }
void operator delete(void* block, std::size_t) noexcept { give(block); }
void operator delete[](void* block, std::size_t) noexcept { give(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { give(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { give(block); }

namespace tw::test {
namespace {

using namespace std::chrono_literals;
using ::testing::IsEmpty;

class DefaultBound : public ImapTest {};

// Records of a few hundred bytes from lines of 28: the bound is reached
// after some 10 MB on the wire, and the command ends in tooLarge with the
// session closed, the process never holding 300 MB on the way. The server
// gives up (and the test fails) after as many lines as would take 300 MB in
// a list of records that grows by doubling, so that a bound that lets more
// through fails here in a few seconds.
TEST_F(DefaultBound, AFloodOfRecordsEndsInTooLargeUnder300MB) {
  constexpr std::size_t MOST = 300'000'000;
  const std::string line = "* 1 FETCH (UID 1 FLAGS ())";
  FakeServerOptions options;
  options.flood_limit = (MOST / (2 * sizeof(FetchRecord)) + 1) * (line.size() + 2);
  FakeServer server({"C: c1 UID FETCH 1:* (UID FLAGS)\nF: " + line}, options);
  {
    ImapSession session = open(server, {}, 60s);
    peak_bytes = live_bytes.load();
    auto records = run(uid_fetch(session, "1:*", "(UID FLAGS)", true));
    ASSERT_FALSE(records) << records->size() << " records";
    EXPECT_EQ(records.error(), (CommandError{ErrorCode::tooLarge, "more responses than one command can hold"}));
    EXPECT_TRUE(session.closed);
    EXPECT_LT(peak_bytes.load(), MOST);
  }
  EXPECT_THAT(server.finish(), IsEmpty());
}

}  // namespace
}  // namespace tw::test
