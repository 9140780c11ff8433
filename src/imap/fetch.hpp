#pragma once
// FETCH responses turned into plain records, and the fetch command itself.

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imap/body_structure.hpp"
#include "imap/parse.hpp"
#include "imap/session.hpp"
#include "records/error.hpp"

namespace tw {

// The command's deadline as a long parse of one response meets it: the
// parse looks at the clock every so often, and once the deadline has passed
// it stops, sets `passed` and yields no record.
struct ParseDeadline {
  Clock::time_point at = Clock::time_point::max();
  bool passed = false;
  // Where the parse reads the time (ImapSession::parseClock).
  Clock::time_point (*now)() = &Clock::now;
};

// What one message's flags may hold: every system flag the server sends
// (\seen, \answered, \flagged, \deleted, \draft, \recent), and of all
// other flags (keywords) the first MAX_KEYWORDS in byte order, each of at
// most MAX_KEYWORD_BYTES. Servers bound keywords far below this (per
// mailbox, and in length), and the program reads only system flags, so the
// bound costs an honest mailbox nothing, while one FETCH line of millions of
// flags neither holds memory by the flag nor takes long to read.
inline constexpr std::size_t MAX_KEYWORDS = 1000;
inline constexpr std::size_t MAX_KEYWORD_BYTES = 1024;

// Flag texts with their ASCII letters lower-cased, e.g. "\seen", "$forwarded":
// a sorted set that holds the usual few flags of a message in place, since a
// fetch of thousands of records would otherwise allocate for each.
class FlagSet {
 public:
  using value_type = std::string;
  using const_iterator = const std::string*;
  using iterator = const_iterator;

  FlagSet() = default;
  FlagSet(std::initializer_list<std::string> flags) {
    for (const auto& flag : flags) insert(flag);
  }

  // Adds `flag` unless it is there; returns whether it was added. One flag
  // at a time, for a few: a server's list is read with a Builder.
  bool insert(std::string flag) {
    std::string* const first = items();
    std::string* const at = std::lower_bound(first, first + size_, flag);
    if (at != first + size_ && *at == flag) return false;
    const auto index = static_cast<std::size_t>(at - first);
    if (spilled_.empty() && size_ < IN_PLACE) {
      for (std::size_t i = size_; i > index; --i) in_place_[i] = std::move(in_place_[i - 1]);
      in_place_[index] = std::move(flag);
    } else {
      spill();
      spilled_.insert(spilled_.begin() + static_cast<std::ptrdiff_t>(index), std::move(flag));
    }
    ++size_;
    return true;
  }

  // Reads a server's list of flags (below).
  class Builder;

  const_iterator find(std::string_view flag) const {
    const auto at = std::lower_bound(begin(), end(), flag,
                                     [](const std::string& a, std::string_view b) { return a < b; });
    return at != end() && *at == flag ? at : end();
  }
  bool contains(std::string_view flag) const { return find(flag) != end(); }
  std::size_t count(std::string_view flag) const { return contains(flag) ? 1 : 0; }

  const_iterator begin() const { return spilled_.empty() ? in_place_ : spilled_.data(); }
  const_iterator end() const { return begin() + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() {
    for (auto& kept : in_place_) kept.clear();
    spilled_.clear();
    size_ = 0;
  }

  bool operator==(const FlagSet& other) const { return std::equal(begin(), end(), other.begin(), other.end()); }

  // What the flags take from the heap.
  std::size_t memory_held() const {
    std::size_t held = heap_block_bytes(spilled_.capacity() * sizeof(std::string));
    for (const auto& kept : in_place_) held += heap_bytes(kept);
    for (const auto& kept : spilled_) held += heap_bytes(kept);
    return held;
  }

 private:
  static constexpr std::size_t IN_PLACE = 3;
  std::string* items() { return spilled_.empty() ? in_place_ : spilled_.data(); }
  // Moves the flags out of place (once there are more than IN_PLACE).
  void spill() {
    if (!spilled_.empty()) return;
    spilled_.reserve(2 * IN_PLACE);
    for (std::size_t i = 0; i < size_; ++i) spilled_.push_back(std::move(in_place_[i]));
    for (auto& kept : in_place_) kept.clear();
  }
  // Appends without keeping the order (Builder).
  void append(std::string flag);
  // Sorts, drops duplicates and what may not be kept (Builder); returns
  // how many keywords are left.
  std::size_t settle();

  std::string in_place_[IN_PLACE];
  std::vector<std::string> spilled_;  // all flags once there are more than IN_PLACE
  std::size_t size_ = 0;
};

// The flags of one FLAGS item as the server lists them, read into a set in
// time linear in their number whatever their order. The usual few go in
// place in order, as insert puts them, which costs a message no more than a
// set of its own; past what the set holds in place, each is lower-cased and
// appended, and the set is sorted and freed of duplicates once at the end,
// and on the way whenever it holds twice what it may keep, when it also
// drops what it may not keep (see MAX_KEYWORDS). Flags of more than
// MAX_KEYWORD_BYTES are dropped as they come.
class FlagSet::Builder {
 public:
  // Empties `into`, which holds the flags read once done() returns. With a
  // deadline, the clock is read every DEADLINE_STEP flags, and after the
  // deadline every flag is ignored.
  explicit Builder(FlagSet& into, ParseDeadline* deadline = nullptr) : set_(into), deadline_(deadline) {
    set_.clear();
  }
  // The bytes of one flag as the server sent them. The usual few of a
  // message, in ASCII, go in place and in order here, at no more cost than
  // insert; the rest take add_any.
  [[gnu::always_inline]] void add(std::string_view flag) {
    if (sorted_ && set_.size_ < FlagSet::IN_PLACE && flag.size() <= MAX_KEYWORD_BYTES) {
      std::string text(flag);
      if (lower_ascii(text)) {
        // Counted towards the next look at the clock, which is far off yet.
        ++seen_;
        set_.insert(std::move(text));
        return;
      }
    }
    add_any(flag);
  }
  void done() {
    if (!sorted_) settle_all();
  }

  static constexpr std::size_t DEADLINE_STEP = 65'536;

 private:
  // Lower-cases ASCII letters in place; false when a byte is not ASCII.
  static bool lower_ascii(std::string& text) {
    unsigned high = 0;
    for (char& c : text) {
      const auto byte = static_cast<unsigned char>(c);
      high |= byte;
      c = static_cast<char>(static_cast<unsigned>(byte - 'A') < 26u ? byte + ('a' - 'A') : byte);
    }
    return (high & 0x80) == 0;
  }
  void add_any(std::string_view flag);
  void settle_all();

  FlagSet& set_;
  ParseDeadline* deadline_;
  std::size_t seen_ = 0;
  // Whether the set is still in order (every flag so far went in place).
  bool sorted_ = true;
  // Set once MAX_KEYWORDS keywords are kept: the last of them.
  bool full_ = false;
  std::string ceiling_;
};

// One message of an untagged FETCH response. Only these items are kept.
struct FetchRecord {
  // Written out, so that a record built in place (optional::emplace) sets
  // each member instead of first zeroing all of its bytes.
  FetchRecord() {}

  std::uint32_t uid = 0;  // never 0 in a record
  FlagSet flags;
  std::uint64_t size = 0;
  std::optional<std::string> internalDate;
  // What the list needs of BODYSTRUCTURE; the structure itself is not kept.
  std::optional<BodyStructureFacts> bodyStructure;
  // The answer to BODY[...] / BODY.PEEK[...]; the last such item decides.
  std::optional<ImapBytes> body;

  bool operator==(const FetchRecord&) const = default;
};

// What a record takes in memory, with its place in a list that grows by
// doubling; a large body counts as the whole buffer it refers into.
std::size_t memory_held(const FetchRecord& record);

// Each atom or string, as text lower-cased; other values are skipped.
FlagSet collect_flags(const std::vector<ImapValue>& values);

// The record of one FETCH response, or nothing when it is no FETCH, lacks a
// UID, carries a UID of 0 or past 32 bits, or names an item with a NIL or list.
std::optional<FetchRecord> parse_fetch_item(const ImapResponse& response);
// The same, moving the values out of a response the caller gives up.
std::optional<FetchRecord> parse_fetch_item(ImapResponse&& response);

// The same record read straight from the bytes of one complete response (as
// read_response assembles them), without building its values; nothing as
// well for a response that is no FETCH. `tokens` is scratch space a caller
// keeps between calls. With `buffer` (holding `bytes`), large literals refer
// into it as parse_response would make them.
// With `deadline`, a parse that meets it yields nothing (see ParseDeadline).
std::optional<FetchRecord> fetch_record_from_bytes(std::string_view bytes, std::vector<ImapToken>& tokens,
                                                   const std::shared_ptr<const std::string>* buffer = nullptr,
                                                   ParseDeadline* deadline = nullptr);

// The two ways fetch_record_from_bytes reads: in one pass over the bytes, for
// the shapes servers send (atoms, strings without escapes, shallow lists, a
// literal after an item name), which answers `unsure` at anything else and
// leaves `record` unspecified then; and through the token scan, which reads
// every response. Where the first answers `done`, both give the same record.
enum class DirectRead { done, unsure };
DirectRead read_fetch_record_directly(std::string_view bytes, const std::shared_ptr<const std::string>* buffer,
                                      std::optional<FetchRecord>& record, ParseDeadline* deadline = nullptr);
std::optional<FetchRecord> fetch_record_from_tokens(std::string_view bytes, std::vector<ImapToken>& tokens,
                                                    const std::shared_ptr<const std::string>* buffer = nullptr,
                                                    ParseDeadline* deadline = nullptr);

// Every record the responses yield, in response order. The rvalue form
// releases each response as it is read, so records and raw responses do not
// both stay whole in memory.
std::vector<FetchRecord> collect_fetch_records(const std::vector<ImapResponse>& responses);
std::vector<FetchRecord> collect_fetch_records(std::vector<ImapResponse>&& responses);

// How many records a fetch of `set` can yield at most in a mailbox of
// `exists` messages: each number counts one, each range its span, "*" reaches
// the last message. A list of records is sized once from it instead of
// doubling (which at the last step holds the old and the new block at once).
// The server's count is capped: an unreserved tail still grows as needed.
std::size_t records_to_expect(std::string_view set, std::uint32_t exists);

// "UID FETCH set items" (or "FETCH set items" with by_uid false); `set` and
// `items` are protocol text the caller built (uid_set_text, fixed item lists).
boost::asio::awaitable<Result<std::vector<FetchRecord>>> uid_fetch(ImapSession& session, std::string_view set,
                                                                   std::string_view items, bool by_uid);

// The same command, handing each record to `take` as its response arrives,
// so that a caller turning records into something else never holds them all.
using FetchRecordSink = std::function<void(FetchRecord&&)>;
boost::asio::awaitable<Result<void>> uid_fetch_each(ImapSession& session, std::string_view set,
                                                    std::string_view items, bool by_uid, FetchRecordSink take);

}  // namespace tw
