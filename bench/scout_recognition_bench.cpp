// Recognition of the addresses of a directory-style page: for each of its 2,000 address windows
// (110 characters of markup on either side of the address, tags stripped), the kind of the
// address, the person's name (from the window, else from the local part, and from the window for a
// one-token local part that may be a joined name) and the role. Beside it python3 runs only the
// name-run pattern (every run) and the 37 role patterns (a search each) over the same windows in
// the same run. Goal: the whole recognition at least as fast as python's pattern pass alone.
// python3 is /usr/bin/python3 or VOKMAR_TEST_PYTHON.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include "bench/support/python_figures.h"
#include "vokmar/core/scout/page_text.h"
#include "vokmar/core/scout/recognition.h"
#include "vokmar/core/text/text.h"

namespace {

using namespace vokmar::core;
using namespace vokmar::core::scout;

constexpr std::size_t kRows = 2000;
constexpr std::size_t kHalfWindow = 110;

// A directory of member companies: one table row per address, names printed in the usual ways
// (given name first, surname first in capitals, with a title, joined local parts), roles and
// structural mailboxes mixed in, accents and typographic apostrophes.
std::string directory_page() {
  static const std::vector<std::string> given = {"Elio", "Ada", "Olga", "Dario", "Nicolò", "Ettore", "Rosa",
                                                 "Bruno", "Elena", "Gianluca", "Marta", "Ugo"};
  static const std::vector<std::string> surnames = {"Zambrin", "Quarvin", "D’Orvell", "Velbor", "De Santis",
                                                    "Zàmbrin", "Orvell", "Marchetto", "Dalla Quercia"};
  static const std::vector<std::string> roles = {"Titolare", "Amministratore Delegato", "Responsabile commerciale",
                                                 "Direttrice tecnica", "Socio", "Ufficio acquisti", "CEO",
                                                 "Responsabile marketing", "Segreteria"};
  static const std::vector<std::string> companies = {"Impianti", "Serramenti", "Arredi", "Studio tecnico",
                                                     "Forni", "Trasporti", "Agriturismo Villa"};
  std::string page = "<html><body><h1>Elenco delle aziende associate</h1><table>\n";
  unsigned seed = 58;
  auto next = [&](std::size_t n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<std::size_t>((seed >> 8) % n);
  };
  for (std::size_t i = 0; i < kRows; ++i) {
    const std::string& g = given[next(given.size())];
    const std::string& s = surnames[next(surnames.size())];
    const std::string company = companies[next(companies.size())] + " " + surnames[next(surnames.size())];
    std::string gl = scout::_letters(g), sl = scout::_letters(s);
    std::string printed, local;
    switch (next(6)) {
      case 0: printed = g + " " + s, local = gl + "." + sl; break;
      case 1: printed = text::upper(s) + " " + g, local = sl + "." + gl; break;
      case 2: printed = "Dott. " + g + " " + s, local = gl.substr(0, 1) + "." + sl; break;
      case 3: printed = g + " " + s, local = gl + sl; break;
      case 4: printed = "Sig.ra " + g + " " + s, local = "info"; break;
      default: printed = g + " " + s, local = "ufficio.commerciale"; break;
    }
    const std::string domain = scout::_letters(company) + ".it";
    page += "<tr><td class=\"company\">" + company + "</td><td>" + printed + "<br><small>" +
            roles[next(roles.size())] + "</small></td><td><a href=\"mailto:" + local + "@" + domain + "\">" + local +
            "@" + domain + "</a></td><td>Tel. 049 " + std::to_string(100000 + i) + "</td></tr>\n";
  }
  page += "</table></body></html>\n";
  return page;
}

struct Window {
  std::string email;
  std::string text;
};

// The name window of every mailto link, as the contact assembly cuts it.
const std::vector<Window>& windows() {
  static const std::vector<Window> all = [] {
    const std::string page = directory_page();
    const std::u32string cps = text::to_code_points(page);
    const std::u32string marker = U"href=\"mailto:";
    std::vector<Window> out;
    for (std::size_t p = cps.find(marker); p != std::u32string::npos; p = cps.find(marker, p + 1)) {
      const std::size_t start = p + marker.size();
      const std::size_t end = cps.find(U'"', start);
      const std::size_t from = p > kHalfWindow ? p - kHalfWindow : 0;
      out.push_back({text::from_code_points(cps.substr(start, end - start)),
                     strip_tags(text::from_code_points(cps.substr(from, 2 * kHalfWindow)))});
    }
    return out;
  }();
  return all;
}

struct Recognised {
  std::string kind;
  std::string name;
  std::string role;
};

Recognised recognise(const Window& w) {
  Recognised r;
  r.kind = classify_email_kind(w.email);
  const std::string local = w.email.substr(0, w.email.rfind('@'));
  if (r.kind == "personal") {
    r.name = _name_from_context(w.text, local);
    if (r.name.empty()) r.name = _name_from_localpart(local);
  } else if (r.kind == "generic" && _is_concatenated_candidate(local)) {
    r.name = _name_from_context(w.text, local);
  }
  r.role = _role_from_context(w.text);
  return r;
}

constexpr const char* kPythonSide = R"PY(
import json, re, sys, time
T = "(?:[A-ZÀ-Þ]{2,}(?:['’][A-ZÀ-Þ]{2,})?|[A-ZÀ-Þ][a-zà-ÿ]*['’][A-ZÀ-Þa-zà-ÿ]{2,}|[A-ZÀ-Þ][a-zà-ÿ]+)"
RUN = re.compile(r"\b" + T + r"(?:\s+" + T + r")+\b")
KW = ["amministratore delegato", "amministratrice delegata", "direttore commerciale", "direttore generale",
      "direttore marketing", "direttore tecnico", "sales manager", "marketing manager", "hr manager",
      "export manager", "general manager", "managing director", "ufficio stampa", "co-founder", "cofounder",
      "founder", "fondatore", "contitolare", "titolare", "direttrice", "direttore", "director",
      "responsabile marketing", "responsabile comunicazione", "responsabile", "amministratrice",
      "amministratore", "ufficio marketing", "presidente", "socio", "socia", "ceo", "cto", "coo", "cfo", "cmo", "hr"]
ROLES = [re.compile(r"\b" + re.escape(k) + r"\b", re.IGNORECASE) for k in KW]
windows = json.load(open(sys.argv[1], encoding="utf-8"))
def one_pass():
    for w in windows:
        list(RUN.finditer(w))
        for p in ROLES:
            p.search(w)
n = 0; start = time.perf_counter()
while True:
    one_pass(); n += 1
    el = time.perf_counter() - start
    if el >= 1.5: break
print("windows_per_s", n * len(windows) / el)
)PY";

const std::map<std::string, double>& python_side() {
  static const std::map<std::string, double> figures = [] {
    std::map<std::string, double> out;
    const std::string python = vokmar::testing::python3();
    const auto dir =
        std::filesystem::temp_directory_path() / ("scout_recognition_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "side.py") << kPythonSide;
    boost::json::array texts;
    for (const Window& w : windows()) texts.emplace_back(w.text);
    std::ofstream(dir / "windows.json", std::ios::binary) << boost::json::serialize(texts);
    const std::string cmd =
        "'" + python + "' '" + (dir / "side.py").string() + "' '" + (dir / "windows.json").string() + "'";
    out = bench_support::command_figures(cmd);
    std::filesystem::remove_all(dir);
    return out;
  }();
  return figures;
}

void BM_RecognitionDirectory(benchmark::State& state) {
  std::size_t named = 0, personal = 0, with_role = 0;
  for (auto _ : state) {
    named = personal = with_role = 0;
    for (const Window& w : windows()) {
      const Recognised r = recognise(w);
      named += !r.name.empty();
      personal += r.kind == "personal";
      with_role += !r.role.empty();
      benchmark::DoNotOptimize(r.name.data());
    }
  }
  const double n = static_cast<double>(windows().size());
  state.counters["windows"] = n;
  state.counters["named"] = static_cast<double>(named);
  state.counters["personal"] = static_cast<double>(personal);
  state.counters["with_role"] = static_cast<double>(with_role);
  state.counters["windows_per_s"] =
      benchmark::Counter(n * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["python_patterns_windows_per_s"] = python_side().count("windows_per_s")
                                                        ? python_side().at("windows_per_s")
                                                        : 0;
}

// The pattern pass alone on our side, to compare like with like.
void BM_PatternPassDirectory(benchmark::State& state) {
  for (auto _ : state)
    for (const Window& w : windows()) {
      benchmark::DoNotOptimize(name_run_pattern().find_all(w.text).size());
      for (const auto& p : role_patterns()) benchmark::DoNotOptimize(p.search(w.text).has_value());
    }
  state.counters["windows_per_s"] = benchmark::Counter(
      static_cast<double>(windows().size()) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_RecognitionDirectory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PatternPassDirectory)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
