// parse_response on the two shapes that dominate real traffic, next to the
// floor: a memchr scan that finds every line end and literal marker of the
// same bytes (what any reader must at least do) without building values.
//   Literal50MiB   one FETCH carrying a 50 MiB literal (parsed over the
//                  shared response buffer, which slices the literal without
//                  reading it, and copying from a plain view, which reads it)
//   MessageList    10,000 FETCH responses of a message-list fetch: built
//                  into values (parse), scanned into the flat token array
//                  the fetch path reads (scan), and read into records
//                  straight from the bytes as uid_fetch does (records; and
//                  through the token scan alone, records_tokens)
// The counter peak_vs_input is the most memory live during one parse
// (input included) divided by the input's size; for the scan it counts
// every block of the token array live at once while one response is scanned
// into a fresh array (the fetch path then keeps it for the next response).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "imap/fetch.hpp"
#include "imap/parse.hpp"

namespace {

// Counting is switched on only around the one parse whose peak is measured,
// so the timed loops run at the allocator's own speed.
bool tracking = false;
std::size_t live_bytes = 0;
std::size_t peak_bytes = 0;

void note_alloc(std::size_t size) {
  if (!tracking) return;
  live_bytes += size;
  peak_bytes = std::max(peak_bytes, live_bytes);
}


}  // namespace

void* operator new(std::size_t size) {
  auto* block = static_cast<std::size_t*>(std::malloc(size + sizeof(std::max_align_t)));
  if (!block) throw std::bad_alloc();
  *block = size;
  note_alloc(size);
  return reinterpret_cast<char*>(block) + sizeof(std::max_align_t);
}

void operator delete(void* p) noexcept {
  if (!p) return;
  auto* block = reinterpret_cast<std::size_t*>(static_cast<char*>(p) - sizeof(std::max_align_t));
  if (tracking) live_bytes -= *block;
  std::free(block);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

std::string literal_fetch() {
  const std::size_t size = 50u << 20;
  std::string body;
  body.reserve(size);
  const std::string line = "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor.\r\n";
  while (body.size() + line.size() <= size) body += line;
  body.append(size - body.size(), 'x');
  return "* 1 FETCH (UID 77 BODY[] {" + std::to_string(size) + "}\r\n" + body + ")\r\n";
}

std::vector<std::string> message_list() {
  std::vector<std::string> responses;
  responses.reserve(10000);
  for (int i = 1; i <= 10000; ++i) {
    const std::string header =
        "Message-ID: <" + std::to_string(i) + ".4711@mail.example.org>\r\n"
        "In-Reply-To: <" + std::to_string(i - 1) + ".4711@mail.example.org>\r\n"
        "References: <1.4711@mail.example.org> <" + std::to_string(i - 1) + ".4711@mail.example.org>\r\n"
        "Subject: =?UTF-8?Q?Re:_Quartalsbericht_f=C3=BCr_das_Team?= " + std::to_string(i) + "\r\n"
        "From: \"Erika Mustermann\" <erika@example.org>\r\n"
        "To: \"Max Mustermann\" <max@example.org>, team@example.org\r\n"
        "Cc: archive@example.org\r\n"
        "Date: Tue, 14 May 2024 09:" + std::to_string(10 + i % 50) + ":00 +0200\r\n"
        "Content-Type: multipart/mixed; boundary=\"b1_" + std::to_string(i) + "\"\r\n\r\n";
    responses.push_back(
        "* " + std::to_string(i) + " FETCH (UID " + std::to_string(1000 + i) +
        " FLAGS (\\Seen $Forwarded) RFC822.SIZE " + std::to_string(20000 + i) +
        " INTERNALDATE \"14-May-2024 09:12:00 +0200\" BODYSTRUCTURE (((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"UTF-8\") "
        "NIL NIL \"QUOTED-PRINTABLE\" 1520 40 NIL NIL NIL NIL)(\"TEXT\" \"HTML\" (\"CHARSET\" \"UTF-8\") NIL NIL "
        "\"QUOTED-PRINTABLE\" 4410 90 NIL NIL NIL NIL) \"ALTERNATIVE\" (\"BOUNDARY\" \"b2\") NIL NIL NIL)"
        "(\"APPLICATION\" \"PDF\" (\"NAME\" \"Bericht.pdf\") NIL NIL \"BASE64\" 13020 NIL (\"ATTACHMENT\" "
        "(\"FILENAME\" \"Bericht.pdf\")) NIL NIL) \"MIXED\" (\"BOUNDARY\" \"b1\") NIL NIL NIL) "
        "BODY[HEADER.FIELDS (MESSAGE-ID IN-REPLY-TO REFERENCES SUBJECT FROM TO CC DATE CONTENT-TYPE)] {" +
        std::to_string(header.size()) + "}\r\n" + header + ")\r\n");
  }
  return responses;
}

// Every line end by memchr; at a line ending in a literal marker, the
// announced bytes are scanned the same way.
std::size_t floor_scan(std::string_view bytes) {
  std::size_t lines = 0;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const void* lf = std::memchr(bytes.data() + pos, '\n', bytes.size() - pos);
    if (!lf) break;
    const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(lf) - bytes.data()) + 1;
    ++lines;
    std::size_t literal = 0;
    if (end >= 3 && bytes[end - 3] == '}') {
      std::size_t k = end - 4;
      std::size_t scale = 1;
      while (k < end && bytes[k] >= '0' && bytes[k] <= '9') {
        literal += static_cast<std::size_t>(bytes[k] - '0') * scale;
        scale *= 10;
        --k;
      }
    }
    pos = end;
    const std::size_t stop = std::min(bytes.size(), pos + literal);
    while (pos < stop) {
      const void* inner = std::memchr(bytes.data() + pos, '\n', stop - pos);
      if (!inner) break;
      pos = static_cast<std::size_t>(static_cast<const char*>(inner) - bytes.data()) + 1;
      ++lines;
    }
    pos = std::max(pos, stop);
  }
  return lines;
}

// Peak memory while `work` runs, its input of `input_size` bytes included,
// relative to the input.
template <typename Work>
double peak_ratio(std::size_t input_size, Work&& work) {
  live_bytes = 0;
  peak_bytes = 0;
  tracking = true;
  work();
  tracking = false;
  return static_cast<double>(peak_bytes + input_size) / static_cast<double>(input_size);
}

// Peak memory of one parse.
template <typename Input>
double parse_peak_ratio(const Input& input, std::size_t input_size) {
  return peak_ratio(input_size, [&] {
    auto parsed = tw::parse_response(input);
    benchmark::DoNotOptimize(parsed);
  });
}

// The reader hands over its response buffer, as the session does: the
// literal becomes a slice of it by its announced length, and its 50 MiB are
// never read. The time is that of the response's own text, so no throughput
// is given: the case shows that the literal's size costs no time here.
void Literal50MiB_parse(benchmark::State& state) {
  const auto bytes = std::make_shared<const std::string>(literal_fetch());
  for (auto _ : state) {
    auto parsed = tw::parse_response(bytes);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetLabel("literal sliced from the shared buffer, not read");
  state.counters["peak_vs_input"] = parse_peak_ratio(bytes, bytes->size());
}

// The same bytes parsed from a plain view: the literal is copied.
void Literal50MiB_parse_copying(benchmark::State& state) {
  const std::string bytes = literal_fetch();
  for (auto _ : state) {
    auto parsed = tw::parse_response(std::string_view(bytes));
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["peak_vs_input"] = parse_peak_ratio(std::string_view(bytes), bytes.size());
}

void Literal50MiB_floor(benchmark::State& state) {
  const std::string bytes = literal_fetch();
  for (auto _ : state) benchmark::DoNotOptimize(floor_scan(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void MessageList_parse(benchmark::State& state) {
  std::vector<std::shared_ptr<const std::string>> responses;
  std::size_t total = 0;
  for (auto& r : message_list()) {
    total += r.size();
    responses.push_back(std::make_shared<const std::string>(std::move(r)));
  }
  for (auto _ : state) {
    for (const auto& r : responses) {
      auto parsed = tw::parse_response(r);
      benchmark::DoNotOptimize(parsed);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * responses.size()));
  state.counters["peak_vs_input"] = parse_peak_ratio(responses.front(), responses.front()->size());
}

std::size_t scan(std::string_view bytes, std::vector<tw::ImapToken>& tokens) {
  tw::ResponseCursor cursor{bytes};
  if (!tw::read_num_head(cursor, "FETCH")) return 0;
  tokens.clear();
  return tw::scan_values(cursor, tokens);
}

void MessageList_scan(benchmark::State& state) {
  const auto responses = message_list();
  std::size_t total = 0;
  for (const auto& r : responses) total += r.size();
  std::vector<tw::ImapToken> tokens;
  for (auto _ : state) {
    for (const auto& r : responses) benchmark::DoNotOptimize(scan(r, tokens));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * responses.size()));
  // Every block live at once while the first response is scanned into a
  // fresh array, as the fetch path does (growth steps included).
  const auto& first = responses.front();
  state.counters["peak_vs_input"] = peak_ratio(first.size(), [&] {
    std::vector<tw::ImapToken> fresh;
    benchmark::DoNotOptimize(scan(first, fresh));
  });
}

void MessageList_records(benchmark::State& state) {
  const auto responses = message_list();
  std::size_t total = 0;
  for (const auto& r : responses) total += r.size();
  std::vector<tw::ImapToken> tokens;
  // Every response must give its whole record, or the loop would time the
  // early way out of a response that gives none.
  for (const auto& r : responses) {
    const auto record = tw::fetch_record_from_bytes(r, tokens);
    if (!record || !record->body || !record->bodyStructure || !record->bodyStructure->hasAttachments) {
      state.SkipWithError("a response gave no whole record");
      return;
    }
  }
  for (auto _ : state) {
    for (const auto& r : responses) {
      auto record = tw::fetch_record_from_bytes(r, tokens);
      benchmark::DoNotOptimize(record);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * responses.size()));
}

// The same responses through the token scan alone, the way every response
// took before the one-pass reader (and the odd ones still take).
void MessageList_records_tokens(benchmark::State& state) {
  const auto responses = message_list();
  std::size_t total = 0;
  for (const auto& r : responses) total += r.size();
  std::vector<tw::ImapToken> tokens;
  for (auto _ : state) {
    for (const auto& r : responses) {
      auto record = tw::fetch_record_from_tokens(r, tokens);
      benchmark::DoNotOptimize(record);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * responses.size()));
}

void MessageList_floor(benchmark::State& state) {
  const auto responses = message_list();
  std::size_t total = 0;
  for (const auto& r : responses) total += r.size();
  for (auto _ : state) {
    for (const auto& r : responses) benchmark::DoNotOptimize(floor_scan(r));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * responses.size()));
}

}  // namespace

BENCHMARK(Literal50MiB_parse)->Unit(benchmark::kNanosecond);
BENCHMARK(Literal50MiB_parse_copying)->Unit(benchmark::kMillisecond);
BENCHMARK(Literal50MiB_floor)->Unit(benchmark::kMillisecond);
BENCHMARK(MessageList_parse)->Unit(benchmark::kMillisecond);
BENCHMARK(MessageList_scan)->Unit(benchmark::kMillisecond);
BENCHMARK(MessageList_records)->Unit(benchmark::kMillisecond);
BENCHMARK(MessageList_records_tokens)->Unit(benchmark::kMillisecond);
BENCHMARK(MessageList_floor)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
