// Throughput of the e-mail redaction over realistic log text and adversarial text, at 1 MiB and
// 16 MiB: the time per byte must stay flat (linear time) and realistic text must pass at
// 200 MB/s or more. Also the cost of one event through the whole chain.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "vokmar/core/log/log.h"
#include "vokmar/core/log/redaction.h"
#include "vokmar/logging/logging_config.h"

namespace {

constexpr std::size_t MIB = 1024 * 1024;

// Small deterministic generator, so every run measures the same text.
struct Rng {
  std::uint64_t s = 0x9E3779B97F4A7C15ull;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

// Log lines as the console renderer writes them: events with ids and counts, one line in ten with
// an address in an error text, now and then a traceback.
std::string realistic(std::size_t size) {
  static const char* events[] = {"send_service.sent",         "scout.fetch.robots_disallowed",
                                 "db.init_db.complete",       "api.request.done",
                                 "pipeline.research.started", "smtp.send.unknown_error"};
  static const char* levels[] = {"info     ", "warning  ", "error    ", "debug    "};
  Rng rng;
  std::string out;
  out.reserve(size + 512);
  while (out.size() < size) {
    out += "\x1b[2m2026-03-14 10:22:";
    out += std::to_string(10 + rng.below(50));
    out += "\x1b[0m [\x1b[32m\x1b[1m";
    out += levels[rng.below(4)];
    out += "\x1b[0m] \x1b[1m";
    out += events[rng.below(6)];
    out += "          \x1b[0m \x1b[36mprospect_id\x1b[0m=\x1b[35m6f1c2a9e-4b7d-4c1e-9a3f-";
    out += std::to_string(100000000000 + rng.below(899999999999));
    out += "\x1b[0m \x1b[36mcount\x1b[0m=\x1b[35m";
    out += std::to_string(rng.below(1000));
    out += "\x1b[0m";
    std::size_t kind = rng.below(20);
    if (kind < 2) {
      out += " \x1b[36merror\x1b[0m=\x1b[35m\"refused: mario.rossi";
      out += std::to_string(rng.below(100));
      out += "@example.it (550, 'no such mailbox'), anna@ditta.com\"\x1b[0m";
    } else if (kind == 2) {
      out += " \x1b[36mmailbox\x1b[0m=\x1b[35mops@firm.it\x1b[0m";
    } else if (kind == 3) {
      out +=
          "\nTraceback (most recent call last):\n  File \"send.py\", line 212, in deliver\n    "
          "client.sendmail(sender, [to], msg)\nSMTPRecipientsRefused: {'luca.bianchi@azienda.it': (550, "
          "b'5.1.1 user unknown')}";
    }
    out += '\n';
  }
  out.resize(size);
  return out;
}

std::string repeat_to(const std::string& unit, std::size_t size) {
  std::string out;
  out.reserve(size + unit.size());
  while (out.size() < size) out += unit;
  out.resize(size);
  return out;
}

std::string many_at_signs(std::size_t size) { return repeat_to("@ @@ a@ @b x@y ", size); }
std::string one_token_of_at_signs(std::size_t size) { return std::string(size, '@'); }
std::string huge_token(std::size_t size) {
  // Tokens of 1 MiB each, an at-sign in the middle.
  std::string token(MIB, 'a');
  token[MIB / 2] = '@';
  token.back() = ' ';
  return repeat_to(token, size);
}
std::string bracket_runs(std::size_t size) {
  std::string unit = std::string(4096, '(') + "'u@d'" + std::string(4096, ')') + " " +
                     std::string(4096, '[') + "@handle" + std::string(4096, ']') + " ";
  return repeat_to(unit, size);
}
std::string closers_without_openers(std::size_t size) {
  // One long token whose tail is a long run of closers whose openers sit in the core.
  std::string unit = "x([{<\"'u@d" + std::string(64 * 1024, ')') + "]}>\"' ";
  return repeat_to(unit, size);
}

template <std::string (*Make)(std::size_t)>
void BM_Redact(benchmark::State& state) {
  const std::string text = Make(static_cast<std::size_t>(state.range(0)));
  // The output buffer is reused, so the figures measure the scan rather than the allocator's
  // handling of fresh multi-megabyte blocks.
  std::string out;
  for (auto _ : state) {
    out.clear();
    bool changed = vokmar::core::log::redaction::redact_emails_into(text, out);
    benchmark::DoNotOptimize(changed);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

// The same over a 64 MiB text read slice after slice, so that both sizes come from main memory
// instead of the 1 MiB case running inside the processor's caches.
template <std::string (*Make)(std::size_t)>
void BM_RedactCold(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const std::string text = Make(64 * MIB);
  std::string out;
  std::size_t offset = 0;
  for (auto _ : state) {
    out.clear();
    bool changed =
        vokmar::core::log::redaction::redact_emails_into(std::string_view(text).substr(offset, size), out);
    benchmark::DoNotOptimize(changed);
    benchmark::DoNotOptimize(out.data());
    offset = (offset + size) % text.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

#define SIZES                                    \
  ->Arg(static_cast<std::int64_t>(MIB))          \
      ->Arg(static_cast<std::int64_t>(16 * MIB)) \
      ->Unit(benchmark::kMillisecond)
BENCHMARK_TEMPLATE(BM_Redact, realistic) SIZES;
BENCHMARK_TEMPLATE(BM_Redact, many_at_signs) SIZES;
BENCHMARK_TEMPLATE(BM_Redact, one_token_of_at_signs) SIZES;
BENCHMARK_TEMPLATE(BM_Redact, huge_token) SIZES;
BENCHMARK_TEMPLATE(BM_Redact, bracket_runs) SIZES;
BENCHMARK_TEMPLATE(BM_Redact, closers_without_openers) SIZES;
BENCHMARK_TEMPLATE(BM_RedactCold, realistic) SIZES;
BENCHMARK_TEMPLATE(BM_RedactCold, many_at_signs) SIZES;
BENCHMARK_TEMPLATE(BM_RedactCold, huge_token) SIZES;
BENCHMARK_TEMPLATE(BM_RedactCold, bracket_runs) SIZES;

namespace log = vokmar::core::log;

class NullOutput : public log::Output {
 public:
  void write_line(std::string_view text) override { benchmark::DoNotOptimize(text.data()); }
};

// One typical event through the whole chain, output discarded.
void BM_EventThroughChain(benchmark::State& state) {
  auto saved = log::get_output();
  log::set_output(std::make_shared<NullOutput>());
  vokmar::logging::configure_logging();
  for (auto _ : state) {
    log::info("send_service.sent", {{"prospect_id", "6f1c2a9e-4b7d-4c1e-9a3f-123456789012"},
                                    {"campaign_id", "c-42"},
                                    {"attempt", 2},
                                    {"error", "refused: mario.rossi@example.it (550)"},
                                    {"mailbox", "ops@firm.it"}});
  }
  log::set_output(saved);
}
BENCHMARK(BM_EventThroughChain);

}  // namespace

BENCHMARK_MAIN();
