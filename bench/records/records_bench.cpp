// Reading and writing a folder cache of 2,000 message summaries (~1.5 MB),
// the largest file the program reads, against RapidJSON's DOM parse of the
// same text as a reference point.

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/ipc_value.hpp"
#include "records/record.hpp"

namespace bench {

// The name is optional because the sample also holds recipients with a bare address.
struct Address {
  std::optional<std::string> name;
  std::string address;
};

// These records use only standard strings, vectors and optionals. The numbers and flags have
// defaults, so a summary that sets only some of them is still fully initialised.
struct Summary {
  std::string accountId, folder;
  std::uint32_t uid = 0;
  std::optional<std::string> messageId, inReplyTo;
  std::vector<std::string> references;
  std::string subject;
  std::optional<Address> from;
  std::vector<Address> to, cc;
  std::string date;
  bool seen = false, flagged = false, answered = false, draft = false, hasAttachments = false;
  std::uint64_t size = 0;
};

struct Cache {
  std::uint32_t uidValidity = 0, highestUid = 0;
  std::vector<Summary> messages;
  std::uint32_t total = 0;
  bool hasMore = false;
};

}  // namespace bench

namespace tw::json {

// Ties each JSON key to a member pointer at compile time. The specialisation has to be declared
// before the first use that would instantiate the template for this type.
template <>
struct Record<bench::Address> {
  static constexpr std::string_view expecting = "struct Address";
  static constexpr auto fields =
      std::tuple{optional("name", &bench::Address::name), required("address", &bench::Address::address)};
};

template <>
struct Record<bench::Summary> {
  using S = bench::Summary;
  static constexpr std::string_view expecting = "struct MessageSummary";
  // Only the three std::optional members are declared optional; the lists are required, even when
  // empty.
  static constexpr auto fields = std::tuple{required("accountId", &S::accountId),
                                            required("folder", &S::folder),
                                            required("uid", &S::uid),
                                            optional("messageId", &S::messageId),
                                            optional("inReplyTo", &S::inReplyTo),
                                            required("references", &S::references),
                                            required("subject", &S::subject),
                                            optional("from", &S::from),
                                            required("to", &S::to),
                                            required("cc", &S::cc),
                                            required("date", &S::date),
                                            required("seen", &S::seen),
                                            required("flagged", &S::flagged),
                                            required("answered", &S::answered),
                                            required("draft", &S::draft),
                                            required("hasAttachments", &S::hasAttachments),
                                            required("size", &S::size)};
};

template <>
struct Record<bench::Cache> {
  using C = bench::Cache;
  static constexpr std::string_view expecting = "struct FolderCache";
  static constexpr auto fields = std::tuple{
      required("uidValidity", &C::uidValidity), required("highestUid", &C::highestUid),
      required("messages", &C::messages), required("total", &C::total), required("hasMore", &C::hasMore)};
};

}  // namespace tw::json

namespace {

const bench::Cache& sample_cache() {
  // Everything below is derived from the loop index, with nothing random, so each run measures the
  // same data.
  static const bench::Cache cache = [] {
    bench::Cache c;
    c.uidValidity = 1700000000;
    c.highestUid = 48000;
    c.total = 48000;
    c.hasMore = true;
    for (std::uint32_t i = 0; i < 2000; ++i) {
      bench::Summary s;
      s.accountId = "3f2b8c1e-9d4a-4c7b-8e21-5a6f0d9c3b17";
      s.folder = "INBOX";
      // Uids fall from 48000, which matches highestUid, to 46001 for the last summary.
      s.uid = 48000 - i;
      s.messageId = "<CAF" + std::to_string(i * 7919) + ".mail@example.org>";
      // Every third message, starting with the first, has no inReplyTo, so both the present and
      // the absent case of an optional key are exercised.
      if (i % 3) s.inReplyTo = "<CAF" + std::to_string(i * 31) + ".reply@example.org>";
      // Gives 0 to 3 references in turn: i = 7 gets ref0, ref1 and ref2, and i = 8 gets none.
      for (int r = 0; r < static_cast<int>(i % 4); ++r)
        s.references.push_back("<ref" + std::to_string(r) + "@example.org>");
      // The quotation marks must be escaped in JSON and the umlauts and dash take several bytes in
      // UTF-8, so strings cannot all be handled as plain ASCII runs. For i = 5 the subject has Q2
      // and ends in (#5).
      s.subject = "Re: Quartalsbericht Q" + std::to_string(i % 4 + 1) + " – Überarbeitung \"final\" (#" +
                  std::to_string(i) + ")";
      s.from = bench::Address{"Jürgen Müller", "juergen.mueller" + std::to_string(i % 50) + "@example.de"};
      // One recipient without a name and one with, so both shapes of an address occur in every
      // message.
      s.to = {{std::nullopt, "team@example.de"}, {"Anna Schmidt", "anna@example.de"}};
      if (i % 5 == 0) s.cc = {{"Büro", "office@example.de"}};
      // The day runs from 10 to 27, which keeps it at two digits without padding and valid for the
      // month.
      s.date = "2024-05-" + std::to_string(10 + i % 18) + "T09:41:00+02:00";
      // Odd indexes become true, so half of the messages are seen.
      s.seen = i % 2;
      s.flagged = i % 11 == 0;
      s.hasAttachments = i % 7 == 0;
      // Sizes grow from 4096 to 30083 at i = 1999, so the numbers vary between four and five
      // digits.
      s.size = 4096 + i * 13;
      c.messages.push_back(std::move(s));
    }
    return c;
  }();
  return cache;
}

const std::string& sample_text() {
  // Serialised once from the sample by the library's own to_json, and shared by the benchmarks as
  // input or as a byte count.
  static const std::string text = tw::json::to_json(sample_cache());
  return text;
}

void BM_ReadFolderCache(benchmark::State& state) {
  // Fetched before the loop so that building and serialising the sample on the first call is not
  // timed.
  const std::string& text = sample_text();
  for (auto _ : state) {
    auto cache = tw::json::parse<bench::Cache>(text);
    if (!cache) state.SkipWithError(cache.error().c_str());
    benchmark::DoNotOptimize(cache);
  }
  // Throughput is the text length times the iterations run, which is known only once the loop has
  // ended.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadFolderCache)->Unit(benchmark::kMillisecond);

void BM_WriteFolderCache(benchmark::State& state) {
  // Taken before the loop, so building the 2,000 summaries stays out of the timing.
  const bench::Cache& cache = sample_cache();
  for (auto _ : state) {
    // A new string per iteration, so its allocations are measured along with the formatting.
    std::string out;
    tw::json::write(out, cache);
    benchmark::DoNotOptimize(out);
  }
  // The written length is taken from sample_text(); if this is its first call, the serialising
  // happens here, after timing has stopped.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sample_text().size()));
}
BENCHMARK(BM_WriteFolderCache)->Unit(benchmark::kMillisecond);

// Parses the same text without naming a record type, which sets the cost of a general value
// against that of the typed read above.
void BM_ParseIpcValue(benchmark::State& state) {
  const std::string& text = sample_text();
  for (auto _ : state) {
    auto value = tw::json::parse_ipc_value(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseIpcValue)->Unit(benchmark::kMillisecond);

void BM_RapidJsonDom(benchmark::State& state) {
  const std::string& text = sample_text();
  for (auto _ : state) {
    // The document is created and destroyed inside the loop, so the figure includes releasing the
    // DOM. No records are filled from it, unlike in the typed read.
    rapidjson::Document doc;
    doc.Parse(text.data(), text.size());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RapidJsonDom)->Unit(benchmark::kMillisecond);

}  // namespace
