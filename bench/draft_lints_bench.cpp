// Cost of all the draft rules and lints that run on every drafting attempt: the hard rules, the
// capital repair, the closing, shouting and register lints. One realistic Italian body of about
// 2 KB (goal: under 50 µs in all), then adversarial bodies of 5,000 to 40,000 characters ("grazie"
// repeated, long runs of capitals, register markers, one address-like token): the time per
// character must stay flat (linear growth).
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vokmar/core/drafts/lints.h"
#include "vokmar/core/drafts/register_lint.h"
#include "vokmar/core/drafts/validation.h"

namespace {

using namespace vokmar::core::drafts::validation;

const std::vector<std::string> kKnownNames = {"Elio Zambrin", "Ferramenta Zambrin srl", "Ardenti Servizi",
                                              "ardenti.it", "Efficienza energetica 2026"};

std::string italian_body() {
  std::ifstream in(std::string(VOKMAR_SOURCE_ROOT) + "/tests/data/draft_lints/italian_body.txt", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::size_t run_all(const std::string& subject, const std::string& body) {
  std::size_t findings = validate_draft(subject, body).size();
  std::string repaired = normalize_capitalization(body);
  findings += lint_closing_redundancy(repaired, "it").size();
  findings += lint_shouting(repaired).size();
  findings += lint_register_consistency(repaired, "it", kKnownNames).size();
  return findings;
}

void BM_AllLints_ItalianBody(benchmark::State& state) {
  const std::string body = italian_body();
  const std::string subject = "Efficienza energetica per il reparto di Ferrara";
  for (auto _ : state) benchmark::DoNotOptimize(run_all(subject, body));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_AllLints_ItalianBody)->Unit(benchmark::kMicrosecond);

std::string repeat_to(std::string_view piece, std::size_t chars) {
  std::string out;
  while (out.size() + piece.size() <= chars) out.append(piece);
  out.append(chars - out.size(), 'x');
  return out;
}

// The adversarial bodies are ASCII, so bytes and characters agree.
std::string adversarial(int kind, std::size_t chars) {
  switch (kind) {
    case 0: return repeat_to("grazie ", chars);
    case 1: return repeat_to("OFFERTA VALIDA SOLO OGGI ", chars);
    case 2: return repeat_to("ti La ", chars);
    case 3: return std::string(chars - 1, 'a') + "@";
    default: return repeat_to("Grazie mille a ", chars);
  }
}

void BM_AllLints_Adversarial(benchmark::State& state) {
  const std::string body = adversarial(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(run_all("Una domanda sul vostro impianto", body));
  state.SetComplexityN(state.range(1));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
// kind: 0 "grazie " repeated, 1 capital runs, 2 register markers, 3 one address-like token,
// 4 causal "grazie ... a" repeated.
BENCHMARK(BM_AllLints_Adversarial)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {5000, 10000, 20000, 40000}})
    ->ArgNames({"kind", "chars"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
