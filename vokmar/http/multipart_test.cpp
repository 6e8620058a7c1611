/*
 * Runs the multipart parser over a table of bodies, each with its expected parts or refusal, and
 * feeds every one whole, cut in two at each position, and byte by byte. parse_chunks() does the
 * work: it drives a parser into a RecordingSink and turns the result or the exception into one
 * comparable Outcome. Separate tests cover what the table can't show: how little data is held
 * back, what happens after a refusal or a failing sink, and text after the closing delimiter. A
 * last table checks multipart_boundary() on Content-Type values.
 */
#include "vokmar/http/multipart.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vokmar::http {
namespace {

// What a test expects of one part: the fields of PartHeaders and the joined data in one comparable
// value.
struct Part {
  std::string name;
  std::optional<std::string> filename;
  std::string content_type;
  std::string data;
  // Needed so that two Outcome values holding lists of parts can be compared with EXPECT_EQ.
  bool operator==(const Part&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Part& p) {
  return os << "{" << p.name << ", " << (p.filename ? *p.filename : "<none>") << ", " << p.content_type << ", "
            << testing::PrintToString(p.data) << "}";
}

// Joins both kinds of refusal in one type: malformed stands for MultipartMalformed, the others for
// the cap a MultipartTooLarge reports.
enum class Refusal { malformed, part_size, total_size, parts, header_size };

using Outcome = std::variant<std::vector<Part>, Refusal>;

// Checks that every part is opened, fed and closed in order, and keeps what it got.
class RecordingSink : public MultipartSink {
 public:
  void on_part_begin(const PartHeaders& h) override {
    // A part may not begin while another is open, so a lost on_part_end() shows up at the next
    // part.
    EXPECT_FALSE(open_);
    open_ = true;
    parts.push_back({h.name, h.filename, h.content_type, {}});
  }
  void on_part_data(std::string_view d) override {
    EXPECT_TRUE(open_);
    // The parser drops empty pieces before they reach a sink; a part without data gets begin and
    // end only.
    EXPECT_FALSE(d.empty());
    // The pieces are joined because their number and sizes depend on how the body was split, while
    // the sum must not.
    parts.back().data.append(d);
  }
  void on_part_end() override {
    EXPECT_TRUE(open_);
    open_ = false;
  }
  std::vector<Part> parts;

 private:
  bool open_ = false;
};

Refusal refusal_of(MultipartLimit limit) {
  switch (limit) {
    case MultipartLimit::part_size: return Refusal::part_size;
    case MultipartLimit::total_size: return Refusal::total_size;
    case MultipartLimit::parts: return Refusal::parts;
    case MultipartLimit::header_size: return Refusal::header_size;
  }
  // Reached only for a value outside the enumerators; the switch has no default and handles all
  // four.
  return Refusal::malformed;
}

// Roomy caps for bodies that should not hit one. The part and total caps have to be set, since
// they start at 0 and a total of 0 refuses the first byte.
MultipartLimits small_limits() {
  MultipartLimits l;
  l.max_part_size = 1 << 20;
  l.max_total_size = 1 << 20;
  l.max_parts = 8;
  l.max_header_size = 1024;
  return l;
}

// Parses `body` split into the given chunks.
Outcome parse_chunks(const std::vector<std::string_view>& chunks, const MultipartLimits& limits,
                     std::string_view boundary = "B") {
  RecordingSink sink;
  MultipartParser parser(boundary, limits, sink);
  try {
    for (auto c : chunks) parser.feed(c);
    // finish() belongs inside the try block: a body that is merely cut short is refused here, not
    // by feed().
    parser.finish();
  } catch (const MultipartTooLarge& e) {
    return refusal_of(e.limit());
  } catch (const MultipartMalformed&) {
    // Only the two multipart errors are turned into an Outcome; another exception leaves the
    // function and fails the test.
    return Refusal::malformed;
  }
  EXPECT_TRUE(parser.complete());
  // Reached only for an accepted body, where the parser's count has to match the parts the sink
  // saw.
  EXPECT_EQ(parser.parts(), sink.parts.size());
  return sink.parts;
}

// One row of the table. `name` becomes part of the test's name, so it has to be unique and made of
// letters, digits and underscores.
struct BodyCase {
  const char* name;
  std::string body;
  Outcome expected;
  // Lets a row leave the limits out unless it is about a cap.
  MultipartLimits limits = small_limits();
};

std::string disposition(std::string_view params) {
  // Ends its own header line only; the blank line that closes the header block is added by the
  // caller or by one_part().
  return "Content-Disposition: form-data; " + std::string(params) + "\r\n";
}

// One part whose headers are `headers` and whose data is `data`, closed.
std::string one_part(std::string_view headers, std::string_view data) {
  // `headers` has to end in CRLF, so that the first "\r\n" added here makes the blank line. For
  // "name=a" and "1" the tail is `name=a`, CRLF, CRLF, `1`, CRLF, `--B--`, CRLF.
  return "--B\r\n" + std::string(headers) + "\r\n" + std::string(data) + "\r\n--B--\r\n";
}

std::vector<Part> file(std::string filename, std::string data, std::string type = "") {
  // The filename is always set, even when empty, so this describes a file part and not a plain
  // field.
  return {{"file", std::move(filename), std::move(type), std::move(data)}};
}

// Changes one cap and leaves the rest roomy, so the refusal can be traced to that cap. The lambdas
// capture nothing, which lets them convert to a function pointer.
MultipartLimits with(void (*change)(MultipartLimits&)) {
  MultipartLimits l = small_limits();
  change(l);
  return l;
}

// Has to stay above kCases: objects of one source file are initialized in order, and the first row
// reads this string.
const std::string kXlsxType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// Accepted bodies come first, then cut or badly framed ones, then caps. In ContinuedFilename the
// segments arrive as 1, 0, 2 and are joined by index: "%C3%A8" gives è, then " lista", then
// "%2Exlsx" gives ".xlsx". PartAtItsCap and PartOverItsCap sit on both sides of one limit, 4 and 5
// bytes with a cap of 4. BinaryData gives its length explicitly because a plain literal would end
// at the leading zero byte.
const std::vector<BodyCase> kCases = {
    {"SingleFile",
     one_part(disposition("name=\"file\"; filename=\"prospects.xlsx\"") + "Content-Type: " + kXlsxType + "\r\n",
              "PK\x03\x04 data"),
     file("prospects.xlsx", "PK\x03\x04 data", kXlsxType)},
    {"FieldsAndFile",
     "--B\r\n" + disposition("name=\"campaign\"") + "\r\nc-1\r\n--B\r\n" +
         disposition("name=\"file\"; filename=\"a.csv\"") + "Content-Type: text/csv\r\n\r\nemail\r\na@b.it\r\n\r\n--B\r\n" +
         disposition("name=\"note\"") + "\r\n\r\n--B--\r\n",
     std::vector<Part>{{"campaign", std::nullopt, "", "c-1"},
                       {"file", "a.csv", "text/csv", "email\r\na@b.it\r\n"},
                       {"note", std::nullopt, "", ""}}},
    {"PreambleAndEpilogue",
     "This is a preamble.\r\nIt mentions --B in passing.\r\n" +
         one_part(disposition("name=\"file\"; filename=\"x\""), "123") + "epilogue --B\r\n--B--\r\n",
     file("x", "123")},
    {"CloseWithoutFinalLineBreak",
     "--B\r\n" + disposition("name=\"file\"; filename=\"x\"") + "\r\nabc\r\n--B--", file("x", "abc")},
    {"TransportPaddingAfterDelimiters",
     "--B \t\r\n" + disposition("name=\"file\"; filename=\"x\"") + "\r\nabc\r\n--B  \r\n" + disposition("name=\"n\"") +
         "\r\nv\r\n--B--  \r\n",
     std::vector<Part>{{"file", "x", "", "abc"}, {"n", std::nullopt, "", "v"}}},
    {"DelimiterLikeTextIsData",
     one_part(disposition("name=\"file\"; filename=\"x\""), "--B at start\r\n--Bx\r\n--B-\r\n-- B\r\n--\r\n--B\t-\r\n"),
     file("x", "--B at start\r\n--Bx\r\n--B-\r\n-- B\r\n--\r\n--B\t-\r\n")},
    {"BinaryData", one_part(disposition("name=\"file\"; filename=\"x\""), std::string("\0\r\n\r\n\xff\r\r\n-", 9)),
     file("x", std::string("\0\r\n\r\n\xff\r\r\n-", 9))},
    {"UnquotedParameters", one_part(disposition("name=file; filename=report.csv"), "d"), file("report.csv", "d")},
    {"ParameterCaseAndSpacing",
     one_part("content-DISPOSITION:Form-Data ;NAME = \"file\" ;  FileName=\"a.csv\";\r\ncontent-type:  text/csv \r\n",
              "d"),
     file("a.csv", "d", "text/csv")},
    {"FoldedHeaderLine", one_part("Content-Disposition: form-data;\r\n name=\"file\";\r\n\tfilename=\"a.csv\"\r\n", "d"),
     file("a.csv", "d")},
    {"UnknownHeadersIgnored",
     one_part(disposition("name=\"file\"; filename=\"a\"") + "X-Other: 1\r\nContent-Transfer-Encoding: binary\r\n", "d"),
     file("a", "d")},
    {"QuotedEscapes", one_part(disposition(R"(name="file"; filename="a\"b\\c;d.csv")"), "d"), file("a\"b\\c;d.csv", "d")},
    {"WindowsPathBackslashesKept", one_part(disposition(R"(name="file"; filename="C:\dati\lista.xlsx")"), "d"),
     file("C:\\dati\\lista.xlsx", "d")},
    {"Utf8Filename", one_part(disposition("name=\"file\"; filename=\"Contatti \u00e8 \u4f8b.xlsx\""), "d"),
     file("Contatti \u00e8 \u4f8b.xlsx", "d")},
    {"InvalidUtf8FilenameReplaced", one_part(disposition("name=\"file\"; filename=\"caf\xe9.csv\""), "d"),
     file("caf\ufffd.csv", "d")},
    {"ExtendedFilenameWins",
     one_part(disposition("name=\"file\"; filename=\"fallback.xlsx\"; filename*=UTF-8''%E2%82%AC%20rates.xlsx"), "d"),
     file("\u20ac rates.xlsx", "d")},
    {"ExtendedFilenameBeforePlain",
     one_part(disposition("name=\"file\"; filename*=utf-8'it'%C3%A8.csv; filename=\"e.csv\""), "d"), file("\u00e8.csv", "d")},
    {"ExtendedFilenameLatin1", one_part(disposition("name=\"file\"; filename*=ISO-8859-1'it'caf%E9.csv"), "d"),
     file("caf\u00e9.csv", "d")},
    {"ExtendedFilenameUnknownCharsetFallsBack",
     one_part(disposition("name=\"file\"; filename=\"plain.csv\"; filename*=koi8-r''%C1.csv"), "d"), file("plain.csv", "d")},
    {"ExtendedFilenameBadEscapeFallsBack",
     one_part(disposition("name=\"file\"; filename=\"plain.csv\"; filename*=UTF-8''%E2%8.csv"), "d"), file("plain.csv", "d")},
    {"ExtendedFilenameBadUtf8FallsBack",
     one_part(disposition("name=\"file\"; filename=\"plain.csv\"; filename*=UTF-8''%FF.csv"), "d"), file("plain.csv", "d")},
    {"ContinuedFilename",
     one_part(disposition("name=\"file\"; filename*1=\" lista\"; filename*0*=UTF-8''%C3%A8; filename*2*=%2Exlsx"), "d"),
     file("\u00e8 lista.xlsx", "d")},
    {"ContinuedFilenamePlainSegments", one_part(disposition("name=\"file\"; filename*0=\"a b\"; filename*1=\".csv\""), "d"),
     file("a b.csv", "d")},
    {"EmptyFilenameIsStillAFile", one_part(disposition("name=\"file\"; filename=\"\""), ""), file("", "")},
    {"ExtendedName", one_part(disposition("name*=UTF-8''n%C3%B2me"), "v"),
     std::vector<Part>{{"n\u00f2me", std::nullopt, "", "v"}}},
    {"PartAtItsCap", one_part(disposition("name=\"file\"; filename=\"x\""), "1234"), file("x", "1234"),
     with([](MultipartLimits& l) { l.max_part_size = 4; })},
    {"PartsAtTheirCap", "--B\r\n" + disposition("name=a") + "\r\n1\r\n--B\r\n" + disposition("name=b") + "\r\n2\r\n--B--",
     std::vector<Part>{{"a", std::nullopt, "", "1"}, {"b", std::nullopt, "", "2"}},
     with([](MultipartLimits& l) { l.max_parts = 2; })},

    // Cut or badly framed bodies.
    {"Empty", "", Refusal::malformed},
    {"NoDelimiter", "just some text\r\n", Refusal::malformed},
    {"OtherBoundary", "--C\r\n" + disposition("name=a") + "\r\n1\r\n--C--\r\n", Refusal::malformed},
    {"CutInData", "--B\r\n" + disposition("name=\"file\"; filename=\"x\"") + "\r\npartial da", Refusal::malformed},
    {"CutInHeaders", "--B\r\nContent-Disposition: form-da", Refusal::malformed},
    {"CutAfterFirstDelimiter", "--B", Refusal::malformed},
    {"CutInsideDelimiter", "--B\r\n" + disposition("name=a") + "\r\n1\r\n--", Refusal::malformed},
    {"CutAfterDelimiterLine", "--B\r\n" + disposition("name=a") + "\r\n1\r\n--B\r\n", Refusal::malformed},
    {"CutAfterData", "--B\r\n" + disposition("name=a") + "\r\n1\r\n", Refusal::malformed},
    {"NoParts", "--B--\r\n", Refusal::malformed},
    {"BareLineFeeds", "--B\n" + std::string("Content-Disposition: form-data; name=\"a\"\n\n1\n--B--\n"), Refusal::malformed},
    {"BareLineFeedsInsideHeaders", "--B\r\nContent-Disposition: form-data; name=\"a\"\n\n1\r\n--B--\r\n",
     Refusal::malformed},
    {"NoHeaders", "--B\r\n\r\ndata\r\n--B--\r\n", Refusal::malformed},
    {"NoDisposition", one_part("Content-Type: text/plain\r\n", "d"), Refusal::malformed},
    {"NotFormData", one_part("Content-Disposition: attachment; name=\"a\"\r\n", "d"), Refusal::malformed},
    {"NoName", one_part(disposition("filename=\"a.csv\""), "d"), Refusal::malformed},
    {"HeaderLineWithoutColon", one_part(disposition("name=a") + "garbage\r\n", "d"), Refusal::malformed},
    {"UnterminatedQuote", one_part(disposition("name=\"file; filename=x"), "d"), Refusal::malformed},
    {"ParameterWithoutValue", one_part(disposition("name=\"file\"; filename"), "d"), Refusal::malformed},
    {"TextAfterQuotedValue", one_part(disposition("name=\"file\"x; filename=\"a\""), "d"), Refusal::malformed},

    // Caps.
    {"PartOverItsCap", one_part(disposition("name=\"file\"; filename=\"x\""), "12345"), Refusal::part_size,
     with([](MultipartLimits& l) { l.max_part_size = 4; })},
    {"BodyOverItsCap", one_part(disposition("name=\"file\"; filename=\"x\""), std::string(200, 'x')), Refusal::total_size,
     with([](MultipartLimits& l) { l.max_total_size = 200; })},
    {"EpilogueCountsTowardsTheTotal", one_part(disposition("name=a"), "1") + std::string(100, 'e'), Refusal::total_size,
     with([](MultipartLimits& l) { l.max_total_size = 100; })},
    {"TooManyParts",
     "--B\r\n" + disposition("name=a") + "\r\n1\r\n--B\r\n" + disposition("name=b") + "\r\n2\r\n--B\r\n" +
         disposition("name=c") + "\r\n3\r\n--B--",
     Refusal::parts, with([](MultipartLimits& l) { l.max_parts = 2; })},
    {"HeadersOverTheirCap", one_part(disposition("name=\"file\"; filename=\"" + std::string(80, 'n') + "\""), "d"),
     Refusal::header_size, with([](MultipartLimits& l) { l.max_header_size = 64; })},
    {"EndlessHeaders", "--B\r\nX-Header: " + std::string(100, 'h'), Refusal::header_size,
     with([](MultipartLimits& l) { l.max_header_size = 64; })},
};

// Holds no state; it only ties the three tests below to the rows of kCases.
class MultipartBodies : public testing::TestWithParam<BodyCase> {};

TEST_P(MultipartBodies, WholeBody) {
  const auto& c = GetParam();
  EXPECT_EQ(parse_chunks({c.body}, c.limits), c.expected);
}

// The outcome never depends on where the network splits the body.
TEST_P(MultipartBodies, SplitAtEveryPosition) {
  const auto& c = GetParam();
  const std::string_view body = c.body;
  // The bound is <= so that the cuts before the first and after the last byte are tried too; both
  // feed one empty chunk, which must change nothing. A body of n bytes gives n + 1 runs.
  for (std::size_t at = 0; at <= body.size(); ++at) {
    SCOPED_TRACE(at);
    EXPECT_EQ(parse_chunks({body.substr(0, at), body.substr(at)}, c.limits), c.expected);
  }
}

TEST_P(MultipartBodies, OneByteAtATime) {
  const auto& c = GetParam();
  std::vector<std::string_view> bytes;
  // The substr is taken on a string_view, so the pieces point into c.body. On the std::string it
  // would return temporaries and leave dangling views. An empty body gives no chunk at all, so
  // only finish() is called.
  for (std::size_t i = 0; i < c.body.size(); ++i) bytes.push_back(std::string_view(c.body).substr(i, 1));
  EXPECT_EQ(parse_chunks(bytes, c.limits), c.expected);
}

// The names come from the rows, so a failing case can be picked out by its name and not by a
// number.
INSTANTIATE_TEST_SUITE_P(, MultipartBodies, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

TEST(MultipartParser, LongBoundaryFromABrowser) {
  const std::string boundary = "----WebKitFormBoundary7MA4YWxkTrZu0gW";
  // The data is "--" and the first 20 characters of the boundary: a beginning of the delimiter
  // that is not the whole of it and has to come out as data.
  const std::string body = "--" + boundary + "\r\n" + disposition("name=\"file\"; filename=\"a\"") + "\r\n--" +
                           boundary.substr(0, 20) + "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(parse_chunks({body}, small_limits(), boundary), Outcome(file("a", "--" + boundary.substr(0, 20))));
}

// Part data reaches the sink as it arrives: the parser holds back at most a possible delimiter.
TEST(MultipartParser, StreamsLargePartsWithoutHoldingThem) {
  struct Counting : MultipartSink {
    std::uint64_t bytes = 0;
    void on_part_begin(const PartHeaders&) override {}
    void on_part_data(std::string_view d) override { bytes += d.size(); }
    void on_part_end() override {}
  } sink;
  MultipartLimits limits = small_limits();
  // 64 MiB for both caps, well above the 256 * 64 KiB = 16 MiB of data fed below plus the framing.
  limits.max_part_size = limits.max_total_size = 64ull << 20;
  MultipartParser parser("B", limits, sink);
  const std::string head = "--B\r\n" + disposition("name=\"file\"; filename=\"big.bin\"") + "\r\n";
  // The headers go in on their own, so every chunk that follows is pure part data and `fed` can be
  // compared with the sink's count.
  parser.feed(head);
  const std::string chunk(64 * 1024, '\r');  // the delimiter's first byte everywhere
  std::uint64_t fed = 0;
  for (int i = 0; i < 256; ++i) {
    parser.feed(chunk);
    fed += chunk.size();
    // Checked after each chunk, not just at the end, because a parser that buffered everything
    // would still get the final sum right.
    ASSERT_GE(sink.bytes + 4, fed);  // "\r\n--B" minus one byte may wait
  }
  parser.feed("\r\n--B--\r\n");
  parser.finish();
  // The closing feed releases the last held bytes, so nothing of the data is lost or counted
  // twice, although its last '\r' stands right before the delimiter's own.
  EXPECT_EQ(sink.bytes, fed);
}

TEST(MultipartParser, RefusalIsFinal) {
  FormCollector sink;
  MultipartLimits limits = small_limits();
  limits.max_part_size = 2;
  MultipartParser parser("B", limits, sink);
  // Three bytes of data against a cap of 2.
  EXPECT_THROW(parser.feed(one_part(disposition("name=a"), "123")), MultipartTooLarge);
  // The parser remembers which kind of failure came first, so even a harmless chunk gets the same
  // exception type again.
  EXPECT_THROW(parser.feed("--B--\r\n"), MultipartTooLarge);
  // finish() reports the earlier refusal and not a missing closing delimiter, which would be
  // MultipartMalformed.
  EXPECT_THROW(parser.finish(), MultipartTooLarge);
}

TEST(MultipartParser, SinkFailurePropagatesAndEndsTheBody) {
  struct Failing : MultipartSink {
    void on_part_begin(const PartHeaders&) override {}
    void on_part_data(std::string_view) override { throw std::runtime_error("disk full"); }
    void on_part_end() override {}
  } sink;
  MultipartParser parser("B", small_limits(), sink);
  // The sink's own exception has to come through unchanged, so that the caller can tell a full
  // disk from a bad body.
  EXPECT_THROW(parser.feed(one_part(disposition("name=a"), "123")), std::runtime_error);
  // Later calls no longer have the sink's exception; the parser reports the ended body as
  // malformed, since no cap was exceeded.
  EXPECT_THROW(parser.feed("x"), MultipartMalformed);
}

TEST(MultipartParser, NothingAfterTheCloseIsRead) {
  FormCollector sink;
  MultipartParser parser("B", small_limits(), sink);
  parser.feed(one_part(disposition("name=\"file\"; filename=\"a.csv\""), "x"));
  EXPECT_TRUE(parser.complete());
  // A well-formed part after the close still counts towards the total size, but it is never parsed
  // and the sink doesn't see it.
  parser.feed("\r\n--B\r\n" + disposition("name=late") + "\r\ny\r\n--B--");
  parser.finish();
  ASSERT_EQ(sink.parts().size(), 1u);
  // ASSERT and not EXPECT, because the next line dereferences the pointer.
  ASSERT_NE(sink.find("file"), nullptr);
  EXPECT_EQ(sink.find("file")->data, "x");
  EXPECT_EQ(sink.find("late"), nullptr);
}

struct BoundaryCase {
  const char* name;
  std::string content_type;
  std::optional<std::string> boundary;  // nothing: refused as malformed
};

class MultipartBoundary : public testing::TestWithParam<BoundaryCase> {};

TEST_P(MultipartBoundary, Reads) {
  const auto& c = GetParam();
  // The optional picks the check: with a value the boundary must match exactly, without one the
  // call has to throw.
  if (c.boundary) {
    EXPECT_EQ(multipart_boundary(c.content_type), *c.boundary);
  } else {
    EXPECT_THROW(multipart_boundary(c.content_type), MultipartMalformed);
  }
}

// Type and parameter names are matched in any case, but the boundary comes back as written.
// EndsInBlank needs its quotes, since a blank at the end of an unquoted value would be trimmed
// before the check. Longest and TooLong sit on both sides of the limit, 70 and 71 characters.
// Missing has no boundary parameter at all, while Empty has one with nothing in it; the two are
// refused by different checks. NoContentType already fails on the media type.
INSTANTIATE_TEST_SUITE_P(
    , MultipartBoundary,
    testing::Values(
        BoundaryCase{"Plain", "multipart/form-data; boundary=abc", "abc"},
        BoundaryCase{"Browser", "multipart/form-data; boundary=----WebKitFormBoundary7MA4YWxkTrZu0gW",
                     "----WebKitFormBoundary7MA4YWxkTrZu0gW"},
        BoundaryCase{"CaseAndOtherParams", "Multipart/Form-Data; charset=utf-8; BOUNDARY=x-1", "x-1"},
        BoundaryCase{"QuotedWithEveryAllowedChar", "multipart/form-data; boundary=\"a b'()+_,-./:=?Z9\"",
                     "a b'()+_,-./:=?Z9"},
        BoundaryCase{"Longest", "multipart/form-data; boundary=" + std::string(70, 'b'), std::string(70, 'b')},
        BoundaryCase{"TooLong", "multipart/form-data; boundary=" + std::string(71, 'b'), std::nullopt},
        BoundaryCase{"Missing", "multipart/form-data", std::nullopt},
        BoundaryCase{"Empty", "multipart/form-data; boundary=", std::nullopt},
        BoundaryCase{"EndsInBlank", "multipart/form-data; boundary=\"abc \"", std::nullopt},
        BoundaryCase{"ForbiddenChar", "multipart/form-data; boundary=ab@c", std::nullopt},
        BoundaryCase{"ControlChar", "multipart/form-data; boundary=\"ab\r\nc\"", std::nullopt},
        BoundaryCase{"OtherMultipart", "multipart/mixed; boundary=abc", std::nullopt},
        BoundaryCase{"NotMultipart", "application/json", std::nullopt},
        BoundaryCase{"NoContentType", "", std::nullopt}),
    [](const testing::TestParamInfo<BoundaryCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vokmar::http
