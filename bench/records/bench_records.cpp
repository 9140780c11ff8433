// Reading and writing a folder cache of 2,000 realistic summaries (~1.5 MB):
// our typed reader and writer against simdjson's DOM parse (the practical
// floor), RapidJSON's DOM and nlohmann::json with conversion into the same
// records.

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "nlohmann_records.hpp"
#include "records/records.hpp"
#include "sample_cache.hpp"

namespace {

// The records are built on the first call and kept for the whole process, so every benchmark that
// asks for them works on the same object.
const tw::FolderCache& sample() {
  static const tw::FolderCache cache = tw::bench::sample_folder_cache(2000);
  return cache;
}

// The text is what our own writer makes of sample(), so the four readers parse identical bytes.
const std::string& sample_text() {
  static const std::string text = [] {
    std::string out;
    tw::serialize_folder_cache(out, sample());
    return out;
  }();
  return text;
}

// Must run after the timing loop, when iterations() holds the final count. Writers are credited
// with the length of sample_text() rather than of their own output, so their throughput stays
// comparable: 100 iterations over a 1.5 MB text count as 150 MB whichever library ran.
void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sample_text().size()));
  state.counters["summaries"] = static_cast<double>(sample().messages.size());
}

void read_ours(benchmark::State& state) {
  const std::string& text = sample_text();
  for (auto _ : state) {
    auto cache = tw::parse_folder_cache(text);
    // SkipWithError marks the run as failed but does not leave the loop body, so the line after it
    // still runs in this iteration.
    if (!cache) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(cache);
  }
  set_bytes(state);
}

void read_simdjson_dom(benchmark::State& state) {
  // simdjson reads past the end of its input and needs padding there; making the padded copy
  // before the loop keeps it out of the timing.
  const simdjson::padded_string text(sample_text());
  // One parser serves all iterations and reuses its buffers. The parsed element points into the
  // parser, so it is valid only until the next parse.
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element doc;
    if (parser.parse(text).get(doc)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc);
  }
  set_bytes(state);
}

void read_rapidjson_dom(benchmark::State& state) {
  const std::string& text = sample_text();
  for (auto _ : state) {
    // A new document per iteration puts allocating and freeing the DOM inside the measured time.
    rapidjson::Document doc;
    doc.Parse(text.data(), text.size());
    if (doc.HasParseError()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc);
  }
  set_bytes(state);
}

void read_nlohmann_records(benchmark::State& state) {
  const std::string& text = sample_text();
  for (auto _ : state) {
    // Both steps are timed: the parse into a DOM, then the copy into records by the from_json
    // overloads. Malformed text or a missing required key throws, so there is no result to test.
    auto cache = nlohmann::json::parse(text).get<tw::FolderCache>();
    benchmark::DoNotOptimize(cache);
  }
  set_bytes(state);
}

void write_ours(benchmark::State& state) {
  for (auto _ : state) {
    // Starting from an empty string each time makes the growth of the buffer part of the cost.
    std::string out;
    tw::serialize_folder_cache(out, sample());
    benchmark::DoNotOptimize(out);
  }
  set_bytes(state);
}

void write_rapidjson_dom(benchmark::State& state) {
  rapidjson::Document doc;
  // Parsed once before the loop, so only the walk over a finished DOM is timed, with no conversion
  // from the records.
  doc.Parse(sample_text().data(), sample_text().size());
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
    benchmark::DoNotOptimize(buffer.GetString());
  }
  set_bytes(state);
}

void write_nlohmann_records(benchmark::State& state) {
  for (auto _ : state) {
    // Times the conversion of the records into a DOM as well as the dump of it.
    const std::string out = nlohmann::ordered_json(sample()).dump();
    benchmark::DoNotOptimize(out);
  }
  set_bytes(state);
}

BENCHMARK(read_ours)->Name("folder_cache/read/ours_typed")->Unit(benchmark::kMicrosecond);
BENCHMARK(read_simdjson_dom)->Name("folder_cache/read/simdjson_dom")->Unit(benchmark::kMicrosecond);
BENCHMARK(read_rapidjson_dom)->Name("folder_cache/read/rapidjson_dom")->Unit(benchmark::kMicrosecond);
BENCHMARK(read_nlohmann_records)->Name("folder_cache/read/nlohmann_records")->Unit(benchmark::kMicrosecond);
BENCHMARK(write_ours)->Name("folder_cache/write/ours_typed")->Unit(benchmark::kMicrosecond);
BENCHMARK(write_rapidjson_dom)->Name("folder_cache/write/rapidjson_dom")->Unit(benchmark::kMicrosecond);
BENCHMARK(write_nlohmann_records)->Name("folder_cache/write/nlohmann_records")->Unit(benchmark::kMicrosecond);

}  // namespace
