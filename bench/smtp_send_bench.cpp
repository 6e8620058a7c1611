// SMTP delivery: 1,000 sequential sends of one built campaign mail to a local aiosmtpd with AUTH
// over STARTTLS (a new connection, TLS handshake and login per send), beside python3's smtplib
// (STARTTLS, login, sendmail of the same bytes) sending the same 1,000 to the same server in the
// same run. Goals: our wall time at most smtplib's, our CPU per send at most smtplib's. The CPU
// figures are the client process's own (user + system); the server's work is the same for both.
// The Python side runs /usr/bin/python3 or VOKMAR_TEST_PYTHON.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "tests/support/child_process.h"
#include "tests/support/run_coroutine.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/mail/message.h"
#include "vokmar/mail/smtp_sender.h"

namespace {

namespace fs = std::filesystem;
using namespace vokmar;

// Both sides use this count: it is the loop bound here, the script's fourth argument and the
// divisor of both per-send CPU figures.
constexpr int kSends = 1000;

// Adds user and system time over all threads of this process. RUSAGE_SELF leaves child processes
// out, so the mail server's work is not counted. For example, 1 s 700,000 us of user time and 0 s
// 600,000 us of system time give 1 + 1.3 = 2.3.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Member order matters: the CA is written inside dir, and the constructor body needs dir, ca and
// port ready. Destruction runs in reverse, so the server handle goes before the folder that holds
// its certificate, mail and log.
struct Setup {
  testing::TempDir dir{"smtp-bench"};
  testing::TestCa ca{dir.path() / "ca"};
  std::uint16_t port = testing::free_port();
  std::unique_ptr<testing::ChildProcess> server;
  Setup() {
    // The login given here must match the one in the account below and the one in the Python
    // script. The server presents a certificate from the test CA, whose root both clients are
    // given.
    server = std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{testing::python3(), (testing::support_dir() / "smtp_server.py").string(),
                                 std::to_string(port), (dir.path() / "mail").string(), "--auth", "alice:s3cret",
                                 "--starttls", ca.good().chain.string(), ca.good().key.string()},
        dir.path() / "server.log", "listening");
  }
};

// The sends' log lines are formatted as always and then dropped, as a pipe nobody reads would.
struct Discard : core::log::Output {
  void write_line(std::string_view) override {}
};

Setup& setup() {
  // The comma expression gives the static an initialiser that runs once, and it stands before
  // Setup so that log output is already dropped while the server is started.
  static bool quiet = (core::log::set_output(std::make_shared<Discard>()), true);
  (void)quiet;
  // Built by whichever benchmark calls first, ahead of its timed loop, then shared, so both sides
  // talk to one server process until the program exits.
  static Setup s;
  return s;
}

core::mail::SendRequest campaign_mail() {
  core::mail::SendRequest r;
  r.mailbox = "alice@example.com";
  r.to_email = "bob@example.org";
  r.subject = "Una proposta per la vostra azienda";
  std::string html = "<p>Buongiorno Bob,</p>";
  for (int i = 0; i < 20; ++i)
    html += "<p>Abbiamo letto del vostro ultimo progetto e crediamo di poter aiutare il team a ridurre i tempi.</p>";
  html += "<p>Cordiali saluti,<br>Alice</p><img src=\"http://127.0.0.1:8000/track/open/x.gif\" width=\"1\" height=\"1\">";
  r.body_html = html;
  r.body_plain = "Buongiorno Bob,\n\nAbbiamo letto del vostro ultimo progetto.\n\nCordiali saluti,\nAlice";
  r.lang = "it";
  r.list_unsubscribe = true;
  return r;
}

void BM_SmtpSendStartTls(benchmark::State& state) {
  Setup& s = setup();
  core::mail::AccountView a;
  a.mailbox_email = "alice@example.com";
  a.display_name = "Alice Rossi";
  a.smtp_host = "localhost";
  a.smtp_port = s.port;
  a.smtp_use_tls = true;
  a.smtp_username = "alice";
  // Holds the plain password despite the field's name; the decrypt function passed to the sender
  // returns its input unchanged.
  a.smtp_password_encrypted = "s3cret";
  mail::SmtpSender sender(a, false, [](const std::string& c) { return c; },
                          {mail::SMTP_TEST_TIMEOUT, mail::SMTP_SEND_TIMEOUT, net::mail_trust_for(s.ca.root())});
  for (auto _ : state) {
    const double cpu0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    // One coroutine awaits each send before starting the next, so there is never more than one in
    // flight. A failed send is counted and the loop goes on. The request is built anew for every
    // send, so that cost is part of our figures.
    int failures = testing::run_coroutine([&]() -> boost::asio::awaitable<int> {
      int failed = 0;
      for (int i = 0; i < kSends; ++i) {
        core::mail::SendResult r = co_await sender.send(campaign_mail());
        if (!r.success) ++failed;
      }
      co_return failed;
    }());
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = cpu_seconds() - cpu0;
    // One failure is enough to mark the run as an error, since a send that fails early may cost
    // far less than a complete one.
    if (failures) state.SkipWithError("sends failed");
    state.counters["wall_s"] = wall;
    // Seconds to milliseconds, then per send: 2.5 s of CPU over 1,000 sends is 2.5 ms each.
    state.counters["cpu_ms_per_send"] = cpu * 1000 / kSends;
  }
}
// One iteration is enough because it already holds all the sends.
BENCHMARK(BM_SmtpSendStartTls)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PythonSmtplibStartTls(benchmark::State& state) {
  Setup& s = setup();
  core::mail::SendRequest req = campaign_mail();
  core::mail::MimeMessageArgs args{.mailbox = req.mailbox, .display_name = "Alice Rossi", .to_email = req.to_email,
                                   .subject = req.subject, .body_html = req.body_html, .body_plain = req.body_plain,
                                   .lang = req.lang, .list_unsubscribe = true};
  const fs::path eml = s.dir.path() / "campaign.eml";
  // Binary mode keeps the serialized line endings as they are. The temporary stream closes at the
  // end of the statement, so the file is complete before python3 reads it.
  std::ofstream(eml, std::ios::binary) << core::mail::build_mime_message(args).serialize();
  const fs::path script = s.dir.path() / "send.py";
  // The clocks start after the imports, the file read and the TLS context, so interpreter start-up
  // is in neither figure. The default context also checks the host name, so the server's
  // certificate must be valid for localhost.
  std::ofstream(script) << R"PY(import smtplib, ssl, sys, time
port, root, eml, n = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
data = open(eml, 'rb').read()
ctx = ssl.create_default_context(cafile=root)
w0, c0 = time.perf_counter(), time.process_time()
for i in range(n):
    s = smtplib.SMTP('localhost', port, timeout=30)
    s.starttls(context=ctx); s.login('alice', 's3cret')
    s.sendmail('alice@example.com', ['bob@example.org'], data); s.quit()
print('%f %f' % (time.perf_counter() - w0, time.process_time() - c0))
)PY";
  for (auto _ : state) {
    // The argument order is the script's sys.argv order: port, CA root, message file, count.
    const std::string cmd = testing::python3() + " " + script.string() + " " + std::to_string(s.port) + " " +
                            s.ca.root().string() + " " + eml.string() + " " + std::to_string(kSends);
    const std::string out = testing::run_command(cmd).output;
    double wall = 0, cpu = 0;
    // The script prints wall seconds first and CPU seconds second; anything that does not begin
    // with two numbers counts as a failed run, and no iteration time is set.
    if (std::sscanf(out.c_str(), "%lf %lf", &wall, &cpu) != 2) {
      state.SkipWithError("python3 smtplib run failed");
      continue;
    }
    state.SetIterationTime(wall);
    state.counters["wall_s"] = wall;
    state.counters["cpu_ms_per_send"] = cpu * 1000 / kSends;
  }
}
// Manual time makes the reported time the script's own wall clock rather than the time to launch
// and finish the whole command.
BENCHMARK(BM_PythonSmtplibStartTls)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
