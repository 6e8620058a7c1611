// Session verification: verify() answered from the warm identity cache, and a full verification
// (token file read, ES256 signature checked against the cached key set, claims read), against a
// local fake account service.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "tests/support/fake_account_service.h"
#include "vokmar/account/cloud_backend.h"
#include "vokmar/account/session_verifier.h"

namespace {

namespace fs = std::filesystem;
using namespace vokmar;

struct Setup {
  testing::FakeAccountService service;
  fs::path dir = fs::temp_directory_path() / ("vokmar_verify_bench_" + std::to_string(::getpid()));
  std::unique_ptr<account::SessionVerifier> verifier;

  Setup() {
    fs::create_directories(dir);
    account::VerifierOptions o;
    o.token_path = [this] { return dir / "session_tokens.json"; };
    o.base_url = [this] { return service.base_url(); };
    o.jwks_ttl = [] { return std::chrono::seconds(3600); };
    o.backend = [this] { return std::make_unique<account::CloudBackend>(service.base_url(), nullptr, 5.0); };
    verifier = std::make_unique<account::SessionVerifier>(o);
    verifier->store_token_pair(account::CloudBackend(service.base_url(), nullptr, 5.0).login(service.email, service.password));
    verifier->verify(true);  // fetches the key set once
  }
  ~Setup() { fs::remove_all(dir); }
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_VerifyWarmCache(benchmark::State& state) {
  auto& v = *setup().verifier;
  for (auto _ : state) benchmark::DoNotOptimize(v.verify());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VerifyWarmCache)->Threads(1)->Threads(8)->UseRealTime();

void BM_VerifyFull(benchmark::State& state) {
  auto& v = *setup().verifier;
  for (auto _ : state) benchmark::DoNotOptimize(v.verify(true));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VerifyFull)->Threads(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
