// HTML-to-text conversion and message reading of uploaded e-mail samples at 512 KiB, 1 MiB and
// 2 MiB (the largest upload): ordinary newsletter HTML, HTML built against backtracking matchers
// (100,000 start tags of script without an end tag, long runs of "<"), and a multipart message.
// Goal: each under 50 ms at 2 MiB, the time growing linearly with the size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "vokmar/core/text/email_extract.h"

namespace {

using vokmar::core::text::email_extract::_parse_eml;
using vokmar::core::text::email_extract::_strip_html;

constexpr std::size_t kKiB = 1024;

std::string newsletter(std::size_t size) {
  std::string out =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Novit&agrave; di marzo</title>"
      "<style type=\"text/css\">body{font-family:Arial}td{padding:4px}</style>"
      "<script type=\"text/javascript\">window.dataLayer=[];function t(){return 1<2;}</script></head><body>\n";
  int item = 0;
  while (out.size() + 1200 < size) {
    ++item;
    out += "<table width=\"600\" cellpadding=\"0\" cellspacing=\"0\"><tr><td class=\"hero\">"
           "<h2 style=\"color:#333\">Offerta n. " + std::to_string(item) + "</h2>"
           "<p>Gentile cliente,<br/>siamo lieti di presentarle le novit&agrave; della settimana: "
           "prezzi da &euro;&nbsp;" + std::to_string(item % 90 + 10) + ",00 &lt;IVA esclusa&gt; e spedizione "
           "gratuita.</p>\n<div>Caff&egrave; in grani, macchine &amp; accessori</div><div><a href=\"https://"
           "example.com/p/" + std::to_string(item) + "?utm_source=newsletter&amp;utm_medium=email\">Scopri "
           "di pi&ugrave;</a></div>\n<!-- blocco " + std::to_string(item) + " --><p>&#8220;Qualit&agrave; "
           "italiana&#8221; &mdash; dal 1950.</p>\n\n\n</td></tr></table>\n";
  }
  out += "<p>Per non ricevere pi&ugrave; questa e-mail, clicca qui.</p></body></html>\n";
  out.resize(size, ' ');
  return out;
}

// 100,000 start tags of script (scaled to the size) that no end tag closes, a closing ">" far
// behind, then runs of "<" that no ">" follows.
std::string adversarial(std::size_t size) {
  const std::size_t tags = 100000 * size / (2048 * kKiB);
  std::string out;
  out.reserve(size);
  for (std::size_t k = 0; k < tags; ++k) out += (k % 2 == 0) ? "<script" : "<style x";
  out += ">";
  for (std::size_t k = 0; k < tags / 10; ++k) out += "<script>a</scripx>";
  while (out.size() < size) out += std::string(4096, '<') + "a ";
  out.resize(size, '<');
  return out;
}

// A multipart message: a base64 attachment, an HTML part and a quoted-printable Latin-1 plain part
// last, so the walk passes over the rest before finding it.
std::string message(std::size_t size) {
  std::string out =
      "From: Mario Rossi <mario@example.com>\r\nTo: cliente@example.com\r\n"
      "Subject: =?utf-8?q?Offerta_caff=C3=A8?= =?utf-8?b?IGUgY2l0dMOg?=\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
      "--b1\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"a.pdf\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n";
  const std::size_t third = size / 3;
  while (out.size() < third) out += "JVBERi0xLjQKJcOkw7zDtsOfCjIgMCBvYmoKPDwvTGVuZ3RoIDMgMCBSL0ZpbHRlci9GbGF0ZUR\r\n";
  out += "\r\n--b1\r\nContent-Type: multipart/alternative; boundary=\"b2\"\r\n\r\n--b2\r\n"
         "Content-Type: text/html; charset=utf-8\r\n\r\n";
  while (out.size() < 2 * third) out += "<p>Gentile cliente, ecco la nostra <b>offerta</b> &egrave; qui.</p>\r\n";
  out += "\r\n--b2\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
  const std::string tail = "\r\n--b2--\r\n\r\n--b1--\r\n";
  while (out.size() + tail.size() + 80 < size) out += "Perch=E9 la qualit=E0 =E8 importante: caff=E8 e citt=E0, ogni gior=\r\nno.\r\n";
  out += tail;
  return out;
}

template <std::string (*Make)(std::size_t)>
void BM_StripHtml(benchmark::State& state) {
  const std::string html = Make(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(_strip_html(html));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(html.size()));
}

void BM_ParseEml(benchmark::State& state) {
  const std::string eml = message(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(_parse_eml(eml));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(eml.size()));
}

#define SIZES ->Arg(512 * kKiB)->Arg(1024 * kKiB)->Arg(2048 * kKiB)->Unit(benchmark::kMillisecond)

BENCHMARK_TEMPLATE(BM_StripHtml, newsletter) SIZES;
BENCHMARK_TEMPLATE(BM_StripHtml, adversarial) SIZES;
BENCHMARK(BM_ParseEml) SIZES;

}  // namespace

BENCHMARK_MAIN();
