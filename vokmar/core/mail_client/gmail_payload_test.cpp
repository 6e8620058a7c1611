/*
 * Runs the Gmail payload readers on short literal inputs and compares whole results, covering
 * fallbacks as well as good readings. JSON cases go through obj, which parses the literal into the
 * object that the reader takes. The walk tests hand over an empty accumulator, let _walk_parts
 * fill it and then inspect it. Tests share no state, so they can run in any order.
 */
#include "vokmar/core/mail_client/gmail_payload.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "vokmar/core/errors.h"

namespace vokmar::core::mail_client::gmail {
namespace {

namespace json = boost::json;

// Throws for text that is not a JSON object, so a mistyped literal fails its test.
json::object obj(std::string_view text) { return json::parse(text).as_object(); }

TEST(GmailPayload, Base64url) {
  EXPECT_EQ(_decode_b64url_bytes("YWJj"), "abc");
  EXPECT_EQ(_decode_b64url_bytes("YWI"), "ab");
  EXPECT_EQ(_decode_b64url_bytes("YQ"), "a");
  EXPECT_EQ(_decode_b64url_bytes(""), "");
  // The URL alphabet puts - at 62 and _ at 63; with 8 at 60 the bits are 111110 111111 111100,
  // giving FB FF and two spare bits.
  EXPECT_EQ(_decode_b64url_bytes("-_8"), "\xFB\xFF");
  EXPECT_EQ(_decode_b64url_bytes("YWI="), "ab");
  // Five characters leave one over, and its 6 bits cannot fill a byte.
  EXPECT_THROW(_decode_b64url_bytes("YWJjZ"), ValueError);
  // The single byte FF can never occur in UTF-8, so one U+FFFD stands in for it.
  EXPECT_EQ(_decode_b64url_text("_w"), "\xEF\xBF\xBD");
}

TEST(GmailPayload, MimeWordsFallBackToTheRawValue) {
  EXPECT_EQ(_decode_mime_words("  plain  "), "  plain  ");
  EXPECT_EQ(_decode_mime_words("=?utf-8?q?Caff=C3=A8?="), "Caff\u00e8");
  EXPECT_EQ(_decode_mime_words("=?utf-8?b?YWJj?= =?utf-8?b?ZGVm?="), "abcdef");
  // Only a blank between two encoded words disappears; blanks next to plain text stay.
  EXPECT_EQ(_decode_mime_words("Re: =?utf-8?q?x?= fine"), "Re: x fine");
  EXPECT_EQ(_decode_mime_words("=?x-nessuno?q?abc?="), "=?x-nessuno?q?abc?=");
  // E8 opens a three-byte UTF-8 sequence that never continues. This reader then returns the raw
  // value, while decode_mime_header would fall back to Latin-1 for the same word.
  EXPECT_EQ(_decode_mime_words("=?utf-8?q?Caff=E8?="), "=?utf-8?q?Caff=E8?=");
  EXPECT_EQ(_decode_mime_words("=?utf-8?b?YWJjZ?="), "=?utf-8?b?YWJjZ?=");
  // A letter a mailer split across two words comes out whole.
  EXPECT_EQ(_decode_mime_words("=?UTF-8?Q?Societ=C3?= =?UTF-8?Q?=A0_Cooperativa?="), "Societ\u00e0 Cooperativa");
}

TEST(GmailPayload, HeadersMapLastWinsRaw) {
  const auto m = _headers_map(obj(R"({"headers":[{"name":"Subject","value":" a "},{"name":"SUBJECT","value":"b"},
      {"name":"X-Empty"},{"value":"nameless"}]})"));
  // Subject and SUBJECT share one key and the nameless entry is skipped, which leaves subject and
  // x-empty.
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m.at("subject"), "b");
  EXPECT_EQ(m.at("x-empty"), "");
  EXPECT_TRUE(_headers_map(obj("{}")).empty());
}

TEST(GmailPayload, FromAndAddressLists) {
  EXPECT_EQ(_parse_from(""), (std::pair<std::string, std::string>{}));
  EXPECT_EQ(_parse_from("=?utf-8?q?Caff=C3=A8?= <Bar@X.IT>"), (std::pair<std::string, std::string>{"Caff\u00e8", "Bar@X.IT"}));
  // Two mailboxes are not one sender, so neither is picked.
  EXPECT_EQ(_parse_from("a@x.it, b@x.it"), (std::pair<std::string, std::string>{}));
  EXPECT_TRUE(_parse_address_list("").empty());
  EXPECT_EQ(_parse_address_list("a@x.it, Bea <b@x.it>"), (std::vector<std::string>{"a@x.it", "b@x.it"}));
  EXPECT_TRUE(_parse_address_list("undisclosed-recipients:;").empty());
  // Repeated addresses are kept; a caller wanting unique ones must filter them.
  EXPECT_EQ(_parse_address_list("d@x.it, d@x.it").size(), 2u);
}

TEST(GmailPayload, IsoDate) {
  const std::map<std::string, std::string> none;
  const std::map<std::string, std::string> dated{{"date", "Tue, 5 Mar 2024 14:07:09 +0100"}};
  EXPECT_EQ(_iso_date(obj(R"({"internalDate":1500})"), none), "1970-01-01T00:00:01.500000+00:00");
  EXPECT_EQ(_iso_date(obj(R"({"internalDate":"1000"})"), none), "1970-01-01T00:00:01+00:00");
  // Zero is a real time, the epoch, and must not be taken for a missing date.
  EXPECT_EQ(_iso_date(obj(R"({"internalDate":"0"})"), none), "1970-01-01T00:00:00+00:00");
  // An empty internalDate falls back to the Date header, where 14:07:09 at +0100 becomes 13:07:09
  // UTC.
  EXPECT_EQ(_iso_date(obj(R"({"internalDate":""})"), dated), "2024-03-05T13:07:09+00:00");
  EXPECT_EQ(_iso_date(obj(R"({"internalDate":"12a"})"), dated), "2024-03-05T13:07:09+00:00");
  EXPECT_EQ(_iso_date(obj(R"({})"), none), "");
  // About 31 million years after 1970 cannot be written with a four-digit year, and there is no
  // Date header to fall back to.
  EXPECT_EQ(_iso_date(obj(R"({"internalDate":"999999999999999999"})"), none), "");
}

// The first text/plain part has no data, so it does not use up the text slot; the nested one fills
// it and later ones are ignored.
TEST(GmailPayload, WalkTakesTheFirstBodiesAndEveryAttachment) {
  _BodyAccumulator acc;
  _walk_parts(obj(R"({"mimeType":"multipart/mixed","parts":[
      {"mimeType":"text/plain","body":{}},
      {"mimeType":"multipart/alternative","parts":[
        {"mimeType":"text/plain","body":{"data":"cHJpbW8"}},
        {"mimeType":"text/html","body":{"data":"PGI-aDwvYj4"}},
        {"mimeType":"text/plain","body":{"data":"c2Vjb25kbw"}}]},
      {"mimeType":"TEXT/PLAIN","body":{"data":"bWFpdXNjb2xv"}},
      {"mimeType":"text/plain","filename":"n.txt","body":{"attachmentId":"A1","size":5}},
      {"filename":"x.bin","body":{"attachmentId":"A2"},"parts":[
        {"mimeType":"image/png","filename":"in.png","body":{"attachmentId":"A3","size":9}}]}]})"),
              acc);
  EXPECT_EQ(acc.text, "primo");
  EXPECT_EQ(acc.html, "<b>h</b>");
  ASSERT_EQ(acc.attachments.size(), 3u);
  EXPECT_EQ(acc.attachments[0], (MailAttachmentInfo{"A1", "n.txt", "text/plain", 5}));
  // A missing mimeType and size become application/octet-stream and 0. The part's own child is
  // still walked, which yields A3 after it.
  EXPECT_EQ(acc.attachments[1], (MailAttachmentInfo{"A2", "x.bin", "application/octet-stream", 0}));
  EXPECT_EQ(acc.attachments[2], (MailAttachmentInfo{"A3", "in.png", "image/png", 9}));
}

TEST(GmailPayload, WalkStopsAtTheDepthLimit) {
  std::string deep = R"({"mimeType":"text/plain","body":{"data":"Zm9uZG8"}})";
  // Wraps the text part in 100 multiparts, well past MAX_WALK_DEPTH of 64.
  for (int i = 0; i < 100; ++i) deep = R"({"mimeType":"multipart/mixed","parts":[)" + deep + "]}";
  json::parse_options options;
  // Each wrapper adds an object and an array, so the JSON nests about 200 levels, beyond the
  // parser's default limit of 32.
  options.max_depth = 1024;
  _BodyAccumulator acc;
  _walk_parts(json::parse(deep, {}, options).as_object(), acc);
  EXPECT_EQ(acc.text, "");
}

TEST(GmailPayload, Tables) {
  EXPECT_EQ(_role_rank("inbox"), 0);
  EXPECT_EQ(_role_rank("spam"), 4);
  EXPECT_EQ(_role_rank(""), 99);
  // ASSERT stops the test here on nullptr, before the next lines dereference the entry.
  ASSERT_NE(_system_label("DRAFT"), nullptr);
  EXPECT_EQ(_system_label("DRAFT")->role, "drafts");
  EXPECT_EQ(_system_label("DRAFT")->name, "Bozze");
  EXPECT_EQ(_system_label("STARRED"), nullptr);
}

}  // namespace
}  // namespace vokmar::core::mail_client::gmail
