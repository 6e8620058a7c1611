// The `raw` value of a Gmail send for a message carrying 10 MB of attachments, beside python3's
// base64.urlsafe_b64encode (padding stripped) of the same bytes measured in the same run; and the
// peak memory a whole send adds, as a multiple of the message's size.
//
// Goals: at least python's throughput; a send's peak extra memory at most three times the message.
//
//   build/dev/bench_gmail_raw_bench

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "tests/support/child_process.h"
#include "tests/support/run_coroutine.h"
#include "vokmar/core/mail/message.h"
#include "vokmar/mail/gmail_transport.h"

// --- every allocation of operator new counted, for the peak of one send ---

namespace {
// Bytes requested through operator new and not yet freed, headers excluded. Both counters are
// shared by all threads and are constant-initialized, so allocations made before main already
// count correctly.
std::atomic<std::int64_t> g_live{0};
// Highest value of g_live since the last reset; the send benchmark sets it back to the current
// level before each send.
std::atomic<std::int64_t> g_peak{0};
// Room in front of each block for its size. Using the maximum fundamental alignment, 16 on x86-64,
// keeps the pointer handed out as well aligned as malloc's own.
constexpr std::size_t HEADER = alignof(std::max_align_t);

void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n + HEADER);
  // Operator new has to throw rather than return null; the counters are still untouched at this
  // point.
  if (!p) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  // fetch_add returns the old value, so n is added again to include this block: 100 live and n =
  // 50 give 150.
  const std::int64_t live = g_live.fetch_add(static_cast<std::int64_t>(n)) + static_cast<std::int64_t>(n);
  std::int64_t peak = g_peak.load();
  // A failed exchange reloads peak, and the loop ends once another thread has stored a higher one.
  // With live at 150 and peak at 120 it stores 150; if another thread has meanwhile stored 170, it
  // stops and leaves that.
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(p) + HEADER;
}

void counted_free(void* p) noexcept {
  if (!p) return;
  // Steps back to the start of the malloc block, where the size is stored. This works only for
  // pointers from counted_alloc, so the matching new and delete forms below are replaced together.
  char* base = static_cast<char*>(p) - HEADER;
  g_live.fetch_sub(static_cast<std::int64_t>(*reinterpret_cast<std::size_t*>(base)));
  std::free(base);
}
}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
// The sized forms ignore the size passed in, as the header already holds it.
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

using namespace vokmar;

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  // Fills whole 8-byte words only, so up to seven trailing bytes stay zero: n = 10 leaves two. The
  // attachment sizes used here are multiples of 8. A fixed seed gives the same bytes on each run.
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(s.data() + i, &v, 8);
  }
  return s;
}

core::mail::SendRequest ten_megabyte_request() {
  core::mail::SendRequest r;
  r.mailbox = "mario@firm.it";
  r.to_email = "anna@cliente.it";
  r.subject = "Listino e cataloghi";
  r.body_html = "<p>Buongiorno Anna, in allegato i cataloghi.</p>";
  r.body_plain = "Buongiorno Anna, in allegato i cataloghi.";
  r.message_id_header = "<bench.1@firm.it>";
  // 6 MiB here and 4 MiB below make 10,485,760 bytes before any encoding.
  r.attachments.push_back({"catalogo.pdf", random_bytes(6 << 20, 1), "application/pdf"});
  r.attachments.push_back({"listino.xlsx", random_bytes(4 << 20, 2), "application/octet-stream"});
  return r;
}

// The message is built once, on first use, and kept until exit, so both throughput benchmarks
// encode identical bytes.
const std::string& message_bytes() {
  static const std::string bytes = [] {
    core::mail::SendRequest r = ten_megabyte_request();
    return core::mail::build_mime_message({.mailbox = r.mailbox,
                                           .display_name = "Mario Rossi",
                                           .to_email = r.to_email,
                                           .subject = r.subject,
                                           .body_html = r.body_html,
                                           .body_plain = r.body_plain,
                                           .message_id = r.message_id_header,
                                           .attachments = r.attachments})
        .serialize();
  }();
  return bytes;
}

void BM_GmailRaw(benchmark::State& state) {
  const std::string& bytes = message_bytes();
  for (auto _ : state) {
    std::string body = mail::send_body_for(bytes);
    benchmark::DoNotOptimize(body.data());
  }
  // Throughput counts the message's bytes, not the longer encoded output, on the same basis as the
  // python benchmark.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_GmailRaw)->UseRealTime()->Unit(benchmark::kMillisecond);  // wall clock, as python is timed

constexpr const char* kPython = R"PY(
import base64, sys, time
data = open(sys.argv[1], 'rb').read()
best = None
for _ in range(int(sys.argv[2])):
    t = time.perf_counter()
    raw = base64.urlsafe_b64encode(data).rstrip(b'=')
    d = time.perf_counter() - t
    best = d if best is None or d < best else best
print(best)
)PY";

// python3's urlsafe_b64encode with the padding stripped, best of 10 runs inside one interpreter.
void BM_PythonUrlsafeB64(benchmark::State& state) {
  const std::string& bytes = message_bytes();
  // The process id in the name keeps runs at the same time apart.
  const auto dir = std::filesystem::temp_directory_path() / ("gmail_raw_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Both streams are temporaries, closed at the end of their statements, so python finds complete
  // files.
  std::ofstream(dir / "enc.py") << kPython;
  std::ofstream(dir / "message.eml", std::ios::binary) << bytes;
  const std::string cmd = "/usr/bin/python3 " + (dir / "enc.py").string() + " " + (dir / "message.eml").string() + " 10";
  double seconds = 0;
  // Output that does not start with a number leaves seconds at 0, which is reported below as an
  // error.
  if (std::sscanf(testing::run_command(cmd).output.c_str(), "%lf", &seconds) != 1) seconds = 0;
  // Removed before the check, so the early return leaves no files behind.
  std::filesystem::remove_all(dir);
  if (seconds <= 0) {
    state.SkipWithError("python3 did not run");
    return;
  }
  // The loop does no work; it only reports the time python measured, which is why manual time and
  // a single iteration are set.
  for (auto _ : state) state.SetIterationTime(seconds);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_PythonUrlsafeB64)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Takes the request and answers like Gmail, keeping nothing.
class DiscardingTransport final : public net::HttpTransport {
 public:
  net::HttpResponse send(const net::HttpRequest& request) override {
    // Only the pointer is touched: a copy of the body made here would be counted in the send's
    // peak.
    benchmark::DoNotOptimize(request.body->data());
    return net::HttpResponse{.status = 200, .headers = {}, .body = R"({"id":"gm-1","threadId":"th-1"})"};
  }
};

// The peak of memory a whole send holds beyond what the caller holds already, as a multiple of
// the message's size (counter `peak_x_message`).
void BM_GmailSendPeakMemory(benchmark::State& state) {
  // Building the cached message here puts it in the baseline rather than in the first send's peak.
  const double message_size = static_cast<double>(message_bytes().size());
  mail::GmailPorts ports;
  ports.build_credentials = [] {
    mail::OAuthCredentials c;
    c.token = "access";
    return c;
  };
  ports.persist_refreshed_token = [](const mail::OAuthCredentials&) {};
  ports.classify_error = [](const std::exception_ptr&) { return core::mail::TestConnectionResult{}; };
  ports.oauth_config = [] { return std::pair<std::string, std::string>("id", "secret"); };
  ports.keep_renewed_token = [](const mail::OAuthCredentials&) {};
  mail::GmailHttp http;
  http.api_base_url = "http://127.0.0.1:9";
  // Token traffic and sends share the discarding transport, so no network time enters the figures.
  http.transport = http.send_transport = std::make_shared<DiscardingTransport>();
  core::mail::AccountView account;
  account.mailbox_email = "mario@firm.it";
  account.display_name = "Mario Rossi";
  account.gmail_refresh_token_encrypted = "stored";
  mail::GmailSender sender(account, false, ports, http);
  double worst = 0;
  for (auto _ : state) {
    state.PauseTiming();
    core::mail::SendRequest request = ten_megabyte_request();
    // The order matters: the request exists before the baseline is read, so its attachments count
    // as the caller's, and the peak then restarts from that baseline.
    const std::int64_t base = g_live.load();
    g_peak.store(base);
    state.ResumeTiming();
    core::mail::SendResult r = vokmar::testing::run_coroutine(sender.send(std::move(request)));
    state.PauseTiming();
    if (!r.success) state.SkipWithError("send failed");
    // The worst send is kept. For example, a baseline of 30 MB, a peak of 58 MB and a 14 MB
    // message give 2.0.
    worst = std::max(worst, static_cast<double>(g_peak.load() - base) / message_size);
    state.ResumeTiming();
  }
  state.counters["peak_x_message"] = worst;
  state.counters["message_MB"] = message_size / 1e6;
}
BENCHMARK(BM_GmailSendPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
