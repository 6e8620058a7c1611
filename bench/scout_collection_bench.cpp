// The scout's paged candidate collection over 200,000 search results: 2,000 pages of 100 results
// from an in-memory search port (67 queries paged up to page 30), each page holding new companies,
// repeats of companies met earlier, other hosts of them, listing pages, documents and blacklisted
// hosts, filtered into candidates (one per registrable domain). Beside it python3 runs
// urllib.parse.urlsplit over every link and the listing pattern over every title, folded
// beforehand (the folding is not timed), on the same results in the same run; each side the best
// of three passes. Goal: the whole collection at least 2x faster than that pass (`x_python` >= 2).
// python3 is /usr/bin/python3 or VOKMAR_TEST_PYTHON.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include "bench/support/python_figures.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/scout/collection.h"
#include "vokmar/core/scout/domains.h"
#include "vokmar/core/scout/result_filters.h"

namespace {

using namespace vokmar::core;
using scout::SearchResult;

constexpr int kQueries = 67;
constexpr int kPagesPerQuery = 30;
constexpr int kPages = 2000;
constexpr int kPerPage = 100;

// The pages in request order: query q, page p is pages()[q * 30 + p - 1].
const std::vector<std::vector<SearchResult>>& pages() {
  static const std::vector<std::vector<SearchResult>> all = [] {
    static const std::vector<std::string> kinds = {"impianti", "serramenti", "studio-tecnico", "arredamenti",
                                                   "trasporti", "edilizia", "officina", "termoidraulica"};
    static const std::vector<std::string> surnames = {"Zambrin", "Quarvin", "Velbor", "Orvell", "Marchetto",
                                                      "Dalla Quercia", "Fratelli Zàmbrin", "Nicolò Velbor"};
    static const std::vector<std::string> blacklisted = {"https://it.linkedin.com/company/",
                                                         "https://www.paginegialle.it/torino/",
                                                         "https://comune.torino.it/imprese/",
                                                         "https://www.facebook.com/",
                                                         "https://www.immobiliare.it/agenzie/"};
    std::vector<std::vector<SearchResult>> out;
    unsigned seed = 60;
    auto next = [&](unsigned n) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 8) % n;
    };
    std::vector<std::string> hosts;  // the companies met so far
    for (int p = 0; p < kPages; ++p) {
      std::vector<SearchResult> page;
      for (int i = 0; i < kPerPage; ++i) {
        const std::string kind = kinds[next(static_cast<unsigned>(kinds.size()))];
        const int slot = i % 10;
        SearchResult r;
        r.snippet = "Da oltre trent'anni " + kind + " per aziende e privati a Torino e provincia.";
        if (slot < 4 || hosts.size() < 10) {  // a new company
          hosts.push_back(kind + "-" + std::to_string(hosts.size() + 1) + ".it");
          r.url = "https://www." + hosts.back() + (next(2) ? "/" : "/chi-siamo/");
          r.title = surnames[next(static_cast<unsigned>(surnames.size()))] + " " + kind + " – Chi siamo | Torino";
        } else if (slot < 6) {  // a company met earlier, on the same host
          const std::string& earlier = hosts[next(static_cast<unsigned>(hosts.size()))];
          r.url = "https://www." + earlier + "/contatti";
          r.title = "Contatti · " + earlier;
        } else if (slot == 6) {  // another host of a company met earlier
          const std::string& earlier = hosts[next(static_cast<unsigned>(hosts.size()))];
          r.url = "https://shop." + earlier + "/prodotti?page=2";
          r.title = "Negozio online";
        } else if (slot == 7) {  // a listing page
          r.url = "https://www.guida-" + kind + ".it/torino/";
          r.title = next(2) ? "I 10 migliori " + kind + " di Torino" : "Trova un idraulico a Moncalieri";
        } else if (slot == 8) {  // a document
          r.url = "https://www." + hosts.back() + "/download/listino-prezzi.pdf";
          r.title = "[PDF] Listino prezzi " + kind;
        } else {  // a blacklisted host
          r.url = blacklisted[next(static_cast<unsigned>(blacklisted.size()))] + kind;
          r.title = "Profilo aziendale " + kind + " | Elenchi";
        }
        page.push_back(std::move(r));
      }
      out.push_back(std::move(page));
    }
    return out;
  }();
  return all;
}

// Hands out the pages as the search client does: each response owns its results.
class PagesSearch final : public scout::SearchPort {
 public:
  explicit PagesSearch(std::vector<std::vector<SearchResult>> owned) : owned_(std::move(owned)) {}
  boost::asio::awaitable<scout::SearchResponse> search(std::string query, std::int64_t, std::optional<std::string>,
                                                       std::int64_t page) override {
    const std::size_t index = static_cast<std::size_t>(std::stoi(query.substr(1))) * kPagesPerQuery +
                              static_cast<std::size_t>(page) - 1;
    scout::SearchResponse response{std::move(query), {}, {}};
    if (index < owned_.size()) response.results = std::move(owned_[index]);
    co_return response;
  }

 private:
  std::vector<std::vector<SearchResult>> owned_;
};

struct Outcome {
  std::size_t candidates = 0;
  int n_pages = 0;
  int skipped = 0;
};

// One whole collection: every page requested, filtered and filed.
Outcome collect_all(PagesSearch& search) {
  scout::_SearchState state;
  std::vector<std::string> queries;
  for (int q = 0; q < kQueries; ++q) queries.push_back("q" + std::to_string(q));
  state.add_queries(queries);
  const std::unordered_set<std::string> excluded = {"impianti-7.it"};
  const scout::StopRequested never = [] { return false; };
  const scout::NextRound no_more = []() -> boost::asio::awaitable<bool> { co_return false; };
  boost::asio::io_context loop;
  auto done = boost::asio::co_spawn(
      loop, scout::_collect_batch(state, 1'000'000, search, excluded, never, no_more), boost::asio::use_future);
  loop.run();
  return Outcome{done.get().size(), state.n_pages, state.n_skipped_listing};
}

constexpr const char* kPythonSide = R"PY(
import json, re, sys, time, unicodedata
from urllib.parse import urlsplit
L = re.compile(r"\b(?:i |le |gli |la |il )?(?:\d+ )?(?:migliori|migliore|top ?\d+|classifica|ranking|elenco|lista|directory|annunci|recensioni|confronta|preventivi(?: gratuiti)?|trova (?:un|uno|una|il|i|le|la|gli)? ?\w+ (?:a|in|vicino)|\d+ (?:studi|aziende|imprese|agenzie|professionisti|architetti|avvocati|dentisti|idraulici|elettricisti|ristoranti|hotel|negozi))\b")
def fold(s):
    return "".join(c for c in unicodedata.normalize("NFKD", s.strip().lower()) if not unicodedata.combining(c))
results = json.load(open(sys.argv[1], encoding="utf-8"))
urls = [u for u, _ in results]
titles = [fold(t) for _, t in results]
def one_pass():
    for u in urls:
        urlsplit(u)
    for t in titles:
        L.search(t)
best = None
for _ in range(3):
    start = time.perf_counter(); one_pass(); el = time.perf_counter() - start
    best = el if best is None else min(best, el)
print("results_per_s", len(urls) / best)
)PY";

const std::map<std::string, double>& python_side() {
  static const std::map<std::string, double> figures = [] {
    std::map<std::string, double> out;
    const std::string python = vokmar::testing::python3();
    const auto dir =
        std::filesystem::temp_directory_path() / ("scout_collection_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "side.py") << kPythonSide;
    boost::json::array results;
    for (const auto& page : pages())
      for (const SearchResult& r : page) results.push_back(boost::json::array{boost::json::string(r.url), boost::json::string(r.title)});
    std::ofstream(dir / "results.json", std::ios::binary) << boost::json::serialize(results);
    const std::string cmd =
        "'" + python + "' '" + (dir / "side.py").string() + "' '" + (dir / "results.json").string() + "'";
    out = bench_support::command_figures(cmd);
    std::filesystem::remove_all(dir);
    return out;
  }();
  return figures;
}

// The page events are built as in the application but not written.
struct DiscardingSink final : log::Sink {
  void write(std::string_view, log::Event) override {}
};

void BM_CollectTwoHundredThousandResults(benchmark::State& state) {
  log::set_sink(std::make_shared<DiscardingSink>());
  const double python_rate = python_side().count("results_per_s") ? python_side().at("results_per_s") : 0;
  Outcome outcome;
  double best_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    PagesSearch search(pages());
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    outcome = collect_all(search);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (best_seconds == 0 || seconds < best_seconds) best_seconds = seconds;
  }
  const double n = static_cast<double>(kPages) * kPerPage;
  state.counters["results"] = n;
  state.counters["pages"] = outcome.n_pages;
  state.counters["candidates"] = static_cast<double>(outcome.candidates);
  state.counters["skipped_listing"] = outcome.skipped;
  state.counters["results_per_s"] = n / best_seconds;
  state.counters["python_results_per_s"] = python_rate;
  // The goal: at least 2.
  state.counters["x_python"] = python_rate > 0 ? n / best_seconds / python_rate : 0;
}

// The floor under the collection: the same 2,000 pages handed out by the same port, in the same
// order, and dropped, nothing filtered (best of three), beside the collection's best pass.
void BM_PagesHandedOutAndDropped(benchmark::State& state) {
  double best_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    PagesSearch search(pages());
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    boost::asio::io_context loop;
    auto done = boost::asio::co_spawn(
        loop,
        [&search]() -> boost::asio::awaitable<std::size_t> {
          std::size_t n = 0;
          for (int q = 0; q < kQueries; ++q)
            for (int p = 1; p <= kPagesPerQuery && q * kPagesPerQuery + p <= kPages; ++p)
              n += (co_await search.search("q" + std::to_string(q), kPerPage, std::nullopt, p)).results.size();
          co_return n;
        },
        boost::asio::use_future);
    loop.run();
    benchmark::DoNotOptimize(done.get());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (best_seconds == 0 || seconds < best_seconds) best_seconds = seconds;
  }
  state.counters["results_per_s"] = static_cast<double>(kPages) * kPerPage / best_seconds;
}

// The single steps per result, for a look at where the time goes.
template <class F>
void per_result(benchmark::State& state, F f) {
  for (auto _ : state)
    for (const auto& page : pages())
      for (const SearchResult& r : page) f(r);
  state.counters["ns_per_result"] = benchmark::Counter(static_cast<double>(state.iterations()) * kPages * kPerPage,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_DomainOfUrl(benchmark::State& s) {
  per_result(s, [](const SearchResult& r) { benchmark::DoNotOptimize(scout::domain_of_url(r.url)); });
}
void BM_ListingTitle(benchmark::State& s) {
  per_result(s, [](const SearchResult& r) { benchmark::DoNotOptimize(scout::_is_listing_title(r.title)); });
}
void BM_DocumentResult(benchmark::State& s) {
  per_result(s, [](const SearchResult& r) { benchmark::DoNotOptimize(scout::_is_document_result(r.url, r.title)); });
}
void BM_CompanyName(benchmark::State& s) {
  per_result(s, [](const SearchResult& r) { benchmark::DoNotOptimize(scout::_company_name_from_title(r.title, "x.it")); });
}
// Filing every page into one state, without the search port and the batches.
void BM_FileOnly(benchmark::State& s) {
  const std::unordered_set<std::string> excluded = {"impianti-7.it"};
  for (auto _ : s) {
    scout::_SearchState st;
    for (const auto& page : pages()) benchmark::DoNotOptimize(scout::_file_results(st, page, excluded));
  }
  s.counters["ns_per_result"] = benchmark::Counter(static_cast<double>(s.iterations()) * kPages * kPerPage,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

// Three passes, the best one counted, as on python's side.
BENCHMARK(BM_CollectTwoHundredThousandResults)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PagesHandedOutAndDropped)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FileOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DomainOfUrl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListingTitle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentResult)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompanyName)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
