// Mail composition: building and serialising a typical campaign mail (2 KB body, signature with a
// 20 KB inline logo) and one carrying 10 MB of attachments, beside python3's
// email.message.EmailMessage (default policy) building and serialising the same messages in the
// same run (goals: 20x its rate for the typical mail, at least its bytes per second for the large
// one); and the HTML cleaner on a 1 MB word-processor paste and on its first 100 KB, beside
// python3's html.parser reading the same documents (goal 3x faster; time per byte at 1 MB within
// 1.5x of that at 100 KB); the cleaning of received mail on a 1 MB newsletter beside python3's
// html.parser reading it (x_python; goals: at least 1, and within 1.3x of gumbo's own parse of it,
// BM_GumboParseFloor/0). The Python side runs /usr/bin/python3 or VOKMAR_TEST_PYTHON.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>
#include <gumbo.h>

#include "bench/support/python_figures.h"
#include "vokmar/core/mail/html.h"
#include "vokmar/core/mail/message.h"
#include "vokmar/core/mail/received_html.h"
#include "vokmar/core/mail/sanitize.h"

namespace {

using namespace vokmar::core::mail;

// Linear congruential generator that keeps its state in 32-bit unsigned arithmetic, where overflow
// wraps. The Python script's rnd() masks with 0xffffffff to get the same wrap, so equal seeds give
// both sides identical bytes. The constants, the shift and the seeds must change in both places
// together.
std::string pseudo_random_bytes(std::size_t n, unsigned seed) {
  std::string out(n, '\0');
  unsigned x = seed;
  for (auto& c : out) {
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 23 of the state. With seed 1 the first state is 1103527590, shifted right
    // by 16 it is 16838, and its low byte is 198.
    c = static_cast<char>(x >> 16);
  }
  return out;
}

// Whole paragraphs are appended until the text reaches 2048 bytes, so the result ends on a
// complete sentence and can exceed 2048 by less than one paragraph.
std::string typical_body() {
  std::string body;
  const std::string paragraph =
      "Gentile Dott.ssa Bianchi, le scrivo perché la vostra azienda ha partecipato alla fiera di "
      "Verona e credo che la nostra soluzione per la gestione dei magazzini possa interessarvi.\n";
  while (body.size() < 2048) body += paragraph;
  return body;
}

// The same body text goes into the HTML and the plain part. python_side() writes both finished
// parts to disk for the script, so the two sides start from equal text and neither is timed on
// composing it. The logo uses seed 1, as in the script.
MimeMessageArgs typical_mail() {
  const std::string body = typical_body();
  return {.mailbox = "mario.rossi@acme.example",
          .display_name = "Mario Rossi",
          .to_email = "anna.bianchi@cliente.example",
          .subject = "Una proposta per la gestione del vostro magazzino",
          .body_html = build_email_html(body, "<p><b>Mario Rossi</b><br><img src=\"cid:logo\" alt=\"Acme\"></p>",
                                        "Per non ricevere altre email risponda STOP.",
                                        "https://t.example/track/open/abc.gif", "it"),
          .body_plain = build_email_plain(body, "Mario Rossi", "Per non ricevere altre email risponda STOP."),
          .inline_images = {{"logo", pseudo_random_bytes(20 * 1024, 1), "png"}},
          .lang = "it",
          .list_unsubscribe = true};
}

// Starts from the typical mail, so the large one still carries both bodies and the inline logo.
// Seeds 2 and 3 give the two 5 MiB files different content, matching the script's pdfs list.
MimeMessageArgs large_mail() {
  MimeMessageArgs a = typical_mail();
  a.attachments = {{"catalogo.pdf", pseudo_random_bytes(5 * 1024 * 1024, 2), "application/pdf"},
                   {"listino.pdf", pseudo_random_bytes(5 * 1024 * 1024, 3), "application/pdf"}};
  return a;
}

// Payload size before any transfer encoding: both bodies, inline images and attachments. For the
// large mail that is 2 x 5242880 + 20480 = 10506240 bytes plus the bodies. body_plain is
// dereferenced without a check, so it must be set.
std::size_t attachment_bytes(const MimeMessageArgs& a) {
  std::size_t n = a.body_html.size() + a.body_plain->size();
  for (const auto& i : a.inline_images) n += i.content.size();
  for (const auto& f : a.attachments) n += f.content.size();
  return n;
}

// A paste from a word processor: styled paragraphs and spans, tables, lists, conditional comments.
std::string word_processor_html(std::size_t size) {
  std::string out =
      "<html xmlns:o=\"urn:schemas-microsoft-com:office:office\"><head><meta charset=utf-8><style>"
      "p.MsoNormal{margin:0cm;font-size:11pt;font-family:Calibri}</style></head><body lang=IT>"
      "<div class=WordSection1>";
  // n numbers the paragraphs and also spaces out the rarer elements: a table after every 10th
  // paragraph and a list after every 25th, so paragraph 50 is followed by both, table first.
  int n = 0;
  // The size is tested before a block is added, so it is a lower bound: the last block and the
  // closing tags go past it.
  while (out.size() < size) {
    ++n;
    out += "<p class=MsoNormal style=\"margin-bottom:6pt;line-height:115%\"><span lang=IT "
           "style=\"font-size:11pt;font-family:&quot;Calibri&quot;,sans-serif;color:#1F3864\">Paragrafo ";
    out += std::to_string(n);
    out += ": la nostra offerta comprende <b>installazione</b>, <i>formazione</i> e assistenza "
           "&egrave; garantita per dodici mesi.<o:p></o:p></span></p>\n";
    if (n % 10 == 0)
      out += "<table class=MsoTableGrid border=1 cellspacing=0 cellpadding=0><tr><td width=200 valign=top "
             "style=\"border:solid windowtext 1pt\"><p class=MsoNormal>Voce</p></td><td><p class=MsoNormal>"
             "Prezzo &euro; 1.200</p></td></tr></table>\n";
    if (n % 25 == 0)
      out += "<!--[if !supportLists]--><ul><li style=\"mso-list:l0 level1 lfo1\">Punto</li></ul><!--[endif]-->\n";
  }
  out += "</div></body></html>";
  return out;
}

// Returns the first size bytes of one shared document, made once per size. References into a
// std::map survive later insertions, so a caller may keep the result while other sizes are
// requested.
const std::string& paste(std::size_t size) {
  static std::map<std::size_t, std::string> docs;
  auto& doc = docs[size];
  // An empty string marks a size not yet generated; operator[] has just inserted it.
  if (doc.empty()) {
    static const std::string whole = word_processor_html(1024 * 1024);
    // The cut is by byte count and may fall inside a tag or leave elements open. The generated
    // text is pure ASCII, with accents written as entities, so no UTF-8 sequence can be split and
    // Python can decode the file. The length is exactly the requested size for the sizes used
    // here, which the parse_<bytes>_per_s lookups depend on.
    doc = whole.substr(0, size);
  }
  return doc;
}

// A received newsletter: nested layout tables with inline styles, headings, lists, tracked links,
// remote images and a style block, as mailing tools write them.
std::string newsletter_html(std::size_t size) {
  std::string out =
      "<!DOCTYPE html><html><head><meta charset=utf-8><title>Novit&agrave;</title><style>body{margin:0}"
      ".btn{background:#0a66c2}</style></head><body bgcolor=\"#f4f4f4\"><table width=\"100%\" "
      "cellpadding=0 cellspacing=0 border=0><tr><td align=center>";
  int n = 0;
  while (out.size() < size) {
    ++n;
    // The number goes into the heading, the image address and the link, so no two articles are
    // identical.
    const std::string id = std::to_string(n);
    out += "<table width=\"600\" cellpadding=\"0\" cellspacing=\"0\" style=\"background-color:#ffffff; "
           "border:1px solid #dddddd\"><tr><td style=\"padding:10px; font-family:Arial, sans-serif\">"
           "<h2 style=\"margin:0 0 8px 0; color:#333\">Articolo " +
           id +
           "</h2><img src=\"https://img.example/a" + id +
           ".png\" width=\"580\" alt=\"Immagine\"><p style=\"font-size:14px; line-height:1.4\">Il nuovo "
           "<b>catalogo</b> &egrave; online: prezzi aggiornati, <i>novit&agrave;</i> e offerte.</p><ul>"
           "<li>Fiera di Verona</li><li>Listino &euro; 1.200</li></ul><a href=\"https://t.example/c/" +
           id +
           "?utm_source=news&amp;utm_medium=mail\" style=\"color:#0a66c2; text-decoration:none\" "
           "onclick=\"track()\">Leggi tutto</a></td></tr></table>\n";
  }
  out += "</td></tr></table><img src=\"https://t.example/open.gif\" width=1 height=1></body></html>";
  return out;
}

// Built once and left whole, closing tags included. It is therefore longer than 1048576 bytes,
// which keeps its Python figure under a different key from the 1 MiB paste.
const std::string& newsletter() {
  static const std::string doc = newsletter_html(1024 * 1024);
  return doc;
}

// --- the Python side, run once ---

constexpr const char* kPythonSide = R"PY(
import sys, time, html.parser
from email.message import EmailMessage
from email import policy

def rnd(n, seed):
    out = bytearray(n); x = seed
    for i in range(n):
        x = (x * 1103515245 + 12345) & 0xffffffff
        out[i] = (x >> 16) & 0xff
    return bytes(out)

html_body = open(sys.argv[1], encoding='utf-8').read()
plain_body = open(sys.argv[2], encoding='utf-8').read()
logo = rnd(20 * 1024, 1)
pdfs = [rnd(5 * 1024 * 1024, 2), rnd(5 * 1024 * 1024, 3)]

def build(attach):
    m = EmailMessage(policy=policy.default)
    m['From'] = 'Mario Rossi <mario.rossi@acme.example>'
    m['To'] = 'anna.bianchi@cliente.example'
    m['Subject'] = 'Una proposta per la gestione del vostro magazzino'
    m['Message-ID'] = '<1.2.3@acme.example>'
    m['Reply-To'] = 'mario.rossi@acme.example'
    m['List-Unsubscribe'] = '<mailto:mario.rossi@acme.example?subject=unsubscribe>'
    m.set_content(plain_body)
    m.add_alternative(html_body, subtype='html')
    m['Content-Language'] = 'it'
    m.get_payload()[1].add_related(logo, maintype='image', subtype='png', cid='<logo>', disposition='inline')
    if attach:
        for i, p in enumerate(pdfs):
            m.add_attachment(p, maintype='application', subtype='pdf', filename='doc%d.pdf' % i)
    return m.as_bytes(policy=policy.SMTP)

def rate(fn, min_time=1.0):
    n = 0; start = time.perf_counter()
    while True:
        fn(); n += 1
        el = time.perf_counter() - start
        if el >= min_time: return n / el

print('typical_per_s', rate(lambda: build(False)))
print('large_per_s', rate(lambda: build(True), 2.0))
for path in sys.argv[3:]:
    doc = open(path, encoding='utf-8').read()
    def parse():
        p = html.parser.HTMLParser(convert_charrefs=True); p.feed(doc); p.close()
    print('parse_%d_per_s' % len(doc.encode('utf-8')), rate(parse))
)PY";

// Runs the script on the first call and keeps its figures for the whole process. The library may
// call a benchmark function several times while it settles the iteration count, and several
// benchmarks share these figures, so without the static the script would run again each time.
// Callers ask for them after their timing loop, which keeps the script's run out of the measured
// time.
const std::map<std::string, double>& python_side() {
  static const std::map<std::string, double> figures = [] {
    std::map<std::string, double> out;
    const std::string python = vokmar::testing::python3();
    // The process id in the name keeps two simultaneous runs from overwriting or deleting each
    // other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("mail_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const MimeMessageArgs typical = typical_mail();
    // Each stream is a temporary destroyed at the end of its statement, so every file is flushed
    // and closed before the command starts.
    std::ofstream(dir / "side.py") << kPythonSide;
    std::ofstream(dir / "body.html", std::ios::binary) << typical.body_html;
    std::ofstream(dir / "body.txt", std::ios::binary) << *typical.body_plain;
    std::ofstream(dir / "paste_100k.html", std::ios::binary) << paste(100 * 1024);
    std::ofstream(dir / "paste_1m.html", std::ios::binary) << paste(1024 * 1024);
    std::ofstream(dir / "newsletter.html", std::ios::binary) << newsletter();
    // Argument order matters: the script reads the HTML body from argv[1], the plain body from
    // argv[2], and treats everything after them as documents to parse. It names each parse figure
    // by the document's byte length, so a file added at the end needs no change in the script.
    const std::string cmd = "'" + python + "' '" + (dir / "side.py").string() + "' '" + (dir / "body.html").string() +
                            "' '" + (dir / "body.txt").string() + "' '" + (dir / "paste_100k.html").string() + "' '" +
                            (dir / "paste_1m.html").string() + "' '" + (dir / "newsletter.html").string() +
                            "'";
    out = bench_support::command_figures(cmd);
    std::filesystem::remove_all(dir);
    return out;
  }();
  return figures;
}

// The arguments are prepared once outside the loop, so an iteration covers building the message
// tree and serialising it, the same two steps the script's build() performs.
void BM_TypicalMail(benchmark::State& state) {
  const MimeMessageArgs args = typical_mail();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string wire = build_mime_message(args).serialize();
    bytes = wire.size();
    benchmark::DoNotOptimize(wire.data());
  }
  // A figure absent from the map becomes 0, so the benchmark still reports its own numbers.
  const double py = python_side().count("typical_per_s") ? python_side().at("typical_per_s") : 0;
  state.counters["mails_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["python_mails_per_s"] = py;
  state.counters["wire_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations());
}

void BM_LargeMail(benchmark::State& state) {
  const MimeMessageArgs args = large_mail();
  for (auto _ : state) {
    const std::string wire = build_mime_message(args).serialize();
    benchmark::DoNotOptimize(wire.data());
  }
  const double py = python_side().count("large_per_s") ? python_side().at("large_per_s") : 0;
  // Both sides' bytes per second use the same unencoded payload size, so their ratio equals the
  // ratio of mails per second. At 10 mails per second the large mail counts as roughly 105 MB per
  // second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * attachment_bytes(args)));
  state.counters["python_bytes_per_s"] = py * static_cast<double>(attachment_bytes(args));
  state.counters["python_mails_per_s"] = py;
}

void BM_SanitizePaste(benchmark::State& state) {
  const std::string& doc = paste(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const std::string cleaned = sanitize_signature_html(doc);
    benchmark::DoNotOptimize(cleaned.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  // The key is rebuilt from the document's length: the 100 KiB paste looks up parse_102400_per_s.
  // The lookup works only if python_side() wrote a file of that same length.
  const std::string key = "parse_" + std::to_string(doc.size()) + "_per_s";
  const double py = python_side().count(key) ? python_side().at(key) : 0;
  state.counters["python_bytes_per_s"] = py * static_cast<double>(doc.size());
  // The rate in bytes per second is inverted, giving seconds per byte: 1 MiB cleaned in 10 ms
  // yields about 9.5e-9. Comparing this value between the two sizes shows whether the cost grows
  // faster than the input.
  state.counters["ns_per_byte"] = benchmark::Counter(static_cast<double>(state.iterations() * doc.size()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The floor under the sanitizer: gumbo's own parse of the same document with the sanitizer's options
// (a fragment in a div, no error list), the tree freed, nothing walked or written. Argument 0: the
// newsletter.
void BM_GumboParseFloor(benchmark::State& state) {
  const std::string& doc =
      state.range(0) == 0 ? newsletter() : paste(static_cast<std::size_t>(state.range(0)));
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  // Parsing as the content of a div avoids the html, head and body elements that a full document
  // parse would create around it.
  options.fragment_context = GUMBO_TAG_DIV;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  for (auto _ : state) {
    GumboOutput* out = gumbo_parse_with_options(&options, doc.data(), doc.size());
    benchmark::DoNotOptimize(out);
    // Freed inside the loop, so the floor includes releasing the tree. The same options must be
    // passed because they hold the deallocator that pairs with the allocator used by the parse.
    gumbo_destroy_output(&options, out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  const std::string key = "parse_" + std::to_string(doc.size()) + "_per_s";
  const double py = python_side().count(key) ? python_side().at(key) : 0;
  state.counters["python_bytes_per_s"] = py * static_cast<double>(doc.size());
}

// The cleaning of received mail on the newsletter, beside python3's html.parser reading it.
void BM_SanitizeReceivedNewsletter(benchmark::State& state) {
  const std::string& doc = newsletter();
  for (auto _ : state) {
    const std::string cleaned = sanitize_received_html(doc);
    benchmark::DoNotOptimize(cleaned.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  const std::string key = "parse_" + std::to_string(doc.size()) + "_per_s";
  const double py = python_side().count(key) ? python_side().at(key) : 0;
  state.counters["python_bytes_per_s"] = py * static_cast<double>(doc.size());
  // The iteration count divided by Python's rate is divided again by elapsed time, leaving our
  // documents per second over Python's: 200 against 50 gives 4. When Python's figure is absent the
  // counter is 0, avoiding a division by zero.
  state.counters["x_python"] = benchmark::Counter(
      py > 0 ? static_cast<double>(state.iterations()) / py : 0, benchmark::Counter::kIsRate);
}

// Hostile input: 100,000 unclosed nested divisions (a 500 KB body).
void BM_SanitizeUnclosedDivs(benchmark::State& state) {
  std::string doc;
  // Each division opens inside the previous one, so the tree is as deep as the input allows:
  // 100000 levels from 500001 bytes, the last byte being the text. This exposes costs that grow
  // with depth, which the other documents barely touch.
  for (int i = 0; i < 100000; ++i) doc += "<div>";
  doc += "x";
  for (auto _ : state) benchmark::DoNotOptimize(sanitize_signature_html(doc).data());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

BENCHMARK(BM_TypicalMail)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LargeMail)->Unit(benchmark::kMillisecond);
// These sizes must match the pastes written by python_side(); another size would find no Python
// figure and report 0.
BENCHMARK(BM_SanitizePaste)->Arg(100 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond);
// Covers both paste sizes and the newsletter, so each cleaner's time can be set against the bare
// parse of the same document.
BENCHMARK(BM_GumboParseFloor)->Arg(100 * 1024)->Arg(1024 * 1024)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SanitizeUnclosedDivs)->Unit(benchmark::kMillisecond);
// Wall time makes the x_python rate comparable with the script, which measures with perf_counter.
BENCHMARK(BM_SanitizeReceivedNewsletter)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// Expands to main(), so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
