// The scout's extraction of one site's contacts (extract_contacts: structured data, mailto links,
// addresses in the text, names and roles beside them, the site's name) over a corpus of company
// pages of 20 to 500 KiB, and over three hostile 512 KiB pages (2,000 mailto links; a script
// block of structured data that never closes; anchors that never close), beside python3's
// html.parser reading the same pages (tags, attributes and text) in the same run. Goals: at
// least 5x python3's bytes per second on the corpus, and each hostile page at no less than a
// fifth of the corpus's bytes per second. The Python side runs /usr/bin/python3 or
// VOKMAR_TEST_PYTHON.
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
#include "vokmar/core/scout/extract.h"

namespace {

using namespace vokmar::core::scout;

const CandidateCompany kCompany{.name = "Zambrin Impianti", .domain = bench_support::kDomain, .url = bench_support::kBase};

// A corpus page with what a contact page holds: structured data, a staff list, a footer.
std::string with_contacts(std::string page, int n) {
  const std::string block =
      R"(<script type="application/ld+json">{"@context":"https://schema.org","@graph":[{"@type":"LocalBusiness",)"
      R"("@id":"https://www.zambrin-impianti.it/#organization","name":"Zambrin Impianti Srl","url":"https://www.zambrin-impianti.it/",)"
      R"("email":"info@zambrin-impianti.it","telephone":"+39 02 1234567","contactPoint":{"@type":"ContactPoint",)"
      R"("contactType":"Ufficio commerciale","email":"commerciale@zambrin-impianti.it"}},{"@type":"Person",)"
      R"("name":"Elio Zambrin","jobTitle":"Titolare","email":"elio.zambrin@zambrin-impianti.it"}]}</script>)";
  std::string staff = "<section class=\"team\">";
  const char* const people[][2] = {{"Marco Bianchi", "marco.bianchi"}, {"Anna Verdi", "a.verdi"},
                                   {"Luca Neri", "lneri"},             {"Sara Galli", "sara.galli"}};
  for (const auto& p : people)
    staff += std::string("<div class=\"member\"><h3>") + p[0] + "</h3><p>Responsabile tecnico</p><a href=\"mailto:" +
             p[1] + "@zambrin-impianti.it\">" + p[1] + "@zambrin-impianti.it</a></div>";
  staff += "</section><p>Ordini: ordini" + std::to_string(n) + "@zambrin-impianti.it, PEC zambrin@pec.it</p>";
  page.insert(page.find("</head>"), block);
  page.insert(page.find("</main>"), staff);
  return page;
}

const std::vector<std::string>& corpus() {
  static const std::vector<std::string> pages = [] {
    std::vector<std::string> out;
    int n = 0;
    for (const std::string& page : bench_support::corpus()) out.push_back(with_contacts(page, n++));
    return out;
  }();
  return pages;
}

std::string padded(std::string text) {
  text.resize(512 * 1024, ' ');
  return text;
}

const std::vector<std::string>& hostile_pages() {
  static const std::vector<std::string> pages = [] {
    // 2,000 mailto links, each in a paragraph of filler text, 512 KiB in all.
    std::string mailtos;
    const std::string filler(190, 'x');
    for (int i = 0; i < 2000; ++i)
      mailtos += "<p>" + filler + " <a href=\"mailto:ufficio" + std::to_string(i) + "@zambrin-impianti.it?subject=x\">scrivi</a></p>";
    // A block of structured data that never closes.
    std::string script = "<script type=\"application/ld+json\">{\"@type\":\"Organization\",\"name\":\"Zambrin\",\"x\":[";
    while (script.size() < 512 * 1024 - 100) script += "{\"url\":\"https://www.zambrin-impianti.it/\",\"k\":[1,2,3]},";
    // Anchors that never close.
    std::string anchors;
    for (int i = 0; anchors.size() < 512 * 1024 - 100; ++i)
      anchors += "<a href=\"/pagina-" + std::to_string(i) + "\" class=\"x\">Pagina <b>" + std::to_string(i) + "</b> ";
    return std::vector<std::string>{padded(mailtos), padded(script), padded(anchors)};
  }();
  return pages;
}

std::size_t corpus_bytes() {
  std::size_t n = 0;
  for (const std::string& page : corpus()) n += page.size();
  return n;
}

constexpr const char* kPythonSide = R"PY(
import sys, time, html.parser

class Reader(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags = 0
        self.text = []
    def handle_starttag(self, tag, attrs):
        self.tags += 1
        dict(attrs)
    def handle_data(self, data):
        self.text.append(data)

def read(doc):
    p = Reader(); p.feed(doc); p.close()
    return p.tags

def rate(docs, min_time=1.5):
    n = 0; start = time.perf_counter()
    while True:
        for d in docs: read(d)
        n += 1
        el = time.perf_counter() - start
        if el >= min_time: return n * sum(len(d.encode('utf-8')) for d in docs) / el

hostile = [open(p, encoding='utf-8').read() for p in sys.argv[1:4]]
corpus = [open(p, encoding='utf-8').read() for p in sys.argv[4:]]
print('corpus_bytes_per_s', rate(corpus))
for i, h in enumerate(hostile):
    print('hostile%d_bytes_per_s' % i, rate([h], 0.5))
)PY";

const std::map<std::string, double>& python_side() {
  static const std::map<std::string, double> figures = [] {
    std::vector<std::string> pages = hostile_pages();
    pages.insert(pages.end(), corpus().begin(), corpus().end());
    return bench_support::python_figures_over_pages("scout_extract_bench", kPythonSide, pages);
  }();
  return figures;
}

double python(const std::string& key) { return python_side().count(key) ? python_side().at(key) : 0; }

std::size_t extract(const std::string& html) {
  const std::vector<ExtractedContact> contacts = extract_contacts({FetchedPage{bench_support::kBase, 200, html}}, kCompany, false);
  benchmark::DoNotOptimize(contacts.data());
  return contacts.size();
}

void BM_ExtractCorpus(benchmark::State& state) {
  std::size_t found = 0;
  for (auto _ : state)
    for (const std::string& page : corpus()) found += extract(page);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus_bytes()));
  state.counters["contacts_per_corpus"] = static_cast<double>(found) / static_cast<double>(state.iterations());
  state.counters["python_bytes_per_s"] = python("corpus_bytes_per_s");
}

void BM_ExtractHostile(benchmark::State& state) {
  const std::string& page = hostile_pages()[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) benchmark::DoNotOptimize(extract(page));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
  state.counters["python_bytes_per_s"] = python("hostile" + std::to_string(state.range(0)) + "_bytes_per_s");
}

}  // namespace

BENCHMARK(BM_ExtractCorpus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractHostile)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
