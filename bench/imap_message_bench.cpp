// The mail client's IMAP driver opening one 20 MB message in Dovecot over TLS (three base64
// attachments of about 5 MB and an attached message/rfc822) with get_message, then downloading
// each attachment with get_attachment, a new connection per call; beside it, in the same run,
// python3's imaplib fetching the same items from the same server and python3's email package
// parsing and decoding them. Counters: wall time of each side and their ratio (goal: ours at most
// 1.0x the peer's), and each side's peak resident memory added by the work, as a multiple of the
// message's size (goal: ours under 3x). Peaks are read from the kernel's high-water mark, reset
// before each side starts. The Python side runs /usr/bin/python3 or VOKMAR_TEST_PYTHON.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/support/peak_memory.h"
#include "bench/support/quiet_logs.h"
#include "tests/support/child_process.h"
#include "tests/support/dovecot.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "vokmar/core/crypto/base64.h"
#include "vokmar/core/mail_client/imap_values.h"
#include "vokmar/mail_client/imap_driver.h"

namespace {

namespace fs = std::filesystem;
using namespace vokmar;

const std::string kUser = "big@example.org";

// Base64 in lines of 76 characters, CRLF after each.
std::string base64_lines(const std::string& bytes) {
  const std::string encoded = core::crypto::base64::encode(bytes);
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); i += 76) out.append(encoded, i, 76).append("\r\n");
  return out;
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

std::string big_message() {
  std::string m = "From: Mario Rossi <mario@example.org>\r\nTo: noi@example.org\r\nSubject: Documenti\r\n"
                  "Message-ID: <grande@example.org>\r\nDate: Wed, 05 Mar 2025 10:20:30 +0200\r\nMIME-Version: 1.0\r\n"
                  "Content-Type: multipart/mixed; boundary=\"confine\"\r\n\r\n"
                  "--confine\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nIn allegato i documenti.\r\n";
  for (int i = 1; i <= 3; ++i)
    m += "--confine\r\nContent-Type: application/octet-stream; name=\"parte" + std::to_string(i) +
         ".bin\"\r\nContent-Disposition: attachment; filename=\"parte" + std::to_string(i) +
         ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64_lines(random_bytes(4'700'000, i));
  m += "--confine\r\nContent-Type: message/rfc822\r\nContent-Disposition: attachment; filename=\"inoltro.eml\"\r\n\r\n"
       "From: altro@example.org\r\nSubject: inoltro\r\nContent-Type: text/plain\r\n\r\n" +
       std::string(200'000, 'x') + "\r\n--confine--\r\n";
  return m;
}

struct Setup {
  testing::TempDir dir{"imap-message-bench"};
  testing::TestCa ca{dir.path() / "ca"};
  std::unique_ptr<testing::Dovecot> server;
  std::size_t message_size = 0;
  Setup() {
    server = std::make_unique<testing::Dovecot>(ca.good(), std::vector<testing::Dovecot::User>{{kUser, "s3cret"}});
    const std::string m = big_message();
    message_size = m.size();
    server->save(kUser, m);
  }
};

Setup& setup() {
  bench_support::quiet_logs();
  static Setup s;
  return s;
}

mail_client::ImapDriver driver(const Setup& s) {
  models::SenderAccount a;
  a.mailbox_email = kUser;
  a.smtp_password_encrypted = "s3cret";
  a.imap_host = "localhost";
  a.imap_port = s.server->port();
  mail_client::ImapDriverOptions options;
  options.trust = net::mail_trust_for(s.ca.root());
  options.decrypt = [](const std::string& c) { return c; };
  return mail_client::ImapDriver(std::move(a), options);
}

using bench_support::reset_peak;
using bench_support::status_bytes;

const std::string kPython = std::string(R"PY(import email, imaplib, ssl, sys, time
port, root, user = int(sys.argv[1]), sys.argv[2], sys.argv[3]
ctx = ssl.create_default_context(cafile=root)
)PY") + bench_support::kPythonPeakMemory + R"PY(base = status('VmRSS')
w0 = time.perf_counter()
def connect():
    m = imaplib.IMAP4_SSL('localhost', port, ssl_context=ctx, timeout=15)
    m.login(user, 's3cret')
    m.select('"INBOX"', readonly=True)
    return m
m = connect()
typ, data = m.uid('FETCH', '1', '(FLAGS BODY.PEEK[])')
msg = email.message_from_bytes(data[0][1])
sections = []
for k, part in enumerate(msg.get_payload(), 1):
    if part.get_content_disposition() == 'attachment':
        part.get_payload(decode=True)
        sections.append(str(k))
m.logout()
del msg, data
for s in sections:
    m = connect()
    typ, data = m.uid('FETCH', '1', '(BODY.PEEK[%s.MIME] BODY.PEEK[%s])' % (s, s))
    got = [d for d in data if isinstance(d, tuple)]
    header = [d[1] for d in got if b'.MIME]' in d[0].upper()][0]
    body = [d[1] for d in got if b'.MIME]' not in d[0].upper()][0]
    entity = email.message_from_bytes(header + b'\r\n' + body)
    content = entity.get_payload(decode=True)
    m.logout()
    del data, got, header, body, entity, content
print('%f %d %d' % (time.perf_counter() - w0, status('VmHWM') - base, len(sections)))
)PY";

void BM_OpenAndDownload20MB(benchmark::State& state) {
  Setup& s = setup();
  const fs::path script = s.dir.path() / "open.py";
  std::ofstream(script) << kPython;
  // One warm-up of each side: the server's caches, the libraries' first use.
  (void)driver(s).get_message("INBOX", "1");
  for (auto _ : state) {
    reset_peak();
    const std::size_t base = status_bytes("VmRSS");
    const auto t0 = std::chrono::steady_clock::now();
    std::size_t downloaded = 0;
    {
      const mail_client::MailMessageDetail detail = driver(s).get_message("INBOX", "1");
      for (const mail_client::MailAttachmentInfo& a : detail.attachments)
        downloaded += driver(s).get_attachment("INBOX", "1", a.part_id).content.size();
      if (detail.attachments.size() != 4) state.SkipWithError("expected four attachments");
    }
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double our_peak = static_cast<double>(status_bytes("VmHWM") - base);

    const std::string cmd = testing::python3() + " " + script.string() + " " + std::to_string(s.server->port()) + " " +
                            s.ca.root().string() + " " + kUser;
    const std::string out = testing::run_command(cmd).output;
    double theirs = 0, their_peak = 0;
    int parts = 0;
    if (std::sscanf(out.c_str(), "%lf %lf %d", &theirs, &their_peak, &parts) != 3 || parts != 4) {
      state.SkipWithError(("python3 side failed: " + out).c_str());
      continue;
    }
    state.SetIterationTime(ours);
    const double size = static_cast<double>(s.message_size);
    state.counters["message_mb"] = size / 1e6;
    state.counters["ours_s"] = ours;
    state.counters["python_s"] = theirs;
    state.counters["ratio"] = ours / theirs;
    state.counters["our_peak_x"] = our_peak / size;
    state.counters["python_peak_x"] = their_peak / size;
    state.counters["downloaded_mb"] = static_cast<double>(downloaded) / 1e6;
  }
}
BENCHMARK(BM_OpenAndDownload20MB)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

// A 68 MB message of two 34 MB text parts, above the literal bound, so read part by part: the
// reading pane gets at most 4 MiB of text, the rest listed to download. Counters: the resident
// memory the opening adds at its peak (`peak_growth_mb`, goal under 40), the parts listed and
// whether the body is marked cut.
struct TwoTexts {
  testing::TempDir dir{"imap-two-texts-bench"};
  testing::TestCa ca{dir.path() / "ca"};
  std::unique_ptr<testing::Dovecot> server;
  TwoTexts() {
    server = std::make_unique<testing::Dovecot>(ca.good(), std::vector<testing::Dovecot::User>{{kUser, "s3cret"}});
    server->seed_maildir_file(kUser, [](std::ostream& out) {
      out << "From: Mario Rossi <mario@example.org>\r\nTo: noi@example.org\r\nSubject: Verbali\r\n"
             "Date: Wed, 05 Mar 2025 10:20:30 +0200\r\nMIME-Version: 1.0\r\n"
             "Content-Type: multipart/mixed; boundary=\"confine\"\r\n\r\n";
      for (const char c : {'a', 'b'}) {
        out << "--confine\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
        const std::string line = std::string(98, c) + "\r\n";
        for (int n = 0; n < 340'000; ++n) out << line;
      }
      out << "--confine--\r\n";
    });
  }
  mail_client::ImapDriver driver() const {
    models::SenderAccount a;
    a.mailbox_email = kUser;
    a.smtp_password_encrypted = "s3cret";
    a.imap_host = "localhost";
    a.imap_port = server->port();
    mail_client::ImapDriverOptions options;
    options.trust = net::mail_trust_for(ca.root());
    options.decrypt = [](const std::string& c) { return c; };
    return mail_client::ImapDriver(std::move(a), options);
  }
};

void BM_OpenTwoLargeTextParts(benchmark::State& state) {
  bench_support::quiet_logs();
  static TwoTexts s;
  (void)s.driver().get_message("INBOX", "1");  // warm-up
  for (auto _ : state) {
    reset_peak();
    const std::size_t base = status_bytes("VmRSS");
    const auto t0 = std::chrono::steady_clock::now();
    const mail_client::MailMessageDetail detail = s.driver().get_message("INBOX", "1");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    state.counters["peak_growth_mb"] = static_cast<double>(status_bytes("VmHWM") - base) / 1e6;
    state.counters["listed_parts"] = static_cast<double>(detail.attachments.size());
    state.counters["body_truncated"] = detail.body_truncated ? 1 : 0;
    state.counters["kept_text_mb"] = static_cast<double>(detail.body_text.size()) / 1e6;
  }
}
BENCHMARK(BM_OpenTwoLargeTextParts)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
