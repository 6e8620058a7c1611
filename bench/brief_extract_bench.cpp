// Text extraction of brief documents: a 50-page PDF (40 lines a page) and a 200-paragraph DOCX,
// both made by tests/data/briefs/make_documents.py. Time per extraction and characters read.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "vokmar/briefs/docx_text.h"
#include "vokmar/briefs/parser.h"
#include "vokmar/briefs/pdf_text.h"
#include "vokmar/core/text/text.h"

namespace {

std::string read_document(const char* name) {
  std::ifstream in(std::string(VOKMAR_SOURCE_ROOT) + "/tests/data/briefs/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `whole` true: extract_text (stripped and cut to 20,000 characters); false: the whole text.
template <std::string (*Extract)(std::string_view)>
void run(benchmark::State& state, const char* file, const char* type, bool whole) {
  const std::string data = read_document(file);
  if (data.empty()) {
    state.SkipWithError("document missing");
    return;
  }
  std::size_t chars = 0;
  for (auto _ : state) {
    std::string text = whole ? Extract(data) : vokmar::briefs::extract_text(data, type);
    chars = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes_in"] = static_cast<double>(data.size());
  state.counters["text_bytes"] = static_cast<double>(chars);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_Pdf50Pages(benchmark::State& state) {
  run<vokmar::briefs::extract_pdf>(state, "bench-50-pages.pdf", "pdf", state.range(0) == 0);
}
void BM_Docx200Paragraphs(benchmark::State& state) {
  run<vokmar::briefs::extract_docx>(state, "bench-200-paragraphs.docx", "docx", state.range(0) == 0);
}

// Argument 0: every page or paragraph; 1: through extract_text, cut at 20,000 characters.
BENCHMARK(BM_Pdf50Pages)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Docx200Paragraphs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
