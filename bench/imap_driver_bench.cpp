// The mail client's IMAP driver listing pages of a folder in Dovecot over TLS, one connection per
// page (LOGIN, EXAMINE, UID SEARCH ALL, the UIDs sorted, two batched UID FETCH commands, LOGOUT):
// a folder of 10,000 messages walked in pages of 200, and one page of 200 from a folder of
// 100,000. Beside it python3's imaplib sends the same commands to the same server in the same run,
// one connection per page, without building any row, after one untimed pass of each listing that
// fills the server's caches. Goal: our wall time at most imaplib's.
// `cpu_ms_per_page` is this process's own CPU per page. The Python side runs /usr/bin/python3 or
// VOKMAR_TEST_PYTHON.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/support/quiet_logs.h"
#include "tests/support/child_process.h"
#include "tests/support/dovecot.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "vokmar/mail_client/imap_driver.h"

namespace {

namespace fs = std::filesystem;
using namespace vokmar;

constexpr int kPage = 200;

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string message(int n) {
  return "Message-ID: <m" + std::to_string(n) + "@example.org>\r\nFrom: Mario Rossi <mario@example.org>\r\n"
         "To: noi@example.org\r\nSubject: Proposta numero " + std::to_string(n) +
         "\r\nDate: Wed, 05 Mar 2025 10:20:30 +0200\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
         "Buongiorno, vi scrivo per la proposta di collaborazione di cui abbiamo parlato.\r\n";
}

struct Setup {
  testing::TempDir dir{"imap-driver-bench"};
  testing::TestCa ca{dir.path() / "ca"};
  std::unique_ptr<testing::Dovecot> server;
  Setup() {
    server = std::make_unique<testing::Dovecot>(
        ca.good(), std::vector<testing::Dovecot::User>{{"small@example.org", "s3cret"}, {"large@example.org", "s3cret"}});
    for (const auto& [user, count] : {std::pair<std::string, int>{"small@example.org", 10000}, {"large@example.org", 100000}}) {
      std::vector<std::string> messages;
      for (int n = 1; n <= count; ++n) messages.push_back(message(n));
      server->seed_maildir(user, messages);
      // The server indexes the new mailbox once, before either client is timed.
      (void)server->flags(user);
    }
  }
};

mail_client::ImapDriver driver(const Setup& s, const std::string& user);

// One untimed pass of each listing, so that neither client is timed filling the server's caches
// (its index cache takes in the header fields the first time they are asked for): whichever ran
// first would pay for it.
void warm_up(const Setup& s) {
  for (int offset = 0;; offset += kPage)
    if (driver(s, "small@example.org").list_messages("INBOX", kPage, offset, "").messages.empty()) break;
  (void)driver(s, "large@example.org").list_messages("INBOX", kPage, 0, "");
}

Setup& setup() {
  bench_support::quiet_logs();
  static Setup s;
  static const bool warm = (warm_up(s), true);
  (void)warm;
  return s;
}

mail_client::ImapDriver driver(const Setup& s, const std::string& user) {
  models::SenderAccount a;
  a.mailbox_email = user;
  a.display_name = user;
  a.smtp_password_encrypted = "s3cret";
  a.imap_host = "localhost";
  a.imap_port = s.server->port();
  mail_client::ImapDriverOptions options;
  options.trust = net::mail_trust_for(s.ca.root());
  options.decrypt = [](const std::string& c) { return c; };
  return mail_client::ImapDriver(std::move(a), options);
}

// Pages of the folder from the newest on, `pages` of them (0: to the end), a new driver each.
void run_driver(benchmark::State& state, const std::string& user, int pages) {
  Setup& s = setup();
  for (auto _ : state) {
    const double cpu0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    int done = 0;
    std::size_t rows = 0;
    for (int offset = 0;; offset += kPage) {
      const mail_client::MessagePage page = driver(s, user).list_messages("INBOX", kPage, offset, "");
      if (page.messages.empty()) break;
      rows += page.messages.size();
      if (++done == pages) break;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = cpu_seconds() - cpu0;
    state.SetIterationTime(wall);
    state.counters["wall_s"] = wall;
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["cpu_ms_per_page"] = cpu * 1000.0 / std::max(done, 1);
  }
}

void run_python(benchmark::State& state, const std::string& user, int pages) {
  Setup& s = setup();
  const fs::path script = s.dir.path() / "walk.py";
  std::ofstream(script) << R"PY(import imaplib, ssl, sys, time
port, root, user, pages = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
ctx = ssl.create_default_context(cafile=root)
w0 = time.perf_counter()
offset, done, rows = 0, 0, 0
while True:
    m = imaplib.IMAP4_SSL('localhost', port, ssl_context=ctx, timeout=15)
    m.login(user, 's3cret')
    m.select('"INBOX"', readonly=True)
    typ, data = m.uid('SEARCH', 'ALL')
    uids = sorted(data[0].split() if data and data[0] else [], key=int, reverse=True)
    page = uids[offset:offset + 200]
    if page:
        s = b','.join(page).decode()
        typ, d = m.uid('FETCH', s, '(FLAGS BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (FROM TO SUBJECT DATE)])')
        typ, d = m.uid('FETCH', s, '(BODY.PEEK[1]<0.2048>)')
    m.logout()
    if not page:
        break
    rows += len(page)
    done += 1
    offset += 200
    if done == pages:
        break
print('%f %d' % (time.perf_counter() - w0, rows))
)PY";
  for (auto _ : state) {
    const std::string cmd = testing::python3() + " " + script.string() + " " + std::to_string(s.server->port()) + " " +
                            s.ca.root().string() + " " + user + " " + std::to_string(pages);
    const std::string out = testing::run_command(cmd).output;
    double wall = 0;
    int rows = 0;
    if (std::sscanf(out.c_str(), "%lf %d", &wall, &rows) != 2) {
      state.SkipWithError("python3 imaplib run failed");
      continue;
    }
    state.SetIterationTime(wall);
    state.counters["wall_s"] = wall;
    state.counters["rows"] = rows;
  }
}

void BM_DriverWalk10kInPagesOf200(benchmark::State& state) { run_driver(state, "small@example.org", 0); }
void BM_ImaplibWalk10kInPagesOf200(benchmark::State& state) { run_python(state, "small@example.org", 0); }
void BM_DriverOnePageOf100k(benchmark::State& state) { run_driver(state, "large@example.org", 1); }
void BM_ImaplibOnePageOf100k(benchmark::State& state) { run_python(state, "large@example.org", 1); }
BENCHMARK(BM_DriverWalk10kInPagesOf200)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ImaplibWalk10kInPagesOf200)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_DriverOnePageOf100k)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ImaplibOnePageOf100k)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
