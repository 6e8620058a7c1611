/*
 * Checks the reading of received replies in two ways: fixed tables of inputs with known results,
 * and comparisons in which a quick routine must give what a slower, plainer one gives. The HTML
 * conversion is held against a step-by-step rewrite in this test, and the quick header and body
 * readings against their _parsed twins, on stored messages, hand-written edge cases and random
 * edits. Failures are compared as well as results, so an input that makes one side give up has to
 * make the other give up the same way. The generators are seeded, and the stored inputs are read
 * from the test data and fuzz corpus directories, which must exist.
 */
#include "vokmar/core/mail/reply_preview.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include "tests/support/byte_edits.h"
#include "vokmar/core/clock.h"
#include "vokmar/core/mail/base.h"
#include "vokmar/core/text/html_unescape.h"
#include "vokmar/core/text/regex.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::mail {
namespace {

// A name that cannot be opened leaves the buffer empty, and parsing empty text throws, so a
// missing table fails the test instead of passing with no cases.
boost::json::value read_json(const std::string& name) {
  std::ifstream in(std::string(VOKMAR_TEST_DATA_DIR) + "/reply_preview/" + name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return boost::json::parse(buffer.str());
}

// Every input of the shared table against what Python's re, html.unescape and splitlines give
// (html_to_text.json, made by make_html_to_text.py).
TEST(ReplyPreview, HtmlToTextAgreesWithPython) {
  const auto cases = read_json("html_to_text.json").as_array();
  // Guards against a table that has shrunk to little or nothing, for which the loop below would
  // pass without checking much.
  ASSERT_GT(cases.size(), 30u);
  for (const auto& c : cases) {
    const std::string input(c.at("input").as_string());
    const std::string expected(c.at("expected").as_string());
    EXPECT_EQ(_html_to_text(input), expected) << "input: " << input;
  }
}

// The conversion as plainly written: every pattern applied in turn to a new copy, the lines split
// into strings. The conversion in use skips work whose result is known; it must give the same text.
std::string plain_html_to_text(std::string_view raw) {
  namespace rx = text::regex;
  // The lookahead forbids another opening blockquote inside the match, so one pass removes
  // innermost blocks only. For "<blockquote>a<blockquote>b</blockquote>c</blockquote>" the first
  // pass takes the inner block, leaving the outer one around "a", a line break and "c", and the
  // second pass takes that. The \b keeps a tag such as <blockquotes> from counting as a quote.
  static const rx::Regex kQuote(R"((?is)<blockquote\b[^>]*>(?:(?!<blockquote\b).)*?</blockquote>)");
  // The bracketed classes spell out U+0130 and U+0131 beside i, because Python's case-insensitive
  // matching treats the dotted capital and the dotless letter as equal to i. The opening and
  // closing names need not agree, so a style element is also ended by a closing script tag.
  // Without a closing tag nothing matches here, and the content stays as text.
  static const rx::Regex kStyle("(?is)<(?:style|scr[i\xC4\xB0\xC4\xB1]pt)\\b.*?</(?:style|scr[i\xC4\xB0\xC4\xB1]pt)\\s*>");
  static const rx::Regex kBreak(
      "(?i)<br\\b[^>]*/?>|</(?:p|d[i\xC4\xB0\xC4\xB1]v|tr|l[i\xC4\xB0\xC4\xB1]|h[1-6]|blockquote|table)\\s*>");
  // At least one character is needed between the brackets, so "<>" stays as text, and so does a
  // '<' with no '>' after it.
  static const rx::Regex kTag("<[^>]+>");
  std::string s(raw);
  // Ends early once a pass changes nothing. At the cap, the outer levels of a deeper nest keep
  // their text and lose only their tags in the later steps.
  for (int pass = 0; pass < HTML_QUOTE_REMOVAL_PASSES; ++pass) {
    std::string next = kQuote.sub(s, [](const rx::Match&) { return std::string("\n"); });
    if (next == s) break;
    s = std::move(next);
  }
  // The order of the steps from here on matters. Styles and scripts go while their tags still mark
  // where they end, and line-ending tags are turned into breaks before the general tag pattern
  // would make them blanks. References are decoded last, so "&lt;b&gt;" ends as the visible text
  // "<b>" and is not removed as a tag.
  s = kStyle.sub(s, [](const rx::Match&) { return std::string(" "); });
  s = kBreak.sub(s, [](const rx::Match&) { return std::string("\n"); });
  s = kTag.sub(s, [](const rx::Match&) { return std::string(" "); });
  s = text::html::unescape(s);
  std::string out;
  for (const std::string& line : text::splitlines(s)) {
    std::string collapsed;
    // Collapses runs of spaces and tabs only, so a space, a tab and another space between two
    // words become one space. Other kinds of blank inside a line are copied as they are.
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == ' ' || line[i] == '\t') {
        collapsed += ' ';
        while (i + 1 < line.size() && (line[i + 1] == ' ' || line[i + 1] == '\t')) ++i;
      } else {
        collapsed += line[i];
      }
    }
    const std::string_view trimmed = text::strip(collapsed);
    // Lines left with nothing are skipped before the separator is written, so the result never
    // holds an empty line between two others.
    if (trimmed.empty()) continue;
    if (!out.empty()) out += '\n';
    out += trimmed;
  }
  return std::string(text::strip(out));
}

// Texts built from the pieces the patterns and the line split react to (mixed case, nesting,
// broken tags, references, every kind of line break and blank, invalid bytes): `count` of them,
// each of up to `most` pieces.
std::vector<std::string> generated_html(int count_of_texts, int most, unsigned seed) {
  // `most` must be positive, since it is used as a divisor, and a text gets from 0 to most - 1
  // pieces: with 40, at most 39, and sometimes none. The sequence of std::mt19937 is fixed by the
  // standard, so a seed gives the same texts on each run.
  std::vector<std::string> inputs;
  // Pieces are joined with nothing between them, so neighbours can form new constructs: "<", "i"
  // and ">" make a tag, and "&#" followed by "x" starts a hexadecimal reference.
  const std::vector<std::string> pieces = {
      "<blockquote>", "<BLOCKQUOTE class=\"q\">", "</blockquote>", "</BlockQuote >", "<blockquotes>", "<style>",
      "</style >", "<script type=x>", "</SCR\xC4\xB0PT>", "<br>", "<br/>", "<BR class=a >", "</p>", "</DIV >",
      "</li>", "</h3>", "</table>", "</tr>", "<div>", "<", ">", "<a href='x'>", "&amp;", "&nbsp;", "&#39;",
      "&#x1F600;", "&ampx", "&notit;", "&", "&#", " ", "\t", "  \t ", "\n", "\r\n", "\r", "\v", "\f", "\x1c",
      "\xc2\x85", "\xe2\x80\xa8", "\xc2\xa0", "\xe3\x80\x80", "testo", "\xc3\xa9", "\xff", "\xc3", "i", "x"};
  std::mt19937 random(seed);
  for (int n = 0; n < count_of_texts; ++n) {
    std::string input;
    const int count = static_cast<int>(random() % static_cast<unsigned>(most));
    for (int k = 0; k < count; ++k) input += pieces[random() % pieces.size()];
    inputs.push_back(std::move(input));
  }
  return inputs;
}

// The shared table and thousands of generated texts.
TEST(ReplyPreview, HtmlToTextAgreesWithThePlainConversion) {
  std::vector<std::string> inputs;
  const boost::json::value table = read_json("html_to_text.json");
  for (const auto& c : table.as_array()) inputs.emplace_back(c.at("input").as_string());
  for (std::string& input : generated_html(4000, 40, 48)) inputs.push_back(std::move(input));
  std::string nested;
  // Forty levels against a cap of 32 passes: each pass strips one level, so 8 outer levels remain,
  // and both conversions must agree on what is left of them.
  for (int depth = 0; depth < 40; ++depth) nested = "<blockquote>a" + nested + "b</blockquote> c ";
  inputs.push_back(nested);
  // Long texts with tags that never close, or close only at the very end.
  std::string open_tags;
  // Each '<' is a possible start of a tag whose end never comes, which is the costly case for the
  // tag pattern. With a '>' added at the very end, the first '<' starts a single match that
  // swallows the whole text, because the pattern lets '<' stand inside a tag.
  for (int k = 0; k < 30000; ++k) open_tags += "<a";
  inputs.push_back(open_tags);
  inputs.push_back(open_tags + ">");
  inputs.push_back(std::string(60000, '<') + "x>");
  for (const std::string& input : inputs) {
    // An empty optional stands for a regex limit error, so the two conversions must give up on the
    // same inputs as well as agree on the text. An exception of another type is not caught and
    // fails the test.
    std::optional<std::string> want, got;
    try {
      want = plain_html_to_text(input);
    } catch (const text::regex::RegexLimitError&) {
    }
    try {
      got = _html_to_text(input);
    } catch (const text::regex::RegexLimitError&) {
    }
    ASSERT_EQ(got, want) << "input: " << text::py_repr(input);
  }
}

// The head of the conversion, worked out a piece at a time and stopped early, is the head of the
// whole conversion: long generated texts (pieces cut before references, lines going on across
// them), long lines, long references, at lengths around and beyond their ends.
TEST(ReplyPreview, HtmlToTextHeadIsTheHeadOfTheWholeText) {
  std::vector<std::string> inputs = generated_html(300, 3000, 7);
  // Valid UTF-8 is what is worked out piece by piece.
  for (std::string& input : inputs) input = text::to_valid_utf8(input);
  // A long line with a single reference in its middle: the five characters "&amp;" must come out
  // as one '&' wherever the work is divided.
  inputs.push_back(std::string(20000, 'x') + "&amp;" + std::string(20000, 'y'));
  // The 9000 blanks must collapse to one, and the 9000 zeros belong to one reference, which
  // decodes to 'A' (65). The first line therefore comes out as "a Ab", and the 5000 bare
  // ampersands after the carriage return stay as text.
  inputs.push_back("a" + std::string(9000, ' ') + "&#" + std::string(9000, '0') + "65;b\r" + std::string(5000, '&') + "\nc");
  // Each sum is a finished temporary before push_back can move the vector's storage, so reading
  // elements while appending is sound here.
  for (int k = 0; k < 3; ++k) inputs.push_back(inputs[k] + inputs[k + 1] + inputs[k + 2]);
  for (const std::string& input : inputs) {
    std::optional<std::string> whole;
    try {
      whole = _html_to_text(input);
    } catch (const text::regex::RegexLimitError&) {
      // With no whole text there is nothing to take a head of, so such an input is left out.
      continue;
    }
    const std::size_t length = text::length(*whole);
    // Besides nothing, one character and two fixed cuts, the lengths cover the exact end of the
    // text and one past it, where the head must be the whole text.
    for (const std::size_t max : {std::size_t{0}, std::size_t{1}, std::size_t{37}, std::size_t{2000}, length, length + 1}) {
      const std::string head = _html_to_text_head(input, max);
      // Both sides are cut to max first, so the function may return more than max characters. What
      // is checked is that its first max are right.
      ASSERT_EQ(text::head(head, max), text::head(*whole, max)) << "max " << max << " of " << text::py_repr(input);
    }
  }
}

// No quote is ever closed, so the quote pattern matches nothing and each tag turns into a blank.
// Every "<blockquote>q" adds " q", two characters, which makes 5 + 5000 * 2 = 10005 in all.
TEST(ReplyPreview, HtmlToTextKeepsManyUnclosedQuotesAsText) {
  std::string html = "reply";
  for (int i = 0; i < 5000; ++i) html += "<blockquote>q";
  const std::string text = _html_to_text(html);
  EXPECT_EQ(text.substr(0, 7), "reply q");
  EXPECT_EQ(text.size(), std::string("reply").size() + 5000 * 2);
}

TEST(ReplyPreview, DecodeMimeHeader) {
  struct Case {
    const char* raw;
    const char* decoded;
  };
  // Blanks vanish only between two encoded words and stay next to ordinary text, which is why the
  // row with tabs gives "ab c". In the q form "=E8" is one byte of the named charset, here è,
  // which takes two bytes in UTF-8. An unknown charset gives back the whole value, its plain tail
  // included, and "x" is not an encoding, so that text is no encoded word at all.
  const Case cases[] = {
      {"", ""},
      {"Re: Offerta", "Re: Offerta"},
      {"=?utf-8?q?Cancellami?=", "Cancellami"},
      {"=?UTF-8?B?Q2FuY2VsbGFtaQ==?=", "Cancellami"},
      {"Re: =?iso-8859-1?q?caff=E8?= buono", "Re: caff\xC3\xA8 buono"},
      {"=?utf-8?q?a?= =?utf-8?q?b?=", "ab"},                    // blanks between adjacent words dropped
      {"=?utf-8?q?a?=\t \t=?utf-8?q?b?= c", "ab c"},
      {"=?utf-8?q?a?= x =?utf-8?q?b?=", "a x b"},
      {"=?utf-8*it?q?ciao?=", "ciao"},
      {"=?windows-1252?q?=80uro?=", "\xE2\x82\xAC" "uro"},
      {"=?x-unknown?q?abc?= tail", "=?x-unknown?q?abc?= tail"},  // unknown charset: raw
      {"=?utf-8?x?abc?=", "=?utf-8?x?abc?="},                       // not an encoded word
      {"=? broken", "=? broken"},
      {"plain =?utf-8?q?=C3=A9?=", "plain \xC3\xA9"},
  };
  for (const Case& c : cases) EXPECT_EQ(_decode_mime_header(c.raw), c.decoded) << c.raw;
}

TEST(ReplyPreview, ParseImapDate) {
  using std::chrono::minutes;
  struct Case {
    const char* text;
    const char* iso;  // nullptr: not readable
  };
  // Two-digit years go to the nearer century, 99 to 1999 and 25 to 2025. A zone name that is not
  // known falls back to UTC, whereas the numeric zone +2400 makes the whole date unreadable, as
  // does a day that its month does not have.
  const Case cases[] = {
      {"Wed, 05 Mar 2025 10:20:30 +0200", "2025-03-05T10:20:30+02:00"},
      {"05 Mar 2025 10:20:30 +0200", "2025-03-05T10:20:30+02:00"},
      {"5 March 2025 10:20 -0530", "2025-03-05T10:20:00-05:30"},
      {"Wed, 05 Mar 2025 10:20:30 -0000", "2025-03-05T10:20:30+00:00"},
      {"Wed, 05 Mar 2025 10:20:30", "2025-03-05T10:20:30+00:00"},
      {"Wed, 05 Mar 2025 10:20:30 XYZ", "2025-03-05T10:20:30+00:00"},
      {"Wed, 05 Mar 2025 10:20:30 GMT", "2025-03-05T10:20:30+00:00"},
      {"Wed, 05 Mar 2025 10:20:30 EST", "2025-03-05T10:20:30-05:00"},
      {"Wed, 05 Mar 2025 10:20:30 pdt", "2025-03-05T10:20:30-07:00"},
      {"05 Mar 99 10:20:30 +0000", "1999-03-05T10:20:30+00:00"},
      {"05 Mar 25 10:20:30 +0100", "2025-03-05T10:20:30+01:00"},
      {"Mar 05 2025 10:20:30 +0100", "2025-03-05T10:20:30+01:00"},
      {"05-Mar-2025 10:20:30 +0100", "2025-03-05T10:20:30+01:00"},
      {"05 Mar 2025 10:20:30+0100", "2025-03-05T10:20:30+01:00"},
      {"05 Mar 2025 10.20.30 +0100", "2025-03-05T10:20:30+01:00"},
      {"not a date", nullptr},
      {"31 Feb 2025 10:20:30 +0000", nullptr},
      {"05 Mar 2025 25:20:30 +0000", nullptr},
      {"05 Foo 2025 10:20:30 +0000", nullptr},
      {"05 Mar 2025 10:20:30 +2400", nullptr},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_rfc5322_date(c.text);
    if (!c.iso) {
      EXPECT_FALSE(parsed) << c.text;
      continue;
    }
    // Must be an ASSERT: it leaves the test when there is no value, before the next line
    // dereferences it.
    ASSERT_TRUE(parsed) << c.text;
    // The expected texts keep offsets such as +02:00, so ensure_utc must not shift a date that
    // already carries its zone.
    EXPECT_EQ(isoformat(ensure_utc(*parsed)), c.iso) << c.text;
  }
  // Absent, empty and unreadable: the time of the check, in UTC.
  FixedClock clock(Instant{std::chrono::seconds{1'700'000'000}});
  // The FixedClock above is not handed to any call, yet the fallback must yield its instant, so it
  // has to stay in scope around this loop.
  for (std::optional<std::string_view> text : {std::optional<std::string_view>{}, std::optional<std::string_view>{""},
                                               std::optional<std::string_view>{"garbage"}}) {
    const DateTime d = _parse_imap_date(text);
    EXPECT_EQ(d.instant(), Instant{std::chrono::seconds{1'700'000'000}});
    EXPECT_EQ(d.offset, std::chrono::minutes{0});
  }
}

TEST(ReplyPreview, ReplyHeaders) {
  // The In-Reply-To given twice shows that the first one counts and loses its surrounding blanks.
  // In the subject, "=3A" is a colon and the underscore a blank, giving "Re: Offerta".
  const ReplyHeaders h = parse_reply_headers(
      "Message-ID: <r1@example.org>\r\n"
      "In-Reply-To:   <orig@vokmar>  \r\n"
      "In-Reply-To: <second@vokmar>\r\n"
      "From: \"Mario Rossi\" <mario@example.org>\r\n"
      "Subject: =?utf-8?q?Re=3A_Offerta?=\r\n"
      "Date: Wed, 05 Mar 2025 10:20:30 +0200\r\n\r\n");
  EXPECT_EQ(h.message_id, "<r1@example.org>");
  EXPECT_EQ(h.in_reply_to, "<orig@vokmar>");
  EXPECT_EQ(h.from_email, "mario@example.org");
  EXPECT_EQ(h.subject, "Re: Offerta");
  EXPECT_EQ(h.date, "Wed, 05 Mar 2025 10:20:30 +0200");

  struct Case {
    const char* headers;
    std::optional<std::string> in_reply_to;
    std::string from;
  };
  // An address is given only when From holds exactly one: two addresses, a group or text that is
  // no address give an empty string. A blank In-Reply-To must read as absent, not as an empty
  // value.
  const Case cases[] = {
      {"From: a@example.org\r\n\r\n", std::nullopt, "a@example.org"},
      {"In-Reply-To:   \r\nFrom: a@example.org, b@example.org\r\n\r\n", std::nullopt, ""},
      {"In-Reply-To: x\r\nFrom: not an address at all\r\n\r\n", "x", ""},
      {"Subject: hi\r\n\r\n", std::nullopt, ""},
      {"From: Group: a@example.org;\r\n\r\n", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const ReplyHeaders r = parse_reply_headers(c.headers);
    EXPECT_EQ(r.in_reply_to, c.in_reply_to) << c.headers;
    EXPECT_EQ(r.from_email, c.from) << c.headers;
    EXPECT_EQ(r.message_id, "") << c.headers;
  }
  // Raw 8-bit bytes that are not UTF-8 become U+FFFD in every field.
  const ReplyHeaders raw = parse_reply_headers("Message-ID: <caff\xE8@x>\r\nIn-Reply-To: <\xFF@y>\r\nSubject: caff\xE8\r\n\r\n");
  // The single byte E8 is not a complete UTF-8 sequence, so it becomes one U+FFFD, written EF BF
  // BD, and the characters around it are kept.
  EXPECT_EQ(raw.message_id, "<caff\xEF\xBF\xBD@x>");
  EXPECT_EQ(raw.in_reply_to, "<\xEF\xBF\xBD@y>");
  EXPECT_EQ(raw.subject, "caff\xEF\xBF\xBD");
}

// The quick reading of plain header blocks gives what the MIME library gives, on the mail
// corpus (whole messages and their header blocks), the fuzz seeds, folding and spacing cases,
// and many small edits of them.
TEST(ReplyPreview, PlainHeaderBlocksReadAsTheLibraryReadsThem) {
  // The rows vary what a quick reader could get wrong: letter case of names, folded values, a
  // blank line at the start, a missing last line break, repeated fields, and dots, hyphens and
  // quotes in addresses. Whether a row is read quickly or by the library is not checked, only that
  // both give the same fields.
  std::vector<std::string> raws = {
      "Message-ID: <r1@x.it>\r\nIn-Reply-To:  <a@vokmar> \r\nFrom: M <m@x.it>\r\nSubject: Re: ciao\r\n\r\n",
      "in-reply-to:\r\n\t<piegato@vokmar>\r\nMESSAGE-ID:<b@x.it>\nfrom:a@x.it, b@x.it\n",
      "Subject: =?utf-8?q?Disiscrivimi?=\r\nSubject: seconda\r\nDate: Wed, 05 Mar 2025 10:20:30 +0200\r\n",
      "From: \"Rossi, Mario\" <m@x.it>\r\nIn-Reply-To: <x>\r\n<y>\r\n",
      "\r\nIn-Reply-To: <dopo la riga vuota>\r\n",
      "X-Altro: 1\r\n continua\r\nIn-Reply-To: <c@vokmar>\r\n",
      "In-Reply-To: <senza a capo finale>",
      "In-Reply-To : <con spazio>\r\nFrom: Group: a@x.it;\r\n",
      "From: Mario Rossi <mario.rossi+offerte@mail-1.example.org>\r\n",
      "From:  mario_rossi@example.org \r\n",
      "From: <m@x.it>\r\nFrom: D'Amico-Neri\t<d@x>\r\n",
      "From: M. Rossi <m@x.it>\r\n",
      "From: Mario <m@x.it> (ufficio)\r\n",
      "From: a..b@x.it\r\n",
      "From: .a@x.it\r\n",
      "From: a@x..it\r\n",
      "From: a@-x.it\r\n",
      "From: a@x-.it\r\n",
      "From: a@x.it.\r\n",
      "From: Mario<m@x.it>\r\n",
      "From: a@b@x.it\r\n",
      "From: <>\r\n",
      "From: \"Mario\" <m@x.it>\r\n",
      "From: A <a@ee.xn--org>\r\n",
      "From: b@XN--caf-dma.it\r\n",
      "",
  };
  const auto add_dir = [&raws](const std::filesystem::path& dir, bool header_blocks) {
    // The order of directory entries is unspecified, so the seed picked in a given random round
    // can differ between machines. The failing input printed in full is what reproduces a
    // difference. A directory that does not exist throws.
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      const std::string raw = bytes.str();
      raws.push_back(raw);
      // Keeps what comes before the first blank line, leaving out the line break that ends the
      // last field: "A: 1", a blank line and a body give just "A: 1". Where no blank line is
      // found, the position is npos and the whole text is added a second time.
      if (header_blocks) raws.push_back(raw.substr(0, raw.find("\n\n") == std::string::npos ? raw.find("\r\n\r\n") : raw.find("\n\n")));
    }
  };
  add_dir(std::string(VOKMAR_TEST_DATA_DIR) + "/mail_client/corpus", true);
  add_dir(std::string(VOKMAR_TEST_DATA_DIR) + "/../../fuzz/corpus/reply_preview", false);
  // Two empty optionals compare equal, so an input refused by both readers counts as agreement,
  // and one refused by a single reader as a difference.
  const auto same = [](const std::string& raw) {
    std::optional<ReplyHeaders> quick, parsed;
    try {
      quick = parse_reply_headers(raw);
    } catch (const ReplyBodyError&) {
    }
    try {
      parsed = parse_reply_headers_parsed(raw);
    } catch (const ReplyBodyError&) {
    }
    return quick == parsed;
  };
  for (const std::string& raw : raws) EXPECT_TRUE(same(raw)) << ::testing::PrintToString(raw);
  // The edits draw on characters that mean something in header fields: blanks and line breaks for
  // folding, the colon after a name, and the marks of encoded words, quoted strings, comments and
  // addresses.
  testing::ByteEdits edits(" \t:\r\n-aZ=?<>,\"\\()@;._+'");
  std::size_t differing = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::string raw = edits.edit(raws[edits.next() % raws.size()]);
    // The && counts mismatches only, and the first five are printed. With 12 of them, five texts
    // are shown and the check after the loop reports the 12.
    if (!same(raw) && ++differing <= 5) ADD_FAILURE() << "differs: " << ::testing::PrintToString(raw);
  }
  EXPECT_EQ(differing, 0u);
}

// A message that is one plain text part is read without the MIME library: the preview is the
// one the library's reading gives, on the mail corpus, single parts in many header forms, and
// many small edits of them.
TEST(ReplyPreview, SingleTextPartsReadAsTheLibraryReadsThem) {
  std::vector<std::string> raws;
  for (const char* dir : {"/mail_client/corpus", "/../../fuzz/corpus/reply_preview"}) {
    for (const auto& e : std::filesystem::directory_iterator(std::string(VOKMAR_TEST_DATA_DIR) + dir)) {
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      raws.push_back(bytes.str());
    }
  }
  const std::string html = "<p>Grazie,&nbsp;ne parliamo</p><blockquote>citato</blockquote>\r\n<div>a presto</div>\r\n";
  // Each type is paired with each set of extra fields and four bodies, 14 * 6 * 4 = 336 messages.
  // Among the types are repeated fields, a repeated charset, an extended charset parameter and a
  // folded one, where the two readers must choose the same value.
  for (const std::string type :
       {"", "Content-Type: text/html\r\n", "Content-Type: TEXT/HTML; charset=utf-8\r\n",
        "Content-Type: text/html; charset=\"iso-8859-1\"\r\n", "Content-Type: text/plain; format=flowed; charset=windows-1252\r\n",
        "Content-Type:  text/html ;charset=x-unknown\r\n", "Content-Type: text/html; charset=utf-8;\r\n",
        "Content-Type: text/html; charset*=utf-8''%41\r\n", "Content-Type: text/html;\r\n charset=\"=?x?q?y?=\"\r\n",
        "Content-Type: text/html; charset=utf-8; charset=latin1\r\n", "Content-Type: text/enriched\r\n",
        "Content-Type: text/html; charset=\"\"\r\n", "Content-Type: text\r\n",
        "Content-Type: text/plain\r\nContent-Type: text/plain; charset=x-unknown\r\n"}) {
    for (const std::string extra : {"", "Content-Transfer-Encoding: 8BIT\r\n", "Content-Transfer-Encoding: quoted-printable\r\n",
                                    "Content-Transfer-Encoding:  binary \r\n", "Content-Disposition: inline\r\n",
                                    "Content-Transfer-Encoding: 8bit\r\nContent-Transfer-Encoding: base64\r\n"}) {
      const std::string head = "From: a@x.it\r\nSubject: Re: ciao\r\n" + type + extra;
      raws.push_back(head + "\r\n" + html);
      // Holds both a raw E8 byte and the characters "=E8": the first tests the charset, the second
      // is a byte only under quoted-printable and plain text otherwise.
      raws.push_back(head + "\r\nciao caff\xE8 =E8\r\n\r\n");
      raws.push_back(head + "\r\n");
      // Without the blank line the message ends inside its header section, unlike the one before
      // it, whose body is present but empty.
      raws.push_back(head);
    }
  }
  // Turns the result or the kind of failure into one comparable string. The "preview:" prefix
  // keeps a message whose text happens to be "body error" apart from a real failure.
  const auto outcome = [](const auto& read, const std::string& raw) -> std::string {
    try {
      return "preview:" + read(raw);
    } catch (const ReplyBodyError&) {
      return "body error";
    } catch (const text::regex::RegexLimitError&) {
      return "regex limit";
    }
  };
  const auto quick = [](const std::string& raw) { return _extract_text_body(raw); };
  const auto parsed = [](const std::string& raw) { return _extract_text_body_parsed(raw); };
  for (const std::string& raw : raws) EXPECT_EQ(outcome(quick, raw), outcome(parsed, raw)) << ::testing::PrintToString(raw);
  testing::ByteEdits edits(" \t:;=\"\r\n-aZ/<>\xE8");
  std::size_t differing = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::string raw = edits.edit(raws[edits.next() % raws.size()], 4000);
    if (outcome(quick, raw) != outcome(parsed, raw) && ++differing <= 5)
      ADD_FAILURE() << "differs: " << ::testing::PrintToString(raw);
  }
  EXPECT_EQ(differing, 0u);
}

// The line break before a boundary belongs to the boundary, so the one added after each part does
// not become part of its text. With `close` false the final "--BB--" is left out, as in a message
// cut short, and a caller can append a further part. No part may contain a line starting with
// "--BB".
std::string multipart(const std::string& type, const std::vector<std::string>& parts, bool close = true) {
  std::string m = "Content-Type: multipart/" + type + "; boundary=\"BB\"\r\n\r\n";
  for (const std::string& p : parts) m += "--BB\r\n" + p + "\r\n";
  if (close) m += "--BB--\r\n";
  return m;
}

// `headers` comes without a final line break: the first one added here ends its last field and the
// second makes the blank line before the body.
std::string part(const std::string& headers, const std::string& body) { return headers + "\r\n\r\n" + body; }

TEST(ReplyPreview, PreviewRules) {
  // With its tags this part has 8007 characters, enough to reach REPLY_GATHER_MAX_CHARS alone, so
  // the plain part after it is never gathered. With a much shorter text, "late plain" would be
  // gathered and win over the HTML.
  const std::string big_html = "<p>" + std::string(8000, 'h') + "</p>";
  const std::string long_plain(3000, 'p');
  struct Case {
    const char* name;
    std::string message;
    std::string preview;
  };
  // Plain text is trimmed at its ends only: the first row keeps its inner CR LF and its "> quoted"
  // line. Texts of several plain parts are joined with a line feed, as the cut message shows. In
  // the quoted-printable row the '=' at the end of the line is a soft break and disappears
  // together with the line break.
  const std::vector<Case> cases = {
      {"plain message without content type", "Subject: x\r\n\r\n  Grazie, ci sentiamo.\r\n> quoted\r\n\r\n",
       "Grazie, ci sentiamo.\r\n> quoted"},
      {"alternative: plain wins",
       multipart("alternative", {part("Content-Type: text/plain", "Plain text"),
                                 part("Content-Type: text/html", "<p>Html text</p>")}),
       "Plain text"},
      {"alternative: blank plain gives way to html",
       multipart("alternative", {part("Content-Type: text/plain", " \r\n\t"),
                                 part("Content-Type: text/html", "<div>one</div><div>two</div>")}),
       "one\ntwo"},
      {"html of 8000 characters first: plain not gathered",
       multipart("mixed", {part("Content-Type: text/html", big_html), part("Content-Type: text/plain", "late plain")}),
       std::string(2000, 'h')},
      {"attachment and attached message skipped",
       multipart("mixed", {part("Content-Type: text/plain\r\nContent-Disposition: attachment; filename=a.txt", "ATTACHED"),
                           part("Content-Type: message/rfc822", "Subject: old\r\n\r\nFORWARDED"),
                           part("Content-Type: text/plain\r\nContent-Disposition: inline", "the reply")}),
       "the reply"},
      {"unknown charset part left out, siblings kept",
       multipart("mixed", {part("Content-Type: text/plain; charset=x-nonexistent", "LOST"),
                           part("Content-Type: text/plain; charset=utf-8", "kept")}),
       "kept"},
      {"invalid utf-8 becomes U+FFFD", part("Content-Type: text/plain; charset=utf-8", "ok \xFF end"),
       "ok \xEF\xBF\xBD end"},
      {"iso-8859-1", part("Content-Type: text/plain; charset=iso-8859-1", "caff\xE8"), "caff\xC3\xA8"},
      {"windows-1252", part("Content-Type: text/plain; charset=windows-1252", "\x80 5"), "\xE2\x82\xAC 5"},
      {"quoted-printable",
       part("Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable", "caff=C3=A8=\r\n!"),
       "caff\xC3\xA8!"},
      {"base64", part("Content-Type: text/plain\r\nContent-Transfer-Encoding: base64", "R3JhemllIQ=="), "Grazie!"},
      {"long plain cut to 2000 characters", part("Content-Type: text/plain", long_plain), std::string(2000, 'p')},
      {"cut message: the last part gives what it holds",
       multipart("mixed", {part("Content-Type: text/plain", "first")}, false) + "--BB\r\nContent-Type: text/plain\r\n\r\nsecond, cut he",
       "first\nsecond, cut he"},
      {"html only with quotes and style",
       part("Content-Type: text/html",
            "<style>.x{}</style><div>Sì, grazie</div><blockquote><blockquote>old</blockquote>older</blockquote>"),
       "S\xC3\xAC, grazie"},
      {"empty body", part("Content-Type: text/plain", ""), ""},
      {"digest parts without a type are attached messages",
       multipart("digest", {part("Subject: inner", "DIGESTED"), part("Content-Type: text/plain", "own text")}),
       "own text"},
      {"a content type without subtype reads as text/plain", part("Content-Type: text", "typeless"), "typeless"},
      {"upper-case types", part("Content-Type: TEXT/HTML; CHARSET=UTF-8", "<DIV>a</DIV><DIV>b</DIV>"), "a\nb"},
  };
  for (const Case& c : cases) EXPECT_EQ(_extract_text_body(c.message), c.preview) << c.name;
}

TEST(ReplyPreview, NestingDeeperThanTheCapFailsTheBodyStep) {
  const auto nested = [](int depth) {
    std::string m = "Content-Type: text/plain\r\n\r\ninner";
    // Wraps from the inside out, with b0 innermost. Each level has its own boundary, so the
    // delimiters of an inner multipart do not end an outer one.
    for (int i = 0; i < depth; ++i) {
      const std::string b = "b" + std::to_string(i);
      m = "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n--" + b + "\r\n" + m + "\r\n--" + b + "--\r\n";
    }
    return "Subject: x\r\n" + m;
  };
  // The pair fixes the limit exactly: 64 multiparts around the text are still read, 65 are
  // refused. A change in how depth is counted, even by one, breaks one of the two checks.
  EXPECT_EQ(_extract_text_body(nested(REPLY_MAX_MIME_DEPTH)), "inner");
  EXPECT_THROW(_extract_text_body(nested(REPLY_MAX_MIME_DEPTH + 1)), ReplyBodyError);
}

}  // namespace
}  // namespace vokmar::core::mail
