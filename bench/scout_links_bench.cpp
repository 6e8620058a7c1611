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

#include "vokmar/core/scout/links.h"

namespace {

using namespace vokmar::core::scout;

const std::string kBase = "https://www.zambrin-impianti.it/";
const std::string kDomain = "zambrin-impianti.it";

const char* const kWords[] = {"impianti", "elettrici", "caldaie", "assistenza", "preventivo", "qualità",
                              "Milano",   "servizi",   "progetti", "energia",   "risparmio",  "clienti"};

std::string words(unsigned& seed, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    if (i) out += ' ';
    out += kWords[(seed >> 16) % std::size(kWords)];
  }
  return out;
}

// One home page of about `size` bytes.
std::string home_page(std::size_t size, unsigned seed) {
  std::string p =
      "<!DOCTYPE html><html lang=\"it-IT\"><head><meta charset=\"UTF-8\"><title>Zambrin Impianti</title>"
      "<link rel='stylesheet' href='https://www.zambrin-impianti.it/wp-content/themes/astra/style.css?ver=4.1' "
      "media='all' /><script src=\"/wp-includes/js/jquery/jquery.min.js?ver=3.6.4\"></script></head>"
      "<body class=\"home page-template-default page elementor-default\">"
      "<header class=\"site-header\"><nav><ul id=\"menu-principale\" class=\"main-header-menu\">";
  const char* const menu[][2] = {{"/", "Home"},          {"/chi-siamo/", "Chi siamo"}, {"/servizi/", "Servizi"},
                                 {"/lavori/", "Lavori"}, {"/blog/", "Blog"},           {"/contatti/", "Contatti"}};
  for (const auto& item : menu)
    p += std::string("<li id=\"menu-item-1\" class=\"menu-item menu-item-type-post_type menu-item-object-page\">"
                     "<a href=\"https://www.zambrin-impianti.it") +
         item[0] + "\" class=\"menu-link\">" + item[1] + "</a></li>";
  p += "</ul></nav></header><main id=\"content\">";
  int n = 0;
  while (p.size() + 1200 < size) {
    ++n;
    switch (n % 5) {
      case 0:  // page builder section
        p += "<section class=\"elementor-section elementor-top-section elementor-element elementor-section-boxed\" "
             "data-id=\"5a" + std::to_string(n) + "\" data-element_type=\"section\"><div class=\"elementor-container "
             "elementor-column-gap-default\"><div class=\"elementor-widget-wrap elementor-element-populated\">"
             "<h2 class=\"elementor-heading-title elementor-size-default\">" + words(seed, 4) + "</h2>"
             "<div class=\"elementor-text-editor\"><p>" + words(seed, 40) + "</p></div>"
             "<a class=\"elementor-button-link elementor-button elementor-size-sm\" role=\"button\" href=\"/servizi/"
             "servizio-" + std::to_string(n) + "/\"><span class=\"elementor-button-content-wrapper\">"
             "<span class=\"elementor-button-text\">Scopri di più</span></span></a></div></div></section>";
        break;
      case 1:  // hosted builder: generated classes and data attributes
        p += "<div id=\"comp-kx" + std::to_string(n) + "\" class=\"_2Hij5 _3bLYT\" data-testid=\"richTextElement\">"
             "<p class=\"font_8\" style=\"line-height:1.6em;font-size:16px;\"><span style=\"color:#2F2E2E;\">" +
             words(seed, 30) + "</span></p></div><div class=\"_1Q9if\"><a data-testid=\"linkElement\" "
             "href=\"https://www.zambrin-impianti.it/post/articolo-" + std::to_string(n) + "\" target=\"_self\" "
             "class=\"_3Bkfb\"><span class=\"_1Qjd7\">" + words(seed, 3) + "</span></a></div>";
        break;
      case 2:  // shop grid
        p += "<li class=\"product type-product status-publish instock has-post-thumbnail\"><a href=\""
             "https://www.zambrin-impianti.it/prodotto/caldaia-" + std::to_string(n) + "/\" "
             "class=\"woocommerce-LoopProduct-link woocommerce-loop-product__link\"><img width=\"300\" height=\"300\" "
             "src=\"https://www.zambrin-impianti.it/wp-content/uploads/2023/05/caldaia-" + std::to_string(n) +
             "-300x300.jpg\" class=\"attachment-woocommerce_thumbnail\" alt=\"\" loading=\"lazy\" />"
             "<h2 class=\"woocommerce-loop-product__title\">Caldaia " + words(seed, 2) + "</h2><span class=\"price\">"
             "<span class=\"woocommerce-Price-amount amount\"><bdi>1.290,00&nbsp;<span class=\"woocommerce-Price-"
             "currencySymbol\">&euro;</span></bdi></span></span></a><a href=\"?add-to-cart=" + std::to_string(n) +
             "\" data-quantity=\"1\" class=\"button product_type_simple add_to_cart_button\" rel=\"nofollow\">"
             "Aggiungi al carrello</a></li>";
        break;
      case 3:  // inline state of a hosted builder
        p += "<script type=\"application/json\" id=\"wix-warmup-data\">{\"appsWarmupData\":{\"page" + std::to_string(n) +
             "\":{\"title\":\"" + words(seed, 6) + "\",\"link\":\"https:\\/\\/www.zambrin-impianti.it\\/team\","
             "\"items\":[1,2,3,4,5,6,7,8,9,10],\"html\":\"\\u003ca href=\\\"/x\\\"\\u003e\"}}}</script>";
        break;
      case 4:  // plain page with a few links
        p += "<div class=\"wp-block-group\"><p>" + words(seed, 25) + " <a href=\"/lavori/lavoro-" + std::to_string(n) +
             "\">" + words(seed, 2) + "</a> " + words(seed, 10) + ".</p><figure class=\"wp-block-image\"><img "
             "src=\"/wp-content/uploads/foto-" + std::to_string(n) + ".webp\" alt=\"" + words(seed, 3) + "\"/>"
             "</figure></div>";
        break;
    }
  }
  p += "</main><footer class=\"site-footer\"><a href=\"/team/\">Il nostro team</a> "
       "<a href=\"/privacy-policy/\">Privacy Policy</a> <a href=\"/cookie-policy/\">Cookie</a> "
       "<a href=\"https://www.facebook.com/zambrin\" target=\"_blank\" rel=\"noopener\">Facebook</a> "
       "<a href=\"mailto:info@zambrin-impianti.it\">info@zambrin-impianti.it</a> <a href=\"tel:+39021234567\">02 "
       "1234567</a> <a href='/dove-siamo/'>Dove siamo</a></footer></body></html>";
  return p;
}

const std::vector<std::string>& corpus() {
  static const std::vector<std::string> pages = [] {
    std::vector<std::string> out;
    unsigned seed = 1;
    for (std::size_t kib : {20, 48, 96, 160, 256, 500}) out.push_back(home_page(kib * 1024, seed++));
    return out;
  }();
  return pages;
}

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
    std::map<std::string, double> out;
    const char* env = std::getenv("VOKMAR_TEST_PYTHON");
    const std::string python = env && *env ? env : "/usr/bin/python3";
    const auto dir = std::filesystem::temp_directory_path() / ("scout_links_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "side.py") << kPythonSide;
    std::ofstream(dir / "hostile.html", std::ios::binary) << hostile_page();
    std::string cmd = "'" + python + "' '" + (dir / "side.py").string() + "' '" + (dir / "hostile.html").string() + "'";
    for (std::size_t i = 0; i < corpus().size(); ++i) {
      const auto path = dir / ("page" + std::to_string(i) + ".html");
      std::ofstream(path, std::ios::binary) << corpus()[i];
      cmd += " '" + path.string() + "'";
    }
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char name[64];
      double value;
      while (std::fscanf(p, "%63s %lf", name, &value) == 2) out[name] = value;
      ::pclose(p);
    }
    std::filesystem::remove_all(dir);
    return out;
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
