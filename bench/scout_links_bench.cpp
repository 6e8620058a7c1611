// The scout's choice of links on a company's home page (_candidates_from_links, then _select)
// over a corpus of home pages of 20 to 500 KiB written with the markup of common site builders
// (block themes with page builders, hosted builders with generated class names and inline JSON,
// online shops with product grids), and over a hostile 512 KiB page of 5,000 anchors of which
// only the last is closed; beside python3's html.parser collecting the same pages' <a href> and their text
// in the same run. Goals: at least 3x python3's bytes per second on the corpus, and the hostile
// page at no less than a quarter of the corpus's bytes per second. The Python side runs
// /usr/bin/python3 or VOKMAR_TEST_PYTHON.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/python_pages.h"
#include "bench/support/scout_pages.h"
#include "vokmar/core/scout/links.h"

namespace {

using namespace vokmar::core::scout;

using bench_support::corpus;
using bench_support::kBase;
using bench_support::kDomain;

// 5,000 anchors of which only the last is closed, 512 KiB in all: the first one runs to the end.
const std::string& hostile_page() {
  static const std::string page = [] {
    std::string out;
    for (int i = 0; i < 5000; ++i) {
      std::string anchor = "<a href=\"/pagina-" + std::to_string(i) + "\" class=\"x\">Pagina " + std::to_string(i) + " ";
      anchor.resize(512 * 1024 / 5000, '.');
      out += anchor;
    }
    out.resize(512 * 1024 - 4, ' ');
    return out + "</a>";
  }();
  return page;
}

std::size_t corpus_bytes() {
  std::size_t n = 0;
  for (const std::string& page : corpus()) n += page.size();
  return n;
}

// --- the Python side, run once ---

constexpr const char* kPythonSide = R"PY(
import sys, time, html.parser

class Links(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.links = []
        self.href = None
        self.text = []
    def handle_starttag(self, tag, attrs):
        if tag == 'a':
            href = dict(attrs).get('href')
            if href is not None:
                self.href, self.text = href, []
    def handle_data(self, data):
        if self.href is not None:
            self.text.append(data)
    def handle_endtag(self, tag):
        if tag == 'a' and self.href is not None:
            self.links.append((self.href, ''.join(self.text)))
            self.href = None

def collect(doc):
    p = Links(); p.feed(doc); p.close()
    return p.links

def rate(docs, min_time=1.5):
    n = 0; start = time.perf_counter()
    while True:
        for d in docs: collect(d)
        n += 1
        el = time.perf_counter() - start
        if el >= min_time: return n * sum(len(d.encode('utf-8')) for d in docs) / el

corpus = [open(p, encoding='utf-8').read() for p in sys.argv[2:]]
hostile = open(sys.argv[1], encoding='utf-8').read()
print('corpus_bytes_per_s', rate(corpus))
print('hostile_bytes_per_s', rate([hostile]))
print('corpus_links', sum(len(collect(d)) for d in corpus))
)PY";

const std::map<std::string, double>& python_side() {
  static const std::map<std::string, double> figures = [] {
    std::vector<std::string> pages{hostile_page()};
    pages.insert(pages.end(), corpus().begin(), corpus().end());
    return bench_support::python_figures_over_pages("scout_links_bench", kPythonSide, pages);
  }();
  return figures;
}

double python(const char* key) { return python_side().count(key) ? python_side().at(key) : 0; }

std::size_t choose(const std::string& html) {
  const std::vector<Candidate> candidates = _candidates_from_links(html, kBase, kDomain);
  const std::vector<std::string> chosen = _select(candidates, {kDomain});
  benchmark::DoNotOptimize(chosen.data());
  return chosen.size();
}

void BM_LinkChoiceCorpus(benchmark::State& state) {
  std::size_t chosen = 0;
  for (auto _ : state)
    for (const std::string& page : corpus()) chosen += choose(page);
  const double bytes = static_cast<double>(corpus_bytes());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus_bytes()));
  state.counters["chosen_per_corpus"] = static_cast<double>(chosen) / static_cast<double>(state.iterations());
  state.counters["python_bytes_per_s"] = python("corpus_bytes_per_s");
  state.counters["python_links"] = python("corpus_links");
  state.counters["corpus_bytes"] = bytes;
}

void BM_LinkChoicePage(benchmark::State& state) {
  const std::string& page = corpus()[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) benchmark::DoNotOptimize(choose(page));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
  state.counters["page_kib"] = static_cast<double>(page.size()) / 1024.0;
}

void BM_LinkChoiceHostile(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(choose(hostile_page()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * hostile_page().size()));
  state.counters["python_bytes_per_s"] = python("hostile_bytes_per_s");
}

}  // namespace

BENCHMARK(BM_LinkChoiceCorpus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinkChoicePage)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinkChoiceHostile)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
