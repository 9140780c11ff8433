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

// Flag texts with their ASCII letters lower-cased, e.g. "\seen", "$forwarded":
// a set kept as one sorted array, since a message carries a handful of flags
// and a list of thousands of records would otherwise hold a tree node each.
class FlagSet {
 public:
  using value_type = std::string;
  using const_iterator = std::vector<std::string>::const_iterator;
  using iterator = const_iterator;

  FlagSet() = default;
  FlagSet(std::initializer_list<std::string> flags) {
    for (const auto& flag : flags) insert(flag);
  }

  // Adds `flag` unless it is there; returns whether it was added.
  bool insert(std::string flag) {
    if (flags_.capacity() == 0) flags_.reserve(RESERVED);
    const auto at = std::lower_bound(flags_.begin(), flags_.end(), flag);
    if (at != flags_.end() && *at == flag) return false;
    flags_.insert(at, std::move(flag));
    return true;
  }
  const_iterator find(std::string_view flag) const {
    const auto at = std::lower_bound(flags_.begin(), flags_.end(), flag,
                                     [](const std::string& a, std::string_view b) { return a < b; });
    return at != flags_.end() && *at == flag ? at : flags_.end();
  }
  bool contains(std::string_view flag) const { return find(flag) != flags_.end(); }
  std::size_t count(std::string_view flag) const { return contains(flag) ? 1 : 0; }

  const_iterator begin() const { return flags_.begin(); }
  const_iterator end() const { return flags_.end(); }
  std::size_t size() const { return flags_.size(); }
  bool empty() const { return flags_.empty(); }
  void clear() { flags_.clear(); }

  bool operator==(const FlagSet&) const = default;

 private:
  // Room for the usual few flags at the first insert: one block, no regrowth.
  static constexpr std::size_t RESERVED = 4;
  std::vector<std::string> flags_;
};

// One message of an untagged FETCH response. Only these items are kept.
struct FetchRecord {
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
std::optional<FetchRecord> fetch_record_from_bytes(std::string_view bytes, std::vector<ImapToken>& tokens,
                                                   const std::shared_ptr<const std::string>* buffer = nullptr);

// The two ways fetch_record_from_bytes reads: in one pass over the bytes, for
// the shapes servers send (atoms, strings without escapes, shallow lists, a
// literal after an item name), which answers `unsure` at anything else and
// leaves `record` unspecified then; and through the token scan, which reads
// every response. Where the first answers `done`, both give the same record.
enum class DirectRead { done, unsure };
DirectRead read_fetch_record_directly(std::string_view bytes, const std::shared_ptr<const std::string>* buffer,
                                      std::optional<FetchRecord>& record);
std::optional<FetchRecord> fetch_record_from_tokens(std::string_view bytes, std::vector<ImapToken>& tokens,
                                                    const std::shared_ptr<const std::string>* buffer = nullptr);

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
