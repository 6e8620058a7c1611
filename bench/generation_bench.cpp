// One whole draft generation against a model that answers at once: three drafting attempts (two
// with findings fed back, the third clean) and the offer-relevance judge, including prompt
// building, tokenization, reply parsing, restoration and every rule and lint. Goal: under 2 ms of
// CPU per draft.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/serialize.hpp>

#include <memory>
#include <string>

#include "vokmar/core/drafts/generation_loop.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/llm/prompts.h"
#include "vokmar/core/runtime_env.h"

namespace {

using namespace vokmar::core;
using namespace vokmar::core::llm;
using namespace vokmar::core::drafts::generation;

std::string reply(std::string_view subject, std::string_view body) {
  return boost::json::serialize(boost::json::object{{"subject", subject}, {"body", body}});
}

std::string body_text() {
  std::string body = "Buongiorno {{P_FIRST}},\n\nho visto che {{P_COMPANY}} ha aperto un nuovo reparto di tessuti "
                     "tecnici e mi sono chiesto come gestite oggi i consumi energetici dei telai. ";
  for (int i = 0; i < 6; ++i)
    body += "Lavoriamo con aziende del settore che hanno ridotto i costi di produzione con un audit mirato. ";
  body += "\n\nLe andrebbe una breve telefonata la prossima settimana?\n\nCordiali saluti";
  return body;
}

// Attempt 1: a short subject; attempt 2: a short body; attempt 3: clean; then the judge.
class InstantModel final : public LLMClient {
 public:
  boost::asio::awaitable<llm::ChatMessage> complete(llm::ChatRequest request) override {
    if (request.purpose == "research") co_return llm::ChatMessage{R"({"score": 72, "verdict": "pertinente"})", {}};
    const int n = calls_++ % 3;
    if (n == 0) co_return llm::ChatMessage{reply("Ciao", body_), {}};
    if (n == 1) co_return llm::ChatMessage{reply("Una domanda sui vostri telai", "Breve."), {}};
    co_return llm::ChatMessage{reply("Una domanda sui vostri telai", body_), {}};
  }

 private:
  int calls_ = 0;
  std::string body_ = body_text();
};

class NullSink final : public log::Sink {
 public:
  void write(std::string_view, log::Event) override {}
};

void BM_GenerateDraft(benchmark::State& state) {
  // Named here so the linker takes the build information before the prompt loader needs it.
  benchmark::DoNotOptimize(is_frozen());
  log::set_sink(std::make_shared<NullSink>());
  const std::string system_text = llm::read_prompt(GENERATION_PROMPT);
  const std::string judge_text = llm::read_prompt("offer_relevance.txt");

  ProspectView p;
  p.id = "p-1";
  p.full_name = "Elio Zambrin";
  p.company_name = "Zambrin Tessuti";
  p.email = "elio@zambrin.example";
  p.category = "Tessile";
  CampaignView c;
  c.id = "c-1";
  c.name = "Autunno";
  c.description = "Audit energetico per aziende manifatturiere";
  ResearchRecord r;
  r.summary = "Produttore di tessuti tecnici per l'automotive, 120 dipendenti.";
  r.role = "Responsabile produzione";
  r.reliability = 80;
  r.signals = {"nuovo reparto", "certificazione ISO 50001"};
  r.sources = {"https://zambrin.example/news"};

  GenerationOptions o;
  o.default_rules = {"Niente emoji", "Massimo 150 parole"};
  o.operator_rules = {"Dai del lei"};
  o.custom_privacy_terms = {"Progetto Aurora", "Cliente Alfa"};
  o.privacy_on = true;
  o.llm_model_generation = "m-gen";
  o.company_name = "Ardesia Consulenze";
  o.brief_context = "Audit in tre settimane, report con piano di interventi.";
  o.now = Instant{};
  o.read_prompt = [&](std::string_view name) { return name == GENERATION_PROMPT ? system_text : judge_text; };

  InstantModel llm;
  for (auto _ : state) {
    boost::asio::io_context ctx;
    auto fut = boost::asio::co_spawn(ctx, generate_draft_core(p, r, c, llm, o), boost::asio::use_future);
    ctx.run();
    benchmark::DoNotOptimize(fut.get());
  }
  log::set_sink(log::default_sink());
}
BENCHMARK(BM_GenerateDraft)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
