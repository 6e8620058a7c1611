// Keystore costs: encrypting and decrypting a mailbox password under the active key, and one
// Argon2id derivation at the floor profile (time and peak memory).
//
//   build/rel/bench_keystore_bench
//
// Run from a non-sanitized Release build.

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include "vokmar/security/kdf.h"
#include "vokmar/security/key_provider.h"
#include "vokmar/security/secrets.h"

namespace {

using namespace vokmar::security;

const char* MAILBOX_PASSWORD = "Pa55w0rd-della-casella!";

// Each call generates a new data key and makes it the provider's installed one. Both password
// benchmarks call this ahead of their timing loop, so generating and installing the key stays out
// of their figures.
void install_key() { get_key_provider().install(kdf::generate_dek(), make_key_id("bench-account", 1), 1); }

void BM_EncryptMailboxPassword(benchmark::State& state) {
  install_key();
  for (auto _ : state) {
    auto sealed = encrypt_secret_with_key_id(MAILBOX_PASSWORD);
    benchmark::DoNotOptimize(sealed);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncryptMailboxPassword);

void BM_DecryptMailboxPassword(benchmark::State& state) {
  install_key();
  // Sealed once, under the key installed just above, so the loop times decryption alone.
  const std::string token = encrypt_secret(MAILBOX_PASSWORD);
  for (auto _ : state) {
    auto plain = decrypt_secret(token);
    benchmark::DoNotOptimize(plain);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecryptMailboxPassword);

long peak_rss_kib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// ru_maxrss is the process's high-water mark and never falls. The growth counter therefore shows
// only how far these derivations pushed the peak above whatever ran earlier in the process, and is
// 0 when an earlier peak was higher.
void BM_Argon2idFloorProfile(benchmark::State& state) {
  const std::string salt = kdf::generate_salt();
  long before = peak_rss_kib();
  for (auto _ : state) {
    auto key = kdf::derive_master_key("una password lunga e seria", salt, kdf::ARGON2_MIN_MEMORY_KIB,
                                      kdf::ARGON2_MIN_TIME, kdf::ARGON2_MIN_PARALLELISM);
    benchmark::DoNotOptimize(key);
  }
  long after = peak_rss_kib();
  // Linux reports ru_maxrss in KiB, so a peak of 65,536 comes out as 64 MiB.
  state.counters["peak_rss_MiB"] = static_cast<double>(after) / 1024.0;
  state.counters["peak_rss_growth_MiB"] = static_cast<double>(after - before) / 1024.0;
}
BENCHMARK(BM_Argon2idFloorProfile)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
