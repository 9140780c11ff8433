#include "imap/session.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

namespace tw {

namespace asio = boost::asio;

namespace {

CommandError connection_closed() { return command_error_new(ErrorCode::unreachable, "connection closed"); }

// The counts the server reports while a mailbox is selected.
void keep_books(ImapSession& session, const ImapResponse& response) {
  if (const auto* status = response.status()) {
    if (status->status == "BYE") session.closed = true;
    return;
  }
  const auto* num = response.num();
  if (num == nullptr || !session.selected) return;
  if (num->kind == "EXISTS") {
    session.selected->exists = num->n;
  } else if (num->kind == "EXPUNGE" && session.selected->exists > 0) {
    --session.selected->exists;
  }
}

CommandError exchange_too_long(ImapSession& session) {
  session.closed = true;
  return command_error_new(ErrorCode::timeout, "command time limit reached");
}

CommandError exchange_too_large(ImapSession& session) {
  session.closed = true;
  return command_error_new(ErrorCode::tooLarge, "the server sent more than one command may read (512 MiB)");
}

CommandError exchange_holds_too_much(ImapSession& session) {
  session.closed = true;
  return command_error_new(ErrorCode::tooLarge, "more responses than one command can hold");
}

// The program's own bound on one response, not a refusal by the server.
CommandError response_too_large(ImapSession& session, std::string_view what) {
  session.closed = true;
  return command_error_new(ErrorCode::tooLarge,
                           std::string("the server sent ") + std::string(what) + " larger than the 256 MiB this program reads");
}

std::size_t saturated_minus(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }

// The most that one more response may take in memory: the exchange holds at
// most its bound, and beyond it only one larger response (a large message)
// with everything else within an eighth of the bound beside it.
std::size_t holdable(const ExchangeBudget& budget) {
  const std::size_t beside = budget.heldLimit / 8;
  if (budget.held <= beside) return std::numeric_limits<std::size_t>::max();
  return std::max(saturated_minus(budget.heldLimit, budget.held),
                  saturated_minus(beside + budget.largestHeld, budget.held));
}

// The most that one more response may take of anything but a literal's
// bytes: only a message body may be the one response beyond the bound, so a
// line of countless values, however it comes, counts as a flood does.
std::size_t holdable_beside_literals(const ExchangeBudget& budget) {
  return std::max(saturated_minus(budget.heldLimit, budget.held),
                  saturated_minus(budget.heldLimit / 8 + budget.largestHeld, budget.held));
}

// Whether a response that takes `bytes`, `literal` of them a literal's, may
// be held.
bool fits_held(const ExchangeBudget& budget, std::size_t bytes, std::size_t literal) {
  return bytes <= holdable(budget) && saturated_minus(bytes, literal) <= holdable_beside_literals(budget);
}

void hold(ExchangeBudget& budget, std::size_t bytes) {
  budget.held += bytes;
  budget.largestHeld = std::max(budget.largestHeld, bytes);
}

// The limit of the next read or write: the step's own, cut to what is left of
// the exchange, at `now`.
std::optional<Clock::duration> step_limit(Clock::duration limit, const ExchangeBudget* budget,
                                          Clock::time_point now) {
  if (budget == nullptr) return limit;
  if (now >= budget->deadline) return std::nullopt;
  return std::min(limit, budget->deadline - now);
}

asio::awaitable<Result<void>> write_piece(ImapSession& session, std::string_view bytes,
                                          const ExchangeBudget& budget) {
  const auto limit = step_limit(session.ioLimit, &budget, Clock::now());
  if (!limit) co_return exchange_too_long(session);
  auto written = co_await session.stream.write_all(bytes, *limit);
  if (!written) {
    if (Clock::now() >= budget.deadline) co_return exchange_too_long(session);
    co_return command_error_from_io(written.error());
  }
  co_return Result<void>{};
}

bool is_own_reply(const ImapResponse& response, std::string_view tag) {
  const auto* tagged = response.tagged();
  return tagged != nullptr && tagged->tag == tag;
}

}  // namespace

ImapSession session_new(NetStream stream, Clock::duration io_limit) { return ImapSession(std::move(stream), io_limit); }

bool has_capability(const ImapSession& session, std::string_view name) {
  return session.capabilities.find(name) != session.capabilities.end();
}

Result<ImapReply> ImapOutcome::mapped() && {
  if (ok()) return std::move(*this).value();
  return error_code_from_imap_response(failure());
}

asio::awaitable<Result<void>> write_command(ImapSession& session, std::string_view bytes) {
  auto written = co_await session.stream.write_all(bytes, session.ioLimit);
  if (!written) co_return command_error_from_io(written.error());
  co_return Result<void>{};
}

namespace {

// Appends one line up to and including its LF, at most `max` bytes, however
// long it takes as long as bytes keep coming: each wait for more of it has
// its own limit from `next_limit`. Returns how many bytes were appended; the
// line has no LF when the stream ended (`ended`) or `max` was reached. A
// failed read becomes the error `failed` makes of it.
template <typename NextLimit, typename Failed>
asio::awaitable<Result<std::size_t>> read_line_while_coming(ImapSession& session, std::string& out, std::size_t max,
                                                            const NextLimit& next_limit, const Failed& failed,
                                                            bool& ended) {
  std::size_t appended = 0;
  ended = false;
  while (appended < max) {
    // Buffered bytes are taken without a wait; with none buffered one read
    // of the connection is awaited and one of its bytes taken, the rest
    // staying buffered for the next round.
    const std::size_t buffered = session.stream.buffered();
    const std::size_t want = buffered > 0 ? std::min(buffered, max - appended) : 1;
    auto limit = next_limit();
    if (!limit) co_return std::move(limit).error();
    auto got = co_await session.stream.read_line(out, want, *limit);
    if (!got) co_return failed(got.error());
    if (*got == 0) {
      ended = true;
      break;
    }
    appended += *got;
    if (out.back() == '\n') break;
  }
  co_return appended;
}

// Reads the bytes of one complete response into `buffer` (its earlier
// content dropped, its capacity kept): a line, and while a line ends in a
// literal marker the literal and the next line. `literal_bytes` is how many
// of them are literals' contents.
asio::awaitable<Result<void>> read_response_bytes(ImapSession& session, Clock::duration limit,
                                                  ExchangeBudget* budget, std::string& buffer,
                                                  std::size_t& literal_bytes) {
  buffer.clear();
  literal_bytes = 0;
  std::size_t search_from = 0;
  // A read that fails after the exchange's deadline failed because of it.
  const auto failed = [&](const IoError& error) {
    if (budget != nullptr && Clock::now() >= budget->deadline) return exchange_too_long(session);
    return command_error_from_io(error);
  };
  const auto next_limit = [&]() -> Result<Clock::duration> {
    const auto step = step_limit(limit, budget, Clock::now());
    if (!step) return exchange_too_long(session);
    return *step;
  };
  for (;;) {
    const std::size_t room = MAX_RESPONSE_BYTES - buffer.size();
    std::size_t max = room;
    // What the exchange may still hold of this response's lines: they are
    // held while the response is read and parsed, and only a literal may
    // make a response the large one beyond the bound.
    std::size_t line_may_hold = room;
    if (budget != nullptr) {
      max = std::min(max, budget->bytesLeft + 1);
      line_may_hold = std::min(saturated_minus(holdable(*budget), buffer.size()),
                               saturated_minus(holdable_beside_literals(*budget), buffer.size() - literal_bytes));
      max = std::min(max, line_may_hold + 1);
    }
    bool ended = false;
    auto line = co_await read_line_while_coming(session, buffer, max, next_limit, failed, ended);
    if (!line) co_return std::move(line).error();
    if (budget != nullptr) {
      if (*line > budget->bytesLeft) co_return exchange_too_large(session);
      budget->bytesLeft -= *line;
      if (*line > line_may_hold) co_return exchange_holds_too_much(session);
    }
    if (*line == 0 || buffer.back() != '\n') {
      if (!ended && *line == room) co_return response_too_large(session, "a line");
      session.closed = true;
      co_return connection_closed();
    }

    const auto literal = literal_length_at_end(std::string_view(buffer).substr(search_from));
    if (!literal) co_return Result<void>{};
    // Checked from the announced length, so an oversized body is refused
    // before any of it is read.
    if (*literal > MAX_RESPONSE_BYTES - buffer.size()) co_return response_too_large(session, "a response");
    if (budget != nullptr && *literal > budget->bytesLeft) co_return exchange_too_large(session);
    if (budget != nullptr && !fits_held(*budget, buffer.size() + *literal, literal_bytes + *literal)) {
      co_return exchange_holds_too_much(session);
    }
    auto remaining = static_cast<std::size_t>(*literal);
    // A large literal (a message) is read into a block of its size, with
    // room for the line that closes the response: doubling the buffer as
    // it fills would hold the old block and the new at once, twice the
    // message at the end. The block is only touched as the bytes arrive.
    if (remaining >= LITERAL_CHUNK_BYTES) buffer.reserve(buffer.size() + remaining + LITERAL_CLOSING_ROOM);
    while (remaining > 0) {
      auto chunk_limit = next_limit();
      if (!chunk_limit) co_return std::move(chunk_limit).error();
      const std::size_t chunk = std::min(remaining, LITERAL_CHUNK_BYTES);
      const std::size_t start = buffer.size();
      buffer.resize(start + chunk);
      auto got = co_await session.stream.read_some(buffer.data() + start, chunk, *chunk_limit);
      if (!got) co_return failed(got.error());
      buffer.resize(start + *got);
      if (*got == 0) {
        session.closed = true;
        co_return connection_closed();
      }
      remaining -= *got;
      literal_bytes += *got;
      if (budget != nullptr) budget->bytesLeft -= *got;
    }
    search_from = buffer.size();
  }
}

// The next usable response of the exchange. An untagged FETCH goes to
// `fetch_sink` as its bytes when there is one (returning nothing), any other
// response is parsed; lines that are no usable response are skipped. With a
// budget, each response counts at the memory it takes once read: the
// record `fetch_sink` keeps of it, or its parsed values with the buffer that
// their large literals keep and its place in a list of responses.
asio::awaitable<Result<std::optional<ImapResponse>>> next_response(ImapSession& session, Clock::duration limit,
                                                                   ExchangeBudget* budget, std::string& buffer,
                                                                   const FetchSink* fetch_sink) {
  for (;;) {
    std::size_t literal_bytes = 0;
    auto read = co_await read_response_bytes(session, limit, budget, buffer, literal_bytes);
    if (!read) co_return std::move(read).error();
    if (budget != nullptr && !fits_held(*budget, buffer.size(), literal_bytes)) {
      co_return exchange_holds_too_much(session);
    }
    if (fetch_sink != nullptr && *fetch_sink) {
      ResponseCursor head{buffer};
      if (read_num_head(head, "FETCH")) {
        ++session.answers;
        const HeldMemory kept = (*fetch_sink)(buffer);
        if (kept.late) co_return exchange_too_long(session);
        if (budget != nullptr) {
          if (!fits_held(*budget, kept.bytes, kept.literal)) co_return exchange_holds_too_much(session);
          hold(*budget, kept.bytes);
        }
        co_return std::optional<ImapResponse>();
      }
    }
    // The parse may keep slices of the bytes, so they move into a buffer of
    // their own; the next response starts a fresh one.
    auto bytes = std::make_shared<const std::string>(std::move(buffer));
    buffer = std::string();
    std::optional<ImapResponse> response;
    if (budget == nullptr) {
      response = parse_response(bytes);
    } else {
      // The values may take what the exchange may still hold beside the
      // bytes, and never more than the bound with the lines they came from.
      ParseLimit values;
      values.most = std::min(saturated_minus(holdable(*budget), bytes->size()),
                             saturated_minus(holdable_beside_literals(*budget), bytes->size() - literal_bytes));
      response = parse_response(bytes, values);
      if (values.over) co_return exchange_holds_too_much(session);
      if (response) {
        // A response list grows by doubling: a place in it takes up to two.
        std::size_t taken = values.held + 2 * sizeof(ImapResponse);
        // Large literals are slices of the buffer, which they keep whole.
        std::size_t sliced = 0;
        if (bytes.use_count() > 1) sliced = heap_block_bytes(bytes->capacity() + 1);
        taken += sliced;
        if (!fits_held(*budget, taken, sliced)) co_return exchange_holds_too_much(session);
        hold(*budget, taken);
      }
    }
    if (!response) continue;
    keep_books(session, *response);
    if (!session.closed) ++session.answers;
    co_return std::move(response);
  }
}

}  // namespace

asio::awaitable<Result<ImapResponse>> read_response(ImapSession& session, Clock::duration limit,
                                                    ExchangeBudget* budget) {
  std::string buffer;
  auto response = co_await next_response(session, limit, budget, buffer, nullptr);
  if (!response) co_return std::move(response).error();
  co_return std::move(**response);
}

asio::awaitable<ImapOutcome> run_command(ImapSession& session, ImapCommand command) {
  std::vector<ImapResponse> responses;
  ResponseSink collect = [&responses](ImapResponse&& response) { responses.push_back(std::move(response)); };
  ImapOutcome outcome = co_await run_command_streaming(session, std::move(command), std::move(collect));
  if (outcome) outcome.value().responses = std::move(responses);
  co_return outcome;
}

asio::awaitable<ImapOutcome> run_command_streaming(ImapSession& session, ImapCommand command, ResponseSink sink,
                                                   FetchSink fetch_sink) {
  if (!command_text_is_safe(command)) {
    co_return ImapFailure(command_error_new(ErrorCode::unknown, "command text holds a line break or NUL"));
  }
  session.busy = true;
  ++session.tag;
  const std::string tag = "c" + std::to_string(session.tag);
  const bool literal_plus = has_capability(session, "LITERAL+");
  std::vector<std::string> pieces = command_wire_pieces(tag, command, literal_plus);
  command = ImapCommand{};
  ImapReply reply;
  ExchangeBudget budget{Clock::now() + session.commandLimit, session.commandByteLimit, session.commandHeldLimit};
  // The bytes of the response being read; FETCH responses handed over as
  // bytes leave its capacity for the next one.
  std::string buffer;

  // Every piece but the last ends in a synchronising literal's announcement.
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    auto written = co_await write_piece(session, pieces[i], budget);
    if (!written) co_return ImapFailure(std::move(written).error());
    pieces[i].clear();
    pieces[i].shrink_to_fit();
    for (;;) {
      auto next = co_await next_response(session, session.ioLimit, &budget, buffer, &fetch_sink);
      if (!next) co_return ImapFailure(std::move(next).error());
      if (!*next) continue;
      auto& response = **next;
      if (response.is_continue()) break;
      if (is_own_reply(response, tag)) {
        session.busy = false;
        const auto& refused = *response.tagged();
        co_return ImapFailure(ImapFailure::Completion{refused.code, refused.text});
      }
      sink(std::move(response));
    }
  }

  auto written = co_await write_piece(session, pieces.back(), budget);
  if (!written) co_return ImapFailure(std::move(written).error());
  pieces.clear();

  for (;;) {
    auto next = co_await next_response(session, session.ioLimit, &budget, buffer, &fetch_sink);
    if (!next) co_return ImapFailure(std::move(next).error());
    if (!*next) continue;
    auto& response = **next;
    if (is_own_reply(response, tag)) {
      session.busy = false;
      session.lastUsed = Clock::now();
      auto& done = *response.tagged();
      if (done.status != "OK") co_return ImapFailure(ImapFailure::Completion{done.code, done.text});
      reply.code = done.code;
      co_return std::move(reply);
    }
    if (session.closed) {
      co_return ImapFailure(command_error_new(ErrorCode::unreachable, "server closed the connection"));
    }
    sink(std::move(response));
  }
}

}  // namespace tw
