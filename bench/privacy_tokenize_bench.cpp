// Tokenizing an 8 KB draft prompt with 200 and 2,000 private terms (and the prospect's and
// campaign's own values): the cost must stay well under 1 ms for 200 terms and grow no worse
// than linearly with the number of terms.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vokmar/core/privacy/tokenizer.h"

namespace {

using vokmar::core::privacy::CampaignView;
using vokmar::core::privacy::ProspectView;
using vokmar::core::privacy::Tokenizer;

struct Rng {
  std::uint64_t s = 0x9E3779B97F4A7C15ull;
  std::size_t below(std::size_t n) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<std::size_t>(s % n);
  }
};

std::string word(Rng& rng, std::size_t min_len) {
  static const char* syllables[] = {"ma", "ri", "ro", "ssi", "ta", "le", "ne", "ca", "po", "lu", "gi", "à", "è"};
  std::string w;
  while (w.size() < min_len + rng.below(6)) w += syllables[rng.below(13)];
  w[0] = static_cast<char>(w[0] - 'a' + 'A');
  return w;
}

std::vector<std::string> terms(std::size_t count) {
  Rng rng;
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    std::string t = word(rng, 4);
    if (rng.below(3) == 0) t += " " + word(rng, 3);
    if (rng.below(10) == 0) t += " S.r.l.";
    out.push_back(t + " " + std::to_string(i));  // distinct
  }
  return out;
}

// A prompt of about 8 KB: Italian-looking prose with the prospect's data and, now and then,
// one of the terms.
std::string prompt(const std::vector<std::string>& t) {
  Rng rng;
  std::string out;
  while (out.size() < 8 * 1024) {
    switch (rng.below(12)) {
      case 0:
        out += "Mario Rossi";
        break;
      case 1:
        out += "Acme S.r.l.";
        break;
      case 2:
        out += t[rng.below(t.size())];
        break;
      default:
        out += word(rng, 2);
    }
    out += rng.below(8) == 0 ? ".\n" : " ";
  }
  return out;
}

void BM_Tokenize(benchmark::State& state) {
  std::vector<std::string> t = terms(static_cast<std::size_t>(state.range(0)));
  std::string text = prompt(t);
  ProspectView prospect{"Mario Rossi", "Acme S.r.l.", std::string("Direttore acquisti"), "mario.rossi@acme.it",
                        "Meccanica"};
  CampaignView campaign{"Fiera di primavera", "Stand 12"};
  Tokenizer tokenizer;
  for (auto _ : state) {
    auto context = tokenizer.tokenize(text, prospect, campaign, t, "Omega Spa", "omega.it", "Qualità prima");
    benchmark::DoNotOptimize(context);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["terms"] = static_cast<double>(t.size());
}
BENCHMARK(BM_Tokenize)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
