#pragma once
// One IMAP connection after it was opened (imap/connect.hpp), and the
// exchange of commands over it.
//
// A session is used by one task at a time: its owner (the account's slot in
// the session pool, or a watcher) gives it exclusively to one operation for
// the whole command, awaits included. The session never refuses a command;
// an owner drops a session whose `busy` or `closed` is set instead of
// reusing it. An operation abandoned at an await (an outer deadline, an
// aborted task) leaves `busy` set: the rest of that exchange may still be
// in the stream.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "async/deadline.hpp"
#include "imap/command.hpp"
#include "imap/errors.hpp"
#include "imap/parse.hpp"
#include "net/stream.hpp"
#include "records/error.hpp"

namespace tw {

// Each write of a command, and the longest silence while a response is read:
// a line or a literal may take as long as its bytes keep coming (the whole
// exchange is bounded by IMAP_COMMAND_LIMIT), so a slow but steady link
// works while a server that stops sending fails after this long.
inline constexpr Clock::duration IMAP_IO_LIMIT = std::chrono::seconds(60);
// A whole response, lines and literals together (256 MiB).
inline constexpr std::size_t MAX_RESPONSE_BYTES = 268'435'456;
// Literals are read in chunks of at most this size, each with its own limit.
inline constexpr std::size_t LITERAL_CHUNK_BYTES = 65'536;
// One whole command exchange, from its first write to its tagged reply, and
// every byte it reads on the way (skipped lines included): a server that
// keeps talking cannot hold a command, or grow its memory, without end.
inline constexpr Clock::duration IMAP_COMMAND_LIMIT = std::chrono::minutes(10);
inline constexpr std::size_t MAX_COMMAND_BYTES = 2 * MAX_RESPONSE_BYTES;
// What one command may hold of the responses it hands on. Each response
// counts at the memory it takes once read (the values parsed from it, or the
// record a FETCH became), not at its bytes: parsed values take several times
// their bytes, and a bound on bytes let a flood of small values grow the
// process past a gigabyte. Beyond the bound only one larger response (a
// large message, by its literal's bytes alone) may be held, with all the
// others within an eighth of the bound beside it; the command fails at the
// bound rather than at the byte cap.
inline constexpr std::size_t MAX_HELD_BYTES = 128u << 20;
// Room left behind a large literal for the rest of its response (the line
// that closes a FETCH), so that the buffer read to its size need not grow.
inline constexpr std::size_t LITERAL_CLOSING_ROOM = 4096;

// The mailbox selected on a session (set by SELECT; `exists` is kept current
// by read_response from EXISTS and EXPUNGE).
struct SelectedMailbox {
  std::string name;
  std::uint32_t exists = 0;
  std::uint32_t uidValidity = 0;
  std::uint32_t uidNext = 0;

  bool operator==(const SelectedMailbox&) const = default;
};

struct ImapSession {
  explicit ImapSession(NetStream stream_in, Clock::duration io_limit = IMAP_IO_LIMIT)
      : stream(std::move(stream_in)), ioLimit(io_limit), lastUsed(Clock::now()) {}

  // Plain TCP, TLS, or TLS begun by STARTTLS; reads pass through its 8192-byte
  // buffer. Dropping the session closes the connection without a farewell.
  NetStream stream;
  // As announced, upper-cased; replaced as a whole by fetch_capabilities.
  std::set<std::string, std::less<>> capabilities;
  // Commands sent so far; a command's tag is "c" and the counter after it was
  // advanced, wrapping from 4294967295 to 0.
  std::uint32_t tag = 0;
  std::optional<SelectedMailbox> selected;
  // Set while a command is under way; cleared only by its own tagged reply.
  bool busy = false;
  // The connection is known to be unusable (BYE, end of stream, a cut line, an
  // oversized response); never cleared.
  bool closed = false;
  // The limit of each write, and of each silence while run_command reads;
  // 60 s, shorter only in tests.
  Clock::duration ioLimit;
  // The limits of one run_command as a whole; callers may set their own.
  Clock::duration commandLimit = IMAP_COMMAND_LIMIT;
  std::size_t commandByteLimit = MAX_COMMAND_BYTES;
  std::size_t commandHeldLimit = MAX_HELD_BYTES;
  // The time as the parse of one long response reads it against
  // commandLimit (ParseDeadline in imap/fetch.hpp): the steady clock, but in
  // tests that move it past the limit while the parse runs. A parse is no
  // wait, so only a clock of the test's own makes one meet the limit on cue.
  Clock::time_point (*parseClock)() = &Clock::now;
  // When a command last completed with its own tagged reply.
  Clock::time_point lastUsed;
  // Responses read so far, a farewell BYE not counted: an owner compares it
  // before and after some work to tell whether the server answered any of it.
  std::uint64_t answers = 0;
};

// A session over a connected stream, with nothing announced or selected.
ImapSession session_new(NetStream stream, Clock::duration io_limit = IMAP_IO_LIMIT);

// `name` exactly as announced (callers pass upper-case names).
bool has_capability(const ImapSession& session, std::string_view name);

// A command that succeeded: every response that arrived between its start and
// its own tagged OK (untagged data and status lines, stray tagged replies of
// other tags, late continuation requests), in arrival order, and the response
// code of that OK ("" without one).
struct ImapReply {
  std::vector<ImapResponse> responses;
  std::string code;
};

class [[nodiscard]] ImapOutcome {
 public:
  ImapOutcome(ImapReply reply) : v_(std::move(reply)) {}
  ImapOutcome(ImapFailure failure) : v_(std::move(failure)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  ImapReply& value() & { return std::get<0>(v_); }
  ImapReply&& value() && { return std::get<0>(std::move(v_)); }
  const ImapFailure& failure() const { return std::get<1>(v_); }

  // The reply, or the failure mapped by error_code_from_imap_response: what a
  // command function returns when refusals need no mapping of their own.
  Result<ImapReply> mapped() &&;

 private:
  std::variant<ImapReply, ImapFailure> v_;
};

// Sends `command` under the next tag and collects the responses up to its own
// tagged reply. Literals go without waiting when the server announced
// LITERAL+, otherwise each after the server's continuation request.
// A command whose own text holds CR, LF or NUL is refused with "unknown"
// before anything is sent or counted.
//
// g++ 12 destroys brace-built temporaries inside a co_await expression twice:
// build the command in a named variable and pass std::move(command).
boost::asio::awaitable<ImapOutcome> run_command(ImapSession& session, ImapCommand command);

// Takes each response of a command as it arrives; the response is its own to
// keep or drop.
using ResponseSink = std::function<void(ImapResponse&&)>;

// The memory that a sink keeps of one response, and how much of it is a
// literal's bytes (a message body): only those may make the response the
// one that goes beyond what a command may hold.
struct HeldMemory {
  std::size_t bytes = 0;
  std::size_t literal = 0;
  // The sink gave the response up at the command's deadline.
  bool late = false;
};

// Takes the bytes of one complete untagged FETCH response (what
// parse_response would read); it may move them out. Returns the memory it
// keeps of them (the record it made of them, say), which counts against what
// the command may hold.
using FetchSink = std::function<HeldMemory(std::string& bytes)>;

// run_command with each response that run_command would collect handed to
// `sink` as soon as it is read, so a command with many responses never holds
// them all: the reply it returns carries only the code. With `fetch_sink`,
// untagged FETCH responses go to it as bytes instead, and no values are
// built for them. The same limits and failures apply, a response counting
// as held once it is handed over whether the sink keeps it or not; responses
// handed over before a failure stay handed over.
boost::asio::awaitable<ImapOutcome> run_command_streaming(ImapSession& session, ImapCommand command,
                                                          ResponseSink sink, FetchSink fetch_sink = {});

// What is left of one command exchange's limits.
struct ExchangeBudget {
  Clock::time_point deadline;
  std::size_t bytesLeft = 0;
  // The memory the responses read so far take, against MAX_HELD_BYTES.
  std::size_t heldLimit = MAX_HELD_BYTES;
  std::size_t held = 0;
  std::size_t largestHeld = 0;
};

// Reads exactly one complete response (a line, and while a line ends in a
// literal marker the literal and the next line), skipping lines that are no
// usable response. `limit` is the longest wait for the next bytes of the
// response: a line or a literal that keeps coming is read however slowly.
// With a budget, every read also ends at its deadline ("timeout"), every
// byte read counts against it and every response against what the exchange
// may hold ("tooLarge"); either closes the session.
// Keeps `closed` and the selected mailbox's message count current.
boost::asio::awaitable<Result<ImapResponse>> read_response(ImapSession& session, Clock::duration limit,
                                                           ExchangeBudget* budget = nullptr);

// Writes all bytes within the session's write limit.
boost::asio::awaitable<Result<void>> write_command(ImapSession& session, std::string_view bytes);

}  // namespace tw
