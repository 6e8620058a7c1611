// Cost of writing an API answer of 10,000 and 100,000 records as JSON text: the project's writer
// in its HTTP form (compact, UTF-8 as is), in json.dumps's default form (non-ASCII escaped) and
// in the stored-column form, against boost::json::serialize on the same value.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <boost/json.hpp>

#include "vokmar/core/text/json_text.h"

namespace {

namespace bj = boost::json;

// Records shaped like a contact row of a list answer: ids, names with accents, an address, a
// score with a fraction, integers, a null, a short list and an instant.
bj::value make_rows(std::int64_t count) {
  static const char* const companies[] = {"Officine Valmarin S.r.l.", "Città & Impianti", "Studio Rossi",
                                          "Edilizia “Nord”", "Caffè Perché"};
  static const char* const cities[] = {"Torino", "Forlì", "Cantù", "Milano", "São Paulo"};
  bj::array rows;
  rows.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    bj::object r;
    r["id"] = "3f1c9a2e-5b7d-4c1e-9f0a-" + std::to_string(100000000000 + i);
    r["campaign_id"] = "c0ffee00-1111-4222-8333-444455556666";
    r["first_name"] = i % 3 == 0 ? "Niccolò" : "Elio";
    r["last_name"] = "Bianchi";
    r["company"] = companies[i % 5];
    r["email"] = "elio.bianchi" + std::to_string(i) + "@example.com";
    r["city"] = cities[i % 5];
    r["reliability_score"] = 37.5 + static_cast<double>(i % 60);
    r["match_score"] = static_cast<double>(i % 7) / 10.0;
    r["sent_count"] = i % 4;
    r["opted_out"] = i % 11 == 0;
    r["notes"] = nullptr;
    r["tags"] = bj::array{"edilizia", "nord\tovest", "fornitori"};
    r["created_at"] = "2026-01-01T08:30:00.000005+00:00";
    rows.push_back(std::move(r));
  }
  return rows;
}

const bj::value& rows(std::int64_t count) {
  static const bj::value small = make_rows(10'000);
  static const bj::value large = make_rows(100'000);
  return count == 10'000 ? small : large;
}

template <typename Write>
void run(benchmark::State& state, Write write) {
  const bj::value& v = rows(state.range(0));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = write(v);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_BoostSerialize(benchmark::State& state) {
  run(state, [](const bj::value& v) { return bj::serialize(v); });
}
void BM_DumpsCompactUtf8(benchmark::State& state) { run(state, vokmar::core::text::json::dumps_compact_utf8); }
void BM_DumpsPythonDefault(benchmark::State& state) { run(state, vokmar::core::text::json::dumps_python_default); }
void BM_DumpsSpacedUtf8(benchmark::State& state) { run(state, vokmar::core::text::json::dumps_spaced_utf8); }

BENCHMARK(BM_BoostSerialize)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DumpsCompactUtf8)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DumpsPythonDefault)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DumpsSpacedUtf8)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
