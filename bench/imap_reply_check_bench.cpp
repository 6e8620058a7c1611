// The reply check of an SMTP mailbox over IMAP, and its preview.
//
// Reply check: an INBOX of 10,000 messages, all received today, in Dovecot over TLS; the check
// goes on from a mark 2,000 messages before the end (as after a night the application was
// closed). One check searches "UID 8001:*", asks for the hits' UIDs in one command, examines the
// 2,000 hits (header fetch each, with its UID) and picks 50 replies whose 64 KB HTML bodies it
// fetches, parses and turns into previews. Beside it python3's imaplib sends the same commands,
// less the one asking for the UIDs, to the same server in the same run (without parsing anything).
// Goals: our wall time at most imaplib's; our CPU (the client process's own) at most python's.
// Beside both, their floor: the same commands from the plainest client, a blocking socket with
// OpenSSL's own reads and writes and nothing parsed.
// BM_SideBySide runs the three in turn, a check each per round, and gives the ratios.
//
// Preview: the HTML conversion of a 64 KB HTML reply beside python3's re running the same
// patterns on it (goal: 5x faster), and 64 KB of unclosed "<blockquote" (goal: within 10x of the
// ordinary reply's time). The Python side runs /usr/bin/python3 or VOKMAR_TEST_PYTHON.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>
#include <string>

#include <benchmark/benchmark.h>

#include "tests/support/child_process.h"
#include "tests/support/dovecot.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/mail/reply_preview.h"
#include "vokmar/mail/imap_reply_check.h"

namespace {

namespace fs = std::filesystem;
using namespace vokmar;

constexpr int kMessages = 10000;
constexpr int kSpan = 2000;  // the messages after the mark
constexpr int kReplies = 50;

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// About 64 KB of an HTML reply: paragraphs, a style element and a quoted original.
std::string html_reply() {
  std::string html = "<html><head><style>p { margin: 0 }</style></head><body>";
  int i = 0;
  while (html.size() < 60 * 1024) {
    html += "<div>Grazie per la proposta, riga " + std::to_string(i++) +
            ": ne parliamo con il team e vi facciamo sapere entro&nbsp;venerd&igrave;.</div>";
    if (i % 20 == 0) html += "<blockquote>Il " + std::to_string(i) + " maggio avete scritto:<br>testo</blockquote>";
  }
  return html + "</body></html>";
}

std::string message(int n) {
  const bool reply = n > kMessages - 2 * kReplies && n % 2 == 0;
  std::string m = "Message-ID: <m" + std::to_string(n) + "@example.org>\r\nFrom: Mario <mario@example.org>\r\n"
                  "Date: Wed, 05 Mar 2025 10:20:30 +0200\r\n";
  if (!reply) return m + "Subject: newsletter " + std::to_string(n) + "\r\n\r\nhello\r\n";
  return m + "In-Reply-To: <orig-" + std::to_string(n) + "@vokmar>\r\nSubject: Re: proposta\r\n"
             "Content-Type: text/html; charset=utf-8\r\n\r\n" + html_reply() + "\r\n";
}

struct Setup {
  testing::TempDir dir{"imap-bench"};
  testing::TestCa ca{dir.path() / "ca"};
  std::unique_ptr<testing::Dovecot> server;
  Setup() {
    server = std::make_unique<testing::Dovecot>(ca.good(), std::vector<testing::Dovecot::User>{{"alice@example.org", "s3cret"}});
    std::vector<std::string> messages;
    for (int n = 1; n <= kMessages; ++n) messages.push_back(message(n));
    server->seed_maildir("alice@example.org", messages);
    // The server indexes the new mailbox once, before either client is timed.
    (void)server->flags("alice@example.org");
  }
  std::int64_t uid_validity = 0;  // the INBOX's, read by a first check
};

std::string span_criteria() {
  return "UID " + std::to_string(kMessages - kSpan + 1) + ":*";
}

struct Discard : core::log::Output {
  void write_line(std::string_view) override {}
};

Setup& setup() {
  static bool quiet = (core::log::set_output(std::make_shared<Discard>()), true);
  (void)quiet;
  static Setup s;
  return s;
}

// One check's wall time and the CPU time its client spent on it, both in seconds; `ok` when it
// reported (or fetched) the 50 replies.
struct Run {
  double wall = 0;
  double cpu = 0;
  bool ok = false;
};

Run run_ours(Setup& s) {
  core::mail::AccountView a;
  a.mailbox_email = "alice@example.org";
  a.imap_host = "localhost";
  a.imap_port = s.server->port();
  mail::ImapReplyCheckOptions options;
  options.trust = net::mail_trust_for(s.ca.root());
  const double cpu0 = cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  core::mail::ReplyCheckMark mark{s.uid_validity, kMessages - kSpan, {}};
  mark.mailbox = mail::imap_mailbox_digest("localhost", s.server->port(), "alice@example.org");
  const core::mail::ReplyCheck check =
      mail::check_replies_sync(a, [] { return std::string("s3cret"); }, {core::now_utc(), mark}, options);
  Run run;
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  run.cpu = cpu_seconds() - cpu0;
  if (!s.uid_validity && check.mark.uid_validity) {  // the first check learns the INBOX's UIDVALIDITY
    s.uid_validity = *check.mark.uid_validity;
    return run_ours(s);
  }
  const auto& replies = check.replies;
  run.ok = check.completed && check.mark.last_uid == kMessages && replies.size() == static_cast<std::size_t>(kReplies) &&
           !replies.back().body_preview.empty();
  return run;
}

// The imaplib script: one check, timed by python itself from the connection on (its start-up
// is not counted).
const fs::path& python_script(Setup& s) {
  static const fs::path script = [&] {
    fs::path path = s.dir.path() / "check.py";
    std::ofstream(path) << R"PY(import imaplib, ssl, sys, time
port, root, criteria = int(sys.argv[1]), sys.argv[2], sys.argv[3]
ctx = ssl.create_default_context(cafile=root)
w0, c0 = time.perf_counter(), time.process_time()
m = imaplib.IMAP4_SSL('localhost', port, ssl_context=ctx, timeout=15)
m.login('alice@example.org', 's3cret')
m.select('INBOX', readonly=True)
typ, data = m.search(None, criteria)
nums = data[0].split()
bodies = 0
for n in nums:
    typ, d = m.fetch(n, '(UID RFC822.HEADER)')
    if b'In-Reply-To' in d[0][1]:
        typ, d = m.fetch(n, '(BODY.PEEK[]<0.65536>)')
        bodies += 1
m.close(); m.logout()
print('%f %f %d %d' % (time.perf_counter() - w0, time.process_time() - c0, bodies, len(nums)))
)PY";
    return path;
  }();
  return script;
}

Run run_python(Setup& s) {
  const std::string out = testing::run_command(testing::python3() + " " + python_script(s).string() + " " +
                                               std::to_string(s.server->port()) + " " + s.ca.root().string() +
                                               " '" + span_criteria() + "'")
                              .output;
  Run run;
  int bodies = 0, headers = 0;
  run.ok = std::sscanf(out.c_str(), "%lf %lf %d %d", &run.wall, &run.cpu, &bodies, &headers) == 4 &&
           bodies == kReplies && headers == kSpan;
  return run;
}

// The floor under our client: the same commands sent by the plainest client this machine can
// run, pipelined as ours sends them (all header fetches, then the picked messages' body fetches),
// over a blocking socket with OpenSSL's own reads and writes, its answers only cut into lines and
// literals (nothing parsed, decoded or previewed), to the same server in the same run.
class BareImap {
 public:
  BareImap(SSL_CTX* ctx, std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
    ssl_ = SSL_new(ctx);
    SSL_set_fd(ssl_, fd_);
    SSL_set_tlsext_host_name(ssl_, "localhost");
    SSL_set1_host(ssl_, "localhost");
    if (SSL_connect(ssl_) != 1) throw std::runtime_error("handshake");
    (void)line();  // the greeting
  }
  ~BareImap() {
    SSL_free(ssl_);
    ::close(fd_);
  }
  // Sends the FETCH commands together and reads up to the last tagged answer: each FETCH
  // answer's message number with its literal. The server may mix the answers of such commands.
  std::vector<std::pair<std::string, std::string>> fetch_pipelined(const std::vector<std::string>& commands) {
    std::string out;
    for (const std::string& c : commands) out += "b" + std::to_string(++tags_) + " " + c + "\r\n";
    if (SSL_write(ssl_, out.data(), static_cast<int>(out.size())) <= 0) throw std::runtime_error("write");
    std::vector<std::pair<std::string, std::string>> literals;
    for (std::size_t ended = 0; ended < commands.size();) {
      const std::string l = line();
      if (l.rfind("* ", 0) != 0) {
        ++ended;
        continue;
      }
      if (l.size() > 2 && l.back() == '}') {
        const std::size_t open = l.rfind('{');
        literals.emplace_back(l.substr(2, l.find(' ', 2) - 2), take(std::stoul(l.substr(open + 1, l.size() - open - 2))));
        (void)line();  // the answer's end after its literal
      }
    }
    return literals;
  }
  // Sends one command and reads up to its tagged answer: the answer's bytes.
  std::string command(const std::string& text) {
    const std::string tag = "b" + std::to_string(++tags_);
    const std::string out = tag + " " + text + "\r\n";
    if (SSL_write(ssl_, out.data(), static_cast<int>(out.size())) <= 0) throw std::runtime_error("write");
    std::string answer;
    for (;;) {
      const std::string l = line();
      answer += l;
      answer += '\n';
      if (l.size() > 2 && l.back() == '}') {
        const std::size_t open = l.rfind('{');
        answer += take(std::stoul(l.substr(open + 1, l.size() - open - 2)));
        continue;
      }
      if (l.rfind(tag + " ", 0) == 0) return answer;
    }
  }

 private:
  void fill() {
    char buf[65536];
    const int n = SSL_read(ssl_, buf, sizeof buf);
    if (n <= 0) throw std::runtime_error("read");
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
  std::string line() {
    std::size_t end;
    while ((end = buffer_.find("\r\n")) == std::string::npos) fill();
    std::string l = buffer_.substr(0, end);
    buffer_.erase(0, end + 2);
    return l;
  }
  std::string take(std::size_t n) {
    while (buffer_.size() < n) fill();
    std::string bytes = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return bytes;
  }
  int fd_ = -1;
  SSL* ssl_ = nullptr;
  std::string buffer_;
  int tags_ = 0;
};

SSL_CTX* bare_context(Setup& s) {
  static SSL_CTX* ctx = [&] {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(c, s.ca.root().c_str(), nullptr);
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
    return c;
  }();
  return ctx;
}

Run run_bare(Setup& s) {
  const double cpu0 = cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  int bodies = 0, headers = 0;
  {
    BareImap m(bare_context(s), s.server->port());
    m.command("LOGIN alice@example.org s3cret");
    m.command("EXAMINE INBOX");
    const std::string found = m.command("SEARCH " + span_criteria());
    std::vector<std::string> numbers;
    std::istringstream words(found.substr(0, found.find('\n')));
    for (std::string w; words >> w;)
      if (std::isdigit(static_cast<unsigned char>(w[0]))) numbers.push_back(w);
    std::vector<std::string> fetches;
    for (const std::string& number : numbers) fetches.push_back("FETCH " + number + " (UID RFC822.HEADER)");
    std::vector<std::string> picked;
    for (const auto& [number, header] : m.fetch_pipelined(fetches))
      if (header.find("In-Reply-To") != std::string::npos) picked.push_back("FETCH " + number + " (BODY.PEEK[]<0.65536>)");
    bodies = static_cast<int>(m.fetch_pipelined(picked).size());
    headers = static_cast<int>(fetches.size());
    m.command("CLOSE");
    m.command("LOGOUT");
  }
  Run run;
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  run.cpu = cpu_seconds() - cpu0;
  run.ok = bodies == kReplies && headers == kSpan;
  return run;
}

// Runs one client's checks as the benchmark's iterations; the counters are means.
void run_client(benchmark::State& state, Run (*client)(Setup&), const char* failure) {
  Setup& s = setup();
  double wall_total = 0, cpu_total = 0;
  for (auto _ : state) {
    const Run run = client(s);
    if (!run.ok) {
      state.SkipWithError(failure);
      break;
    }
    state.SetIterationTime(run.wall);
    wall_total += run.wall;
    cpu_total += run.cpu;
  }
  state.counters["wall_s"] = benchmark::Counter(wall_total, benchmark::Counter::kAvgIterations);
  state.counters["cpu_s"] = benchmark::Counter(cpu_total, benchmark::Counter::kAvgIterations);
}

void BM_ReplyCheckDovecot(benchmark::State& state) {
  run_client(state, run_ours, "the check did not report the 50 replies");
}
BENCHMARK(BM_ReplyCheckDovecot)->Iterations(40)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_PythonImaplibSameCommands(benchmark::State& state) {
  run_client(state, run_python, "python3 imaplib run failed");
}
BENCHMARK(BM_PythonImaplibSameCommands)->Iterations(10)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_BareClientSameCommands(benchmark::State& state) {
  run_client(state, run_bare, "the bare client did not fetch the 50 bodies");
}
BENCHMARK(BM_BareClientSameCommands)->Iterations(40)->Unit(benchmark::kMillisecond)->UseManualTime();

// The three clients in turn, one check each per round, the order rotated from round to round:
// the machine's speed, which drifts over a run, then weighs on all three alike. The counters are
// the ratios of ours to imaplib's and to the floor's, of the summed times and the rounds' median.
void BM_SideBySide(benchmark::State& state) {
  Setup& s = setup();
  Run (*const clients[3])(Setup&) = {run_ours, run_python, run_bare};
  double wall[3] = {}, cpu[3] = {};
  std::vector<double> to_python, to_bare;
  int round = 0;
  for (auto _ : state) {
    Run runs[3];
    for (int k = 0; k < 3; ++k) {
      const int c = (round + k) % 3;
      runs[c] = clients[c](s);
    }
    ++round;
    if (!runs[0].ok || !runs[1].ok || !runs[2].ok) {
      state.SkipWithError("a client did not fetch the 50 replies");
      break;
    }
    for (int c = 0; c < 3; ++c) {
      wall[c] += runs[c].wall;
      cpu[c] += runs[c].cpu;
    }
    to_python.push_back(runs[0].wall / runs[1].wall);
    to_bare.push_back(runs[0].wall / runs[2].wall);
    state.SetIterationTime(runs[0].wall);
  }
  if (to_python.empty()) return;
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  state.counters["ours_ms"] = 1000 * wall[0] / round;
  state.counters["imaplib_ms"] = 1000 * wall[1] / round;
  state.counters["bare_ms"] = 1000 * wall[2] / round;
  state.counters["wall_vs_imaplib"] = wall[0] / wall[1];
  state.counters["median_vs_imaplib"] = median(to_python);
  state.counters["cpu_vs_python"] = cpu[0] / cpu[1];
  state.counters["wall_vs_bare"] = wall[0] / wall[2];
  state.counters["median_vs_bare"] = median(to_bare);
}
BENCHMARK(BM_SideBySide)->Iterations(20)->Unit(benchmark::kMillisecond)->UseManualTime();

std::string unclosed_quotes() {
  std::string html = "reply ";
  while (html.size() < 64 * 1024) html += "<blockquote";
  return html;
}

void BM_HtmlToText64K(benchmark::State& state) {
  const std::string html = html_reply();
  for (auto _ : state) benchmark::DoNotOptimize(core::mail::_html_to_text(html));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_HtmlToText64K)->Unit(benchmark::kMicrosecond);

// The body step of one picked reply: parsing the fetched 64 KB message and building its preview.
void BM_ExtractTextBody64K(benchmark::State& state) {
  const std::string m = message(kMessages);
  for (auto _ : state) benchmark::DoNotOptimize(core::mail::_extract_text_body(m));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.size()));
}
BENCHMARK(BM_ExtractTextBody64K)->Unit(benchmark::kMicrosecond);

// The header step of one examined message: the fields the check reads from its header block.
void BM_ParseReplyHeaders(benchmark::State& state) {
  const std::string m = message(kMessages);
  const std::string header = m.substr(0, m.find("\r\n\r\n") + 4);
  for (auto _ : state) benchmark::DoNotOptimize(core::mail::parse_reply_headers(header));
}
BENCHMARK(BM_ParseReplyHeaders)->Unit(benchmark::kMicrosecond);

void BM_HtmlToTextUnclosedBlockquote64K(benchmark::State& state) {
  const std::string html = unclosed_quotes();
  for (auto _ : state) benchmark::DoNotOptimize(core::mail::_html_to_text(html));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_HtmlToTextUnclosedBlockquote64K)->Unit(benchmark::kMicrosecond);

void BM_PythonReHtmlToText64K(benchmark::State& state) {
  testing::TempDir dir("html-bench");
  const fs::path input = dir.path() / "reply.html";
  std::ofstream(input, std::ios::binary) << html_reply();
  const fs::path script = dir.path() / "convert.py";
  std::ofstream(script) << R"PY(import html, re, sys, time
raw = open(sys.argv[1], encoding='utf-8').read()
def html_to_text(raw):
    text = raw
    for _ in range(32):
        new = re.sub(r"(?is)<blockquote\b[^>]*>(?:(?!<blockquote\b).)*?</blockquote>", "\n", text)
        if new == text:
            break
        text = new
    text = re.sub(r"(?is)<(?:style|script)\b.*?</(?:style|script)\s*>", " ", text)
    text = re.sub(r"(?i)<br\b[^>]*/?>|</(?:p|div|tr|li|h[1-6]|blockquote|table)\s*>", "\n", text)
    text = re.sub(r"<[^>]+>", " ", text)
    text = html.unescape(text)
    lines = [re.sub(r"[ \t]+", " ", line).strip() for line in text.splitlines()]
    return "\n".join(line for line in lines if line).strip()
n = 50
t0 = time.perf_counter()
for _ in range(n):
    html_to_text(raw)
print('%f' % ((time.perf_counter() - t0) / n))
)PY";
  for (auto _ : state) {
    double per_call = 0;
    if (std::sscanf(testing::run_command(testing::python3() + " " + script.string() + " " + input.string())
                        .output.c_str(),
                    "%lf", &per_call) != 1) {
      state.SkipWithError("python3 re run failed");
      continue;
    }
    state.SetIterationTime(per_call);
  }
}
BENCHMARK(BM_PythonReHtmlToText64K)->Iterations(1)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
