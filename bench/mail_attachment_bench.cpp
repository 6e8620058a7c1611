// One attachment download through the mail API: GET /api/mail/{id}/attachment of a 25 MB
// attachment (base64 in the message) from Dovecot over TLS, on the mail router of the server in
// this process, the client reading the answer and discarding it; beside it, in the same run,
// python3's imaplib fetching the same BODY.PEEK[n] from the same server and decoding it with
// base64, the two alternating over seven rounds. Counters: the best wall time of each side and
// their ratio (goal: ours at most 1.2x the peer's), and each side's highest peak of resident
// memory added by the work as a multiple of the attachment's size (goal: ours under 3x). Peaks are read from the kernel's high-water mark, reset before each side
// starts. The Python side runs /usr/bin/python3 or VOKMAR_TEST_PYTHON.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "bench/support/peak_memory.h"
#include "bench/support/quiet_logs.h"
#include "tests/support/child_process.h"
#include "tests/support/dovecot.h"
#include "tests/support/running_server.h"
#include "tests/support/temp_database.h"
#include "tests/support/test_ca.h"
#include "vokmar/access/caller.h"
#include "vokmar/core/crypto/base64.h"
#include "vokmar/db/engine.h"
#include "vokmar/mail_client/imap_driver.h"
#include "vokmar/mail_client/mail_service.h"
#include "vokmar/mail_client/routes.h"
#include "vokmar/models/all.h"

namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
using boost::asio::ip::tcp;
using namespace vokmar;

const std::string kUser = "big@example.org";
constexpr std::size_t kAttachmentBytes = 25'000'000;

std::string base64_lines(const std::string& bytes) {
  const std::string encoded = core::crypto::base64::encode(bytes);
  std::string out;
  out.reserve(encoded.size() + encoded.size() / 38);
  for (std::size_t i = 0; i < encoded.size(); i += 76) out.append(encoded, i, 76).append("\r\n");
  return out;
}

std::string random_bytes(std::size_t n) {
  std::mt19937_64 rng(7);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

using bench_support::reset_peak;
using bench_support::status_bytes;

const std::string kPython = std::string(R"PY(import base64, imaplib, ssl, sys, time
port, root, user = int(sys.argv[1]), sys.argv[2], sys.argv[3]
ctx = ssl.create_default_context(cafile=root)
)PY") + bench_support::kPythonPeakMemory + R"PY(base = status('VmRSS')
w0 = time.perf_counter()
m = imaplib.IMAP4_SSL('localhost', port, ssl_context=ctx, timeout=30)
m.login(user, 's3cret')
m.select('"INBOX"', readonly=True)
typ, data = m.uid('FETCH', '1', '(BODY.PEEK[2])')
content = base64.decodebytes(data[0][1])
m.logout()
print('%f %d %d' % (time.perf_counter() - w0, status('VmHWM') - base, len(content)))
)PY";

struct Setup {
  testing::TempDatabase db;
  testing::TestCa ca{db.dir() / "ca"};
  std::unique_ptr<testing::Dovecot> server;
  http::Application app;
  std::unique_ptr<testing::RunningServer> http_server;
  fs::path script = db.dir() / "attachment.py";

  Setup() {
    server = std::make_unique<testing::Dovecot>(ca.good(), std::vector<testing::Dovecot::User>{{kUser, "s3cret"}});
    server->save(kUser,
                 "From: Mario Rossi <mario@example.org>\r\nTo: noi@example.org\r\nSubject: Archivio\r\n"
                 "Message-ID: <archivio@example.org>\r\nMIME-Version: 1.0\r\n"
                 "Content-Type: multipart/mixed; boundary=\"confine\"\r\n\r\n"
                 "--confine\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nIn allegato l'archivio.\r\n"
                 "--confine\r\nContent-Type: application/zip; name=\"archivio.zip\"\r\n"
                 "Content-Disposition: attachment; filename=\"archivio.zip\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                     base64_lines(random_bytes(kAttachmentBytes)) + "--confine--\r\n");
    db::session_scope([](db::Session& s) {
      models::SenderAccount a;
      a.id = "mb-0";
      a.owner_user_id = "op-1";
      a.mailbox_email = kUser;
      a.display_name = "Casella";
      a.provider = "smtp";
      a.imap_host = "localhost";
      s.insert(a);
    });
    mail_client::set_driver_builders({.imap = [this](const models::SenderAccount& account) -> std::unique_ptr<mail_client::MailDriver> {
                                 models::SenderAccount a = account;
                                 a.imap_port = server->port();
                                 a.smtp_password_encrypted = "s3cret";
                                 mail_client::ImapDriverOptions options;
                                 options.trust = net::mail_trust_for(ca.root());
                                 options.decrypt = [](const std::string& c) { return c; };
                                 return std::make_unique<mail_client::ImapDriver>(std::move(a), options);
                               },
                               .gmail = {}});
    http::Router router = mail_client::router();
    router.guard([](http::RequestContext& ctx) {
      access::Caller caller;
      caller.state = access::SessionState::signed_in;
      caller.identity.emplace();
      caller.identity->role = "owner";
      ctx.put(caller);
    });
    app.mount(std::move(router), "/api/mail", "mail");
    app.freeze();
    http_server = std::make_unique<testing::RunningServer>(app);
    app.set_port(http_server->port());
    std::ofstream(script) << kPython;
  }
  ~Setup() { mail_client::set_driver_builders({}); }
};

Setup& setup() {
  bench_support::quiet_logs();
  static Setup s;
  return s;
}

// One download through the API, the body read in chunks and dropped: its status and size.
std::pair<unsigned, std::size_t> download(unsigned short port) {
  boost::asio::io_context io;
  tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  beast::http::request<beast::http::empty_body> req{beast::http::verb::get,
                                                     "/api/mail/mb-0/attachment?folder=INBOX&uid=1&part_id=2", 11};
  req.set(beast::http::field::host, "127.0.0.1");
  beast::http::write(socket, req);
  beast::flat_buffer buffer;
  beast::http::response_parser<beast::http::buffer_body> parser;
  parser.body_limit(boost::none);
  beast::http::read_header(socket, buffer, parser);
  std::size_t size = 0;
  static char chunk[1 << 16];
  while (!parser.is_done()) {
    parser.get().body().data = chunk;
    parser.get().body().size = sizeof chunk;
    beast::error_code ec;
    beast::http::read(socket, buffer, parser, ec);
    if (ec && ec != beast::http::error::need_buffer) break;
    size += sizeof chunk - parser.get().body().size;
  }
  return {parser.get().result_int(), size};
}

void BM_DownloadAttachment25MB(benchmark::State& state) {
  Setup& s = setup();
  // One warm-up of our side: the server's caches, the libraries' first use.
  if (download(s.http_server->port()) != std::pair<unsigned, std::size_t>{200, kAttachmentBytes}) {
    state.SkipWithError("the download failed");
    return;
  }
  double best_ours = 1e9, best_theirs = 1e9, worst_peak = 0, their_worst_peak = 0;
  for (auto _ : state) {
    reset_peak();
    const std::size_t base = status_bytes("VmRSS");
    const auto t0 = std::chrono::steady_clock::now();
    const auto [status, size] = download(s.http_server->port());
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double our_peak = static_cast<double>(status_bytes("VmHWM") - base);
    if (status != 200 || size != kAttachmentBytes) {
      state.SkipWithError("the download failed");
      return;
    }
    const std::string cmd = testing::python3() + " " + s.script.string() + " " + std::to_string(s.server->port()) +
                            " " + s.ca.root().string() + " " + kUser;
    const std::string out = testing::run_command(cmd).output;
    double theirs = 0, their_peak = 0, their_size = 0;
    if (std::sscanf(out.c_str(), "%lf %lf %lf", &theirs, &their_peak, &their_size) != 3 ||
        their_size != static_cast<double>(kAttachmentBytes)) {
      state.SkipWithError(("python3 side failed: " + out).c_str());
      return;
    }
    state.SetIterationTime(ours);
    best_ours = std::min(best_ours, ours);
    best_theirs = std::min(best_theirs, theirs);
    worst_peak = std::max(worst_peak, our_peak);
    their_worst_peak = std::max(their_worst_peak, their_peak);
  }
  // Best time of each side over the rounds (the machine is shared), highest peak of each.
  const double bytes = static_cast<double>(kAttachmentBytes);
  state.counters["attachment_mb"] = bytes / 1e6;
  state.counters["ours_s"] = best_ours;
  state.counters["python_s"] = best_theirs;
  state.counters["ratio"] = best_ours / best_theirs;
  state.counters["our_peak_x"] = worst_peak / bytes;
  state.counters["python_peak_x"] = their_worst_peak / bytes;
}
BENCHMARK(BM_DownloadAttachment25MB)->Iterations(7)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
