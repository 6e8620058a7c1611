// Sixteen 10 MiB draft attachment uploads at once to the real executable (one per draft, each
// on its own connection), while one more connection asks GET /api/health over and over.
// Reported per run: wall time per upload, the health answers' p99 latency (goal under 5 ms) and
// the server's peak resident memory against the bytes in flight (goal under twice as much).
// The server's peak is reset before each run through /proc/<pid>/clear_refs.
// Needs `vokmar-packaged-consumer` beside this program (a Release build for meaningful figures).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace {
// The executables lie beside this program in the build directory.
std::string program_dir() { return std::filesystem::canonical("/proc/self/exe").parent_path().string(); }
}  // namespace
#define VOKMAR_BIN_DIR program_dir()

#include "bench/support/peak_memory.h"
#include "tests/integration/installation.h"
#include "vokmar/campaigns/seed_for_tests.h"

namespace {

namespace beast = boost::beast;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace vokmar;

constexpr int UPLOADS = 16;
constexpr std::size_t FILE_BYTES = 10485760;

using bench_support::reset_peak;
using bench_support::status_bytes;

testing::Installation& installation() {
  static testing::Installation inst;
  return inst;
}

void BM_SixteenUploadsAtOnce(benchmark::State& state) {
  auto& inst = installation();
  if (!inst.ready()) {
    state.SkipWithError("the server did not start");
    return;
  }
  inst.sign_in("acct-bench", "owner");
  const std::string body = testing::multipart_body({{"file", "offerta.pdf", "application/pdf", std::string(FILE_BYTES, 'x')}});
  const pid_t pid = inst.app().pid();
  std::vector<double> per_upload_ms, health_ms;
  double peak = 0, baseline = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::string> drafts;
    for (int i = 0; i < UPLOADS; ++i) {
      const auto c = campaigns::testing::add_campaign();
      drafts.push_back(campaigns::testing::add_draft(c, campaigns::testing::add_prospect(c)));
    }
    baseline = static_cast<double>(status_bytes("VmRSS", pid));
    reset_peak(pid);
    state.ResumeTiming();

    std::atomic<bool> done = false;
    std::thread prober([&] {
      boost::asio::io_context io;
      tcp::socket socket(io);
      socket.connect({boost::asio::ip::make_address("127.0.0.1"), inst.port()});
      socket.set_option(tcp::no_delay(true));
      beast::http::request<beast::http::empty_body> req{beast::http::verb::get, "/api/health", 11};
      req.set(beast::http::field::host, "127.0.0.1:" + std::to_string(inst.port()));
      req.keep_alive(true);
      beast::flat_buffer buffer;
      while (!done) {
        const auto start = Clock::now();
        beast::http::write(socket, req);
        beast::http::response<beast::http::string_body> res;
        beast::http::read(socket, buffer, res);
        health_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
    });
    std::vector<std::thread> uploaders;
    std::vector<double> times(UPLOADS);
    std::atomic<int> failed = 0;
    for (int i = 0; i < UPLOADS; ++i)
      uploaders.emplace_back([&, i] {
        const auto start = Clock::now();
        const auto r = testing::http_upload(inst.port(), "POST", "/api/drafts/" + drafts[i] + "/attachments",
                                            {{"Content-Type", testing::FORM_CONTENT_TYPE}}, body);
        times[i] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (r.status != 201) ++failed;
      });
    for (auto& t : uploaders) t.join();
    done = true;
    prober.join();
    if (failed) {
      state.SkipWithError("an upload was refused");
      break;
    }
    per_upload_ms.insert(per_upload_ms.end(), times.begin(), times.end());
    peak = std::max(peak, static_cast<double>(status_bytes("VmHWM", pid)));
  }
  if (health_ms.empty() || per_upload_ms.empty()) return;
  std::sort(health_ms.begin(), health_ms.end());
  double mean = 0;
  for (double t : per_upload_ms) mean += t;
  const double in_flight = static_cast<double>(UPLOADS) * static_cast<double>(body.size());
  state.counters["upload_ms_mean"] = mean / static_cast<double>(per_upload_ms.size());
  state.counters["upload_ms_max"] = *std::max_element(per_upload_ms.begin(), per_upload_ms.end());
  state.counters["health_p99_ms"] = health_ms[health_ms.size() * 99 / 100];
  state.counters["health_max_ms"] = health_ms.back();
  state.counters["health_requests"] = static_cast<double>(health_ms.size());
  state.counters["server_peak_MiB"] = peak / 1048576.0;
  state.counters["server_rss_before_MiB"] = baseline / 1048576.0;
  state.counters["in_flight_MiB"] = in_flight / 1048576.0;
  state.counters["peak_over_in_flight"] = peak / in_flight;
}
BENCHMARK(BM_SixteenUploadsAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
