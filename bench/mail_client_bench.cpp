// The mail client's reading of messages.
//
// parse_message over the committed corpus of tests/data/mail_client (built by python3's email
// package and hand-written odd ones) repeated to 100 MB (VOKMAR_BENCH_MAIL_MB to change), beside
// python3's email doing message_from_bytes (default policy), get_body and iter_attachments on
// the same bytes in the same run: goal at most 0.2x python3's time (`ratio_to_python`).
//
// make_snippet on 2 MB of newsletter HTML and on 2 MB of unclosed "<style", each also at 200 KB:
// linear (`ns_per_byte` of 2 MB within 1.5x of 200 KB's).
//
// A Gmail page of 50 rows through the Gmail driver against the local fake that adds 30 ms to every
// answer: 52 requests (list, label count, 50 rows), goal within 1.15x of 52 x 30 ms
// (`ratio_to_floor`), over one connection (`connections`). The Python side runs /usr/bin/python3
// or VOKMAR_TEST_PYTHON.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tests/support/child_process.h"
#include "tests/support/fake_gmail.h"
#include "tests/support/temp_dir.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/mail_client/parse.h"
#include "vokmar/core/mail_client/snippet.h"
#include "vokmar/mail_client/gmail_driver.h"

namespace {

namespace fs = std::filesystem;
using namespace vokmar;

std::vector<std::string> corpus() {
  std::vector<std::string> out;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(fs::path(VOKMAR_TEST_DATA_DIR) / "mail_client" / "corpus"))
    files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& p : files) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    out.push_back(ss.str());
  }
  return out;
}

std::size_t target_bytes() {
  const char* mb = std::getenv("VOKMAR_BENCH_MAIL_MB");
  return static_cast<std::size_t>(mb ? std::atof(mb) : 100.0) * 1000 * 1000;
}

double python_seconds = -1;

void BM_PythonEmailCorpus(benchmark::State& state) {
  testing::TempDir dir("mail-client-bench");
  const fs::path script = dir.path() / "peer.py";
  std::ofstream(script) << R"(import os, sys, time
from email import message_from_bytes, policy
d, target = sys.argv[1], int(sys.argv[2])
msgs = [open(os.path.join(d, f), 'rb').read() for f in sorted(os.listdir(d))]
done = 0
t0 = time.perf_counter()
while done < target:
    for raw in msgs:
        m = message_from_bytes(raw, policy=policy.default)
        b = m.get_body()
        if b is not None:
            b.get_payload(decode=True)
        for a in m.iter_attachments():
            a.get_payload(decode=True)
        done += len(raw)
print(time.perf_counter() - t0, done)
)";
  for (auto _ : state) {
    double secs = 0;
    unsigned long long done = 0;
    const std::string out = testing::run_command(testing::python3() + " " + script.string() + " " +
                                                 (fs::path(VOKMAR_TEST_DATA_DIR) / "mail_client" / "corpus").string() +
                                                 " " + std::to_string(target_bytes()))
                                .output;
    if (std::sscanf(out.c_str(), "%lf %llu", &secs, &done) != 2) {
      state.SkipWithError("python3 email run failed");
      continue;
    }
    python_seconds = secs;
    state.SetIterationTime(secs);
    state.counters["MB_per_s"] = done / secs / 1e6;
  }
}
BENCHMARK(BM_PythonEmailCorpus)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_ParseMessageCorpus(benchmark::State& state) {
  const std::vector<std::string> messages = corpus();
  for (auto _ : state) {
    std::size_t done = 0;
    const auto t0 = std::chrono::steady_clock::now();
    while (done < target_bytes())
      for (const std::string& raw : messages) {
        benchmark::DoNotOptimize(core::mail_client::parse_message(raw, "1", "INBOX"));
        done += raw.size();
      }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(secs);
    state.counters["MB_per_s"] = done / secs / 1e6;
    if (python_seconds > 0) state.counters["ratio_to_python"] = secs / python_seconds;
  }
}
BENCHMARK(BM_ParseMessageCorpus)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

std::string newsletter(std::size_t size) {
  std::string html = "<html><head><style>.a{color:red}</style><script>var x=1;</script></head><body>";
  int i = 0;
  while (html.size() < size)
    html += "<table><tr><td class=\"c\"><a href=\"https://example.it/p/" + std::to_string(i++) +
            "\">Offerta&nbsp;speciale &amp; novit&agrave;</a></td></tr></table>\n";
  return html;
}

std::string unclosed_style(std::size_t size) {
  std::string html;
  while (html.size() < size) html += "<style";
  return html;
}

template <std::string (*Make)(std::size_t)>
void BM_Snippet(benchmark::State& state) {
  const std::string html = Make(static_cast<std::size_t>(state.range(0)));
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(core::mail_client::make_snippet("", html));
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
  state.counters["ns_per_byte"] = ns / (static_cast<double>(state.iterations()) * static_cast<double>(html.size()));
}
BENCHMARK_TEMPLATE(BM_Snippet, newsletter)->Arg(200 * 1000)->Arg(2 * 1000 * 1000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Snippet, unclosed_style)->Arg(200 * 1000)->Arg(2 * 1000 * 1000)->Unit(benchmark::kMillisecond);

void BM_GmailPageOf50(benchmark::State& state) {
  struct Quiet : core::log::Sink {
    void write(std::string_view, core::log::Event) override {}
  };
  core::log::set_sink(std::make_shared<Quiet>());
  testing::FakeGmail gmail;
  gmail.accept_token("good");
  for (int i = 0; i < 50; ++i)
    gmail.add_message("INBOX", "m" + std::to_string(i),
                      R"({"id":"m)" + std::to_string(i) + R"(","internalDate":"1700000000000","payload":{"headers":[{"name":"From","value":"A <a@x.it>"}]}})");
  gmail.set_label("INBOX", R"({"messagesTotal":50})");
  gmail.set_api_delay(std::chrono::milliseconds(30));
  const std::size_t connections_before = gmail.server().connections();
  for (auto _ : state) {
    mail::GmailPorts ports;
    ports.build_credentials = [] {
      mail::OAuthCredentials c;
      c.token = "good";
      return c;
    };
    ports.persist_refreshed_token = [](const mail::OAuthCredentials&) {};
    mail_client::GmailDriver driver("bench", std::move(ports), gmail.http(std::chrono::seconds(30)));
    const auto t0 = std::chrono::steady_clock::now();
    const auto page = driver.list_messages("INBOX", 50, 0, "");
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (page.messages.size() != 50) state.SkipWithError("the page did not hold 50 rows");
    state.SetIterationTime(secs);
    state.counters["ratio_to_floor"] = secs / (52 * 0.030);
  }
  // All iterations together: 3 x 52 requests.
  state.counters["connections"] = static_cast<double>(gmail.server().connections() - connections_before);
  state.counters["requests"] = static_cast<double>(gmail.server().requests().size());
}
BENCHMARK(BM_GmailPageOf50)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
