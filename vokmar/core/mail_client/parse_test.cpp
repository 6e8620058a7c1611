// Message structure against the corpus of tests/data/mail_client (messages built by python3's
// email package and hand-written odd ones; expected values from python3, see make_oracle.py).
#include "vokmar/core/mail_client/parse.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/json.hpp>

#include "tests/support/byte_edits.h"
#include "vokmar/core/crypto/base64.h"

namespace vokmar::core::mail_client {
namespace {

namespace json = boost::json;

// Binary mode keeps CR and LF as stored, which the line-break and size checks depend on. A file
// that cannot be opened reads as an empty string rather than an error, so a wrong path shows up
// later as mismatched values.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The macro must expand to a string literal. The result ends in a slash, so callers append a
// relative name directly.
std::string data_dir() { return std::string(VOKMAR_TEST_DATA_DIR) + "/mail_client/"; }

std::vector<std::string> strings(const json::value& v) {
  std::vector<std::string> out;
  for (const auto& s : v.as_array()) out.emplace_back(s.as_string());
  return out;
}

TEST(MailClientParse, CorpusMatchesPython) {
  // An unreadable table arrives here as empty text, which is not valid JSON, so json::parse throws
  // and the test fails instead of looping over nothing.
  const json::object table = json::parse(read_file(data_dir() + "corpus.json")).as_object();
  // A floor on the number of entries: a table cut short by accident would otherwise let the loop
  // pass after checking very little.
  ASSERT_GE(table.size(), 20u);
  for (const auto& [key, value] : table) {
    const std::string name(key);
    SCOPED_TRACE(name);
    const json::object& e = value.as_object();
    const std::string raw = read_file(data_dir() + "corpus/" + name + ".eml");

    const std::vector<LeafPart> leaves = iter_parts_with_sections(raw);
    const json::array& want_leaves = e.at("leaves").as_array();
    // Fatal, because the loop below uses one index for both lists and would read past the end of a
    // shorter table.
    ASSERT_EQ(leaves.size(), want_leaves.size());
    for (std::size_t i = 0; i < leaves.size(); ++i) {
      const json::object& w = want_leaves[i].as_object();
      EXPECT_EQ(leaves[i].section, w.at("section").as_string());
      EXPECT_EQ(leaves[i].content_type, w.at("type").as_string());
      // Bytes are compared when the table holds a base64 string and the leaf has a body. A
      // message/rfc822 leaf has no body by the contract of LeafPart, so for it this loop checks
      // section and type.
      if (w.at("payload_b64").is_string() && leaves[i].body) {
        EXPECT_EQ(*leaves[i].body, crypto::base64::decode_lenient(w.at("payload_b64").as_string()))
            << "section " << leaves[i].section;
      }
    }

    const MailMessageDetail d = parse_message(raw, "7", "INBOX");
    EXPECT_EQ(d.summary.uid, "7");
    EXPECT_EQ(d.summary.folder, "INBOX");
    EXPECT_EQ(d.body_text, e.at("body_text").as_string());
    EXPECT_EQ(d.body_html, e.at("body_html").as_string());
    EXPECT_EQ(d.summary.snippet, e.at("snippet").as_string());
    EXPECT_EQ(d.summary.from_name, e.at("from").as_array()[0].as_string());
    EXPECT_EQ(d.summary.from_email, e.at("from").as_array()[1].as_string());
    EXPECT_EQ(d.summary.to, strings(e.at("to")));
    EXPECT_EQ(d.cc, strings(e.at("cc")));
    EXPECT_EQ(d.summary.subject, e.at("subject").as_string());
    EXPECT_EQ(d.summary.date, e.at("date").as_string());
    EXPECT_EQ(d.message_id, e.at("message_id").as_string());
    EXPECT_EQ(d.in_reply_to, e.at("in_reply_to").as_string());
    EXPECT_EQ(d.references, e.at("references").as_string());
    const json::array& want_atts = e.at("attachments").as_array();
    ASSERT_EQ(d.attachments.size(), want_atts.size());
    // The flag must agree with the list: true exactly when the table names at least one
    // attachment.
    EXPECT_EQ(d.summary.has_attachments, !want_atts.empty());
    for (std::size_t i = 0; i < want_atts.size(); ++i) {
      const json::object& w = want_atts[i].as_object();
      EXPECT_EQ(d.attachments[i].part_id, w.at("part_id").as_string());
      EXPECT_EQ(d.attachments[i].filename, w.at("filename").as_string());
      EXPECT_EQ(d.attachments[i].mime_type, w.at("mime_type").as_string());
      // A size not stored as an integer in the table leaves that attachment's size unchecked; its
      // id, name and type are still compared.
      if (w.at("size").is_int64()) {
        EXPECT_EQ(d.attachments[i].size, w.at("size").as_int64());
      }
    }
  }
}

// A fetched part's content as its encoding gives it: the usual base64 of whole lines decoded in
// one pass, every other form (missing or extra padding, stray characters, data after the
// padding, a header that is not fields alone) as before; a part in any other encoding starts
// with its own first byte, whether its header came with its blank line or not.
TEST(MailClientParse, FetchedBase64PartsInEveryForm) {
  struct Case {
    const char* name;
    std::string header, body, content;
  };
  // Ends with the blank line that closes a header, so it can stand alone or follow other fields.
  // The cases about a missing blank line spell out their own header.
  const std::string b64 = "Content-Transfer-Encoding: base64\r\n\r\n";
  // In the first case 24 base64 characters make 6 groups of 4, hence 6 x 3 = 18 bytes; the
  // expected string states that length because it holds a NUL, where a plain C string would end.
  // In "missing pad", "YWJj" gives "abc" and the leftover "ZA" gives "d". In "data after the
  // padding", "YQ==" gives "a" and the rest is dropped.
  const std::vector<Case> cases = {
      {"whole lines", "Content-Type: application/pdf\r\n" + b64, "JVBERi0x\r\nLjQgZmlu\r\ndG8KAAEC\r\n",
       std::string("%PDF-1.4 finto\n\x00\x01\x02", 18)},
      {"one pad", b64, "YWJjZA==\r\n", "abcd"},
      {"two pads", b64, "YWJjZGU=\r\n", "abcde"},
      {"bare line feeds", b64, "YWJj\nZGU=\n", "abcde"},
      {"empty body", b64, "", ""},
      {"missing pad", b64, "YWJjZA\r\n", "abcd"},
      {"junk inside", b64, "YW Jj*ZA==\r\n", "abcd"},
      {"data after the padding", b64, "YQ==YWJj\r\n", "a"},
      {"three pads", b64, "YQ===\r\n", "a"},
      {"header without its blank line", "Content-Transfer-Encoding: base64\r\n", "YWJj\r\n", "abc"},
      {"upper-case encoding name", "Content-Transfer-Encoding: BASE64\r\n\r\n", "YWJj", "abc"},
      {"not base64, as it stands after the separator", "Content-Transfer-Encoding: 7bit\r\n\r\n", "YWJj", "YWJj"},
      {"not base64, header without its blank line", "Content-Transfer-Encoding: 7bit\r\n", "YWJj", "YWJj"},
      {"quoted-printable", "Content-Transfer-Encoding: quoted-printable\r\n\r\n", "soft break=\r\n fine",
       "soft break fine"},
      {"8bit with bare line feeds", "Content-Transfer-Encoding: 8bit\n\n", "caf\xC3\xA9\n", "caf\xC3\xA9\n"},
  };
  for (const Case& c : cases) {
    const FetchedPart part = decode_fetched_part(c.header, c.body, "2");
    EXPECT_EQ(part.content, c.content) << c.name;
  }
}

TEST(MailClientParse, AttachedMessageIsSerialisedWithLineFeeds) {
  // The enclosed message is serialised with the line breaks of the mail itself, so this corpus
  // file has to stay in bare line feeds. Converting it to CRLF would make the check for '\r' fail.
  const std::string raw = read_file(data_dir() + "corpus/mixed_rfc822_attached.eml");
  const std::vector<LeafPart> leaves = iter_parts_with_sections(raw);
  ASSERT_EQ(leaves.size(), 2u);
  ASSERT_TRUE(leaves[1].serialised);
  EXPECT_EQ(leaves[1].serialised->find('\r'), std::string::npos);
  // The enclosing part's header must be gone while the enclosed message's own Subject stays, so
  // that the saved bytes are the inner message and nothing else.
  EXPECT_EQ(leaves[1].serialised->find("Content-Type: message/rfc822"), std::string::npos);
  EXPECT_NE(leaves[1].serialised->find("Subject: inner"), std::string::npos);
  const MailMessageDetail d = parse_message(raw, "1", "f");
  ASSERT_EQ(d.attachments.size(), 1u);
  // The expected name is the fallback form: "allegato-" followed by the section number, 2.
  EXPECT_EQ(d.attachments[0].filename, "allegato-2");
  EXPECT_EQ(d.attachments[0].size, static_cast<std::int64_t>(leaves[1].serialised->size()));
  EXPECT_EQ(d.body_text.find("interno"), std::string::npos);
}

// A forwarded message is an attachment whatever its disposition (none, inline), listed at the
// size of the enclosed message in the mail's own line breaks, as the download gives it.
TEST(MailClientParse, ForwardedMessagesAreAttachmentsOfTheirDownloadSize) {
  // 51 bytes in all, each CRLF counting as two, so the size expected below is 49.
  const std::string enclosed = "From: a@b.it\r\nSubject: inoltro\r\n\r\ntesto inoltrato\r\n";
  // The empty string adds no field, so the blank line that follows closes the part's header at
  // once. The second value declares the part inline, which for an ordinary part with a file name
  // would mean it is no attachment.
  for (const char* disposition : {"", "Content-Disposition: inline\r\n"}) {
    const std::string raw = std::string("Subject: fwd\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                                        "Content-Type: text/plain\r\n\r\nvedi sotto\r\n--b\r\n"
                                        "Content-Type: message/rfc822\r\n") +
                            disposition + "\r\n" + enclosed + "--b--\r\n";
    const MailMessageDetail d = parse_message(raw, "1", "f");
    ASSERT_EQ(d.attachments.size(), 1u) << disposition;
    EXPECT_EQ(d.attachments[0].part_id, "2") << disposition;
    EXPECT_EQ(d.attachments[0].mime_type, "message/rfc822") << disposition;
    // The line break before the boundary is the boundary's.
    EXPECT_EQ(d.attachments[0].size, static_cast<std::int64_t>(enclosed.size() - 2)) << disposition;
    EXPECT_TRUE(d.summary.has_attachments) << disposition;
    EXPECT_EQ(d.body_text, "vedi sotto") << disposition;
  }
}

TEST(MailClientParse, EmptyInputGivesAnEmptyDetail) {
  const MailMessageDetail d = parse_message("", "1", "f");
  EXPECT_EQ(d.body_text, "");
  EXPECT_EQ(d.summary.snippet, "");
  EXPECT_TRUE(d.attachments.empty());
  EXPECT_FALSE(d.summary.has_attachments);
}

TEST(MailClientParse, SummaryFromHeaderFieldsAlone) {
  // The block stops after its last field, without a blank line. The hour goes from 14 to 13
  // because the +0100 offset is taken off to reach UTC, and the address keeps its capitals. The
  // flags alternate true, false, true, so swapping two neighbours would show.
  const MailMessageSummary s = summary_from_headers(
      "From: =?utf-8?q?Caff=C3=A8?= <Bar@Example.IT>\r\nTo: a@x.it, b@x.it\r\nSubject: Ciao\r\n"
      "Date: Tue, 5 Mar 2024 14:07:09 +0100\r\n",
      "42", "INBOX", true, false, true, "anteprima");
  EXPECT_EQ(s.from_name, "Caffè");
  EXPECT_EQ(s.from_email, "Bar@Example.IT");
  EXPECT_EQ(s.to, (std::vector<std::string>{"a@x.it", "b@x.it"}));
  EXPECT_EQ(s.subject, "Ciao");
  EXPECT_EQ(s.date, "2024-03-05T13:07:09+00:00");
  EXPECT_TRUE(s.is_read);
  EXPECT_FALSE(s.is_flagged);
  EXPECT_TRUE(s.has_attachments);
  EXPECT_EQ(s.snippet, "anteprima");
}

// Encoded words that split one letter between them read as python3 reads them, in the list row
// and in the reading pane.
TEST(MailClientParse, ALetterSplitAcrossEncodedWordsReadsWhole) {
  // In the sender, the first word ends with byte C3 and the second starts with A0; together they
  // are the UTF-8 form of one letter. The subject does the same in base64, where "ZXTD" ends in C3
  // and "oA==" is A0. Decoding each word to text separately would leave two broken halves, so the
  // bytes have to be joined first.
  const std::string raw =
      "From: =?UTF-8?Q?Societ=C3?= =?UTF-8?Q?=A0_Cooperativa?= <info@coop.it>\r\n"
      "Subject: =?UTF-8?B?UHJldmVudGl2byBzb2NpZXTD?= =?UTF-8?B?oA==?=\r\n\r\ntesto\r\n";
  const MailMessageSummary row = summary_from_headers(raw, "1", "f");
  const MailMessageSummary pane = parse_message(raw, "1", "f").summary;
  for (const MailMessageSummary* s : {&row, &pane}) {
    EXPECT_EQ(s->from_name, "Societ\u00e0 Cooperativa");
    EXPECT_EQ(s->subject, "Preventivo societ\u00e0");
  }
}

// The two readings are compared with each other, not with fixed values, so an odd block may be
// read either way as long as both agree. Snippet and attachment flag are left out because the row
// takes them from its caller.
TEST(MailClientParse, ListRowsReadTheFieldsTheReadingPaneReads) {
  std::vector<std::string> raws;
  for (const auto& e : std::filesystem::directory_iterator(data_dir() + "corpus")) raws.push_back(read_file(e.path()));
  // Three odd blocks follow the corpus: an mbox "From " line ahead of the fields, a line without a
  // colon among the fields, and a continuation line with no field before it.
  raws.push_back("From someone@example.org Tue Mar  5 14:07:09 2024\nFrom: A <a@x.it>\nSubject: mbox\n\ntesto\n");
  raws.push_back("Subject: senza riga vuota\nFrom: b@x.it\nquesto non e' un campo\nTo: c@x.it\n");
  raws.push_back(" piegata\nFrom: c@x.it\nDate: Tue, 5 Mar 2024 14:07:09 +0100\n");
  for (const std::string& raw : raws) {
    const MailMessageSummary row = summary_from_headers(raw, "1", "f");
    const MailMessageSummary pane = parse_message(raw, "1", "f").summary;
    EXPECT_EQ(row.from_name, pane.from_name) << raw;
    EXPECT_EQ(row.from_email, pane.from_email) << raw;
    EXPECT_EQ(row.to, pane.to) << raw;
    EXPECT_EQ(row.subject, pane.subject) << raw;
    EXPECT_EQ(row.date, pane.date) << raw;
  }
}

// The list row's quick reading of plain header blocks gives what the MIME parser gives, on the
// corpus (whole messages and their header blocks), the fuzz seeds, folding and spacing cases,
// and many small edits of them.
TEST(MailClientParse, ListRowsOfPlainBlocksReadAsTheParserReadsThem) {
  std::vector<std::string> raws = {
      "From: A <a@x.it>\r\nTo: b@x.it\r\nSubject: Ciao\r\nDate: Tue, 5 Mar 2024 14:07:09 +0100\r\n\r\n",
      "subject:senza spazio\nFROM:   \t C <c@x.it>  \nto:\n",
      "Subject: piegata\r\n\tsu due\r\n  righe\r\nFrom: =?utf-8?q?Caff=C3=A8?=\r\n <d@x.it>\r\n\r\nFrom: e@x.it\r\n",
      "Subject: prima\r\nSubject: seconda\r\nTo: a@x.it,\r\n b@x.it\r\nTo: c@x.it\r\n",
      "Subject:\r\n  \r\nDate:\r\n Tue, 5 Mar 2024 14:07:09 +0100\r\n",
      "\r\nSubject: dopo la riga vuota\r\n",
      "X-Altro: 1\r\n continua\r\nSubject: s\r\n",
      "Subject: senza a capo finale",
      "Subject: a\rb\r\n",
      "Subject: spazi in coda   \r\nFrom: \"Rossi, Mario\" <m@x.it>\r\n",
      "Subject : con spazio\r\nFrom: f@x.it\r\n",
      "From: a@x.it\r\nFrom: b@x.it\r\nSubject: =?iso-8859-1?b?Y2lhbw==?=\r\n",
      "",
  };
  for (const auto& e : std::filesystem::directory_iterator(data_dir() + "corpus")) {
    const std::string raw = read_file(e.path());
    raws.push_back(raw);
    // Cuts the message just before its blank line, so the last field also loses its line break:
    // "Subject: a\n\nb" becomes "Subject: a". When neither form of blank line is found, the
    // position is npos and substr keeps the whole message.
    raws.push_back(raw.substr(0, raw.find("\n\n") == std::string::npos ? raw.find("\r\n\r\n") : raw.find("\n\n")));
  }
  // The seeds are found relative to the test data directory. If the folder is absent, the iterator
  // throws and the test fails rather than running without them.
  for (const auto& e : std::filesystem::directory_iterator(std::string(VOKMAR_TEST_DATA_DIR) +
                                                           "/../../fuzz/corpus/mail_summary_headers"))
    raws.push_back(read_file(e.path()));
  // Compared field by field rather than with operator==, because the parsed form is given no uid
  // or folder and could not match the "1" and "f" of the row.
  const auto same = [](const std::string& raw) {
    const MailMessageSummary row = summary_from_headers(raw, "1", "f");
    const MailMessageSummary parsed = summary_from_headers_parsed(raw);
    return row.from_name == parsed.from_name && row.from_email == parsed.from_email && row.to == parsed.to &&
           row.subject == parsed.subject && row.date == parsed.date;
  };
  for (const std::string& raw : raws) EXPECT_TRUE(same(raw)) << raw;
  // Small edits with the bytes that matter to a header block.
  testing::ByteEdits edits(" \t:\r\n-aZ=?<>,\"\\()@;");
  std::size_t differing = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::string raw = edits.edit(raws[edits.next() % raws.size()]);
    // The counter goes up for each differing input, but the text of the first five alone is
    // printed; the check after the loop still reports the full count.
    if (!same(raw) && ++differing <= 5) ADD_FAILURE() << "differs: " << raw;
  }
  EXPECT_EQ(differing, 0u);
}

// Builds `depth` multiparts, each the single child of the one before, around one text leaf. The
// boundaries are numbered so that a closing line ends its own level; the tail therefore runs from
// the innermost number back to 0.
std::string nested_multiparts(int depth) {
  std::string head, tail;
  for (int i = 0; i < depth; ++i) {
    head += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\n\n--b" + std::to_string(i) + "\n";
  }
  head += "Content-Type: text/plain\n\nfondo\n";
  for (int i = depth - 1; i >= 0; --i) tail += "--b" + std::to_string(i) + "--\n";
  return head + tail;
}

// Uses message/global because the walk descends into it as a container, whereas message/rfc822
// would end the walk as a leaf at the first level.
std::string nested_messages(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "Content-Type: message/global\n\n";
  return s + "Content-Type: text/plain\n\nfondo\n";
}

// Each container here has one child, so a single leaf is expected, the one made at the depth
// limit. The last check sits on the boundary: with exactly 64 multiparts around it the text is
// still read.
TEST(MailClientParse, DeepNestingStopsAtTheLimitWithoutCrashing) {
  for (const std::string& raw : {nested_multiparts(100000), nested_messages(10000)}) {
    const std::vector<LeafPart> leaves = iter_parts_with_sections(raw);
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_TRUE(leaves[0].too_deep);
    const MailMessageDetail d = parse_message(raw, "1", "f");
    EXPECT_EQ(d.body_text, "");
    EXPECT_TRUE(d.attachments.empty());
  }
  // Within the limit the bottom text is read.
  EXPECT_EQ(parse_message(nested_multiparts(MAX_PART_DEPTH), "1", "f").body_text, "fondo");
}

// The outermost message/rfc822 is already a leaf, so the depth limit does not come into play: the
// other 9,999 levels stay inside its serialised form and yield no attachments of their own.
TEST(MailClientParse, AttachedRfc822MessagesNestedDeeplyAreOneAttachment) {
  std::string raw;
  for (int i = 0; i < 10000; ++i) raw += "Content-Type: message/rfc822\nContent-Disposition: attachment\n\n";
  raw += "Subject: x\n\nfondo\n";
  const MailMessageDetail d = parse_message(raw, "1", "f");
  ASSERT_EQ(d.attachments.size(), 1u);
  EXPECT_EQ(d.attachments[0].part_id, "1");
  EXPECT_EQ(d.attachments[0].mime_type, "message/rfc822");
}

}  // namespace
}  // namespace vokmar::core::mail_client
