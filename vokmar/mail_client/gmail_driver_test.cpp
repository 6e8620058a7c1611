// The Gmail driver against the local Gmail fake (labels, messages and attachments of its mailbox
// model; every request line recorded).
#include "vokmar/mail_client/gmail_driver.h"

#include <gtest/gtest.h>

#include "tests/support/fake_gmail.h"
#include "vokmar/core/errors.h"

namespace vokmar::mail_client {
namespace {

using testing::FakeGmail;

// Every test gets its own fake mailbox and its own record of port calls. The ports capture the
// fixture by pointer, so a driver must not outlive its test; here each one is local to the test
// body.
class GmailDriverTest : public ::testing::Test {
 protected:
  // A driver whose credentials hold `token` (the fake accepts "good-token" unless told otherwise).
  std::unique_ptr<GmailDriver> driver(std::optional<std::string> token = std::string("good-token")) {
    mail::GmailPorts ports;
    // The token is captured by value because the port runs only at the first reading operation,
    // after driver() has returned.
    ports.build_credentials = [this, token] {
      ++builds;
      mail::OAuthCredentials c;
      c.token = token;
      c.refresh_token = "refresh";
      c.client_id = "id";
      c.client_secret = "secret";
      return c;
    };
    ports.persist_refreshed_token = [this](const mail::OAuthCredentials&) { ++persists; };
    // An absent token is recorded as an empty string, so the size of `kept` equals the number of
    // calls to this port.
    ports.keep_renewed_token = [this](const mail::OAuthCredentials& c) { kept.push_back(c.token.value_or("")); };
    return std::make_unique<GmailDriver>("acc-1", std::move(ports), gmail.http());
  }

  void SetUp() override { gmail.accept_token("good-token"); }

  // Request lines of the API (token renewals left out).
  std::vector<std::string> api_lines() const {
    std::vector<std::string> out;
    // The match includes the slash, so `pageToken=` in a list request is not taken for a token
    // renewal.
    for (const std::string& l : gmail.request_lines())
      if (l.find("/token") == std::string::npos) out.push_back(l);
    return out;
  }

  FakeGmail gmail;
  int builds = 0;
  int persists = 0;
  std::vector<std::string> kept;
};

// A minimal message of metadata format. The snippet repeats the id, and the fixed internalDate
// gives all rows the same instant, so order in a page comes from the mailbox and not from dates.
std::string meta(const std::string& id, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","internalDate":"1700000000000","snippet":"s )" + id + R"(","payload":{"mimeType":"text/plain","headers":[{"name":"From","value":"A <a@x.it>"}]})" + extra + "}";
}

// Folders with a role come first in a fixed order, under Italian names of the driver's own. The
// others follow by name without regard to case: alfa, L3, Zeta, where a plain byte order would
// give L3, Zeta, alfa. L3 has no name and is shown by its id.
TEST_F(GmailDriverTest, FoldersInRoleOrderThenByName) {
  gmail.set_labels(R"([{"id":"L1","type":"user","name":"Zeta"},{"id":"L2","type":"user","name":"alfa"},
    {"id":"SPAM","type":"system"},{"id":"TRASH","type":"system"},{"id":"DRAFT","type":"system"},
    {"id":"SENT","type":"system"},{"id":"INBOX","type":"system","name":"INBOX"},{"id":"STARRED","type":"system"},
    {"id":"UNREAD","type":"system"},{"type":"user","name":"senza id"},{"id":"","name":"vuoto"},{"id":"L3"}])");
  // A null count must read as 0, which the check on folders[1] pins.
  for (const char* id : {"L1", "L2", "SPAM", "TRASH", "DRAFT", "SENT", "L3"})
    gmail.set_label(id, R"({"messagesTotal":null})");
  gmail.set_label("INBOX", R"({"messagesTotal":12,"messagesUnread":3})");
  const std::vector<MailFolder> folders = driver()->list_folders();
  std::vector<std::string> order;
  for (const auto& f : folders) order.push_back(f.id + ":" + f.name + ":" + f.role);
  EXPECT_EQ(order, (std::vector<std::string>{"INBOX:Posta in arrivo:inbox", "SENT:Inviati:sent", "DRAFT:Bozze:drafts",
                                             "TRASH:Cestino:trash", "SPAM:Spam:spam", "L2:alfa:", "L3:L3:",
                                             "L1:Zeta:"}));
  EXPECT_EQ(folders[0].total, 12);
  EXPECT_EQ(folders[0].unread, 3);
  EXPECT_EQ(folders[1].total, 0);
  // STARRED and UNREAD are message states here, not folders, so not even their counts are
  // requested. With the two entries lacking a usable id they reduce twelve labels to eight
  // folders.
  EXPECT_EQ(gmail.count("/gmail/v1/users/me/labels/STARRED"), 0u);
  EXPECT_EQ(gmail.count("/gmail/v1/users/me/labels/UNREAD"), 0u);
  EXPECT_EQ(api_lines().size(), 9u);  // one list, eight counts
}

// Offset 450 plus limit 100 needs 550 ids. The first request takes the 500 a page may hold, the
// second asks for the remaining 50, and the first 450 ids are then dropped without reading their
// messages.
TEST_F(GmailDriverTest, PagingAskesForWhatIsStillNeeded) {
  for (int i = 0; i < 600; ++i) gmail.add_message("INBOX", "m" + std::to_string(i), meta("m" + std::to_string(i)));
  gmail.set_label("INBOX", R"({"messagesTotal":600})");
  const MessagePage page = driver()->list_messages("INBOX", 100, 450, "");
  ASSERT_EQ(page.messages.size(), 100u);
  EXPECT_EQ(page.messages.front().uid, "m450");
  EXPECT_EQ(page.messages.back().uid, "m549");
  EXPECT_EQ(page.total, 600);
  const std::vector<std::string> lines = api_lines();
  // Two list requests, one label count and 100 message reads make 103.
  ASSERT_EQ(lines.size(), 103u);
  EXPECT_EQ(lines[0], "GET /gmail/v1/users/me/messages?labelIds=INBOX&maxResults=500");
  EXPECT_EQ(lines[1], "GET /gmail/v1/users/me/messages?labelIds=INBOX&maxResults=50&pageToken=500");
  EXPECT_EQ(lines[2], "GET /gmail/v1/users/me/labels/INBOX");
  EXPECT_EQ(lines[3], "GET /gmail/v1/users/me/messages/m450?format=metadata&metadataHeaders=From&metadataHeaders=To"
                      "&metadataHeaders=Subject&metadataHeaders=Date");
}

// The label's count arrives here as the string "5" and must still read as 5. It remains the total
// when the page is short (offset 3 leaves two of five) and when the offset lies past the end.
TEST_F(GmailDriverTest, PagesRunningOutAndEmptyPages) {
  for (int i = 0; i < 5; ++i) gmail.add_message("F", "m" + std::to_string(i), meta("m" + std::to_string(i)));
  gmail.set_label("F", R"({"messagesTotal":"5"})");
  auto d = driver();
  MessagePage page = d->list_messages("F", 10, 3, "");
  EXPECT_EQ(page.messages.size(), 2u);
  EXPECT_EQ(page.total, 5);
  page = d->list_messages("F", 10, 8, "");
  EXPECT_TRUE(page.messages.empty());
  EXPECT_EQ(page.total, 5);
  // Limit 0 at offset 0: no list request, the label's count.
  const std::size_t before = api_lines().size();
  page = d->list_messages("F", 0, 0, "");
  EXPECT_EQ(page.total, 5);
  EXPECT_EQ(api_lines().size(), before + 1);
  EXPECT_EQ(api_lines().back(), "GET /gmail/v1/users/me/labels/F");
  // With a query and limit 0: nothing at all.
  page = d->list_messages("F", 0, 0, "from:x");
  EXPECT_EQ(page.total, 0);
  EXPECT_EQ(api_lines().size(), before + 1);
  // Default page: 50 from 0, no filter.
  page = d->list_messages("F");
  EXPECT_EQ(page.messages.size(), 5u);
  // The query with limit 0 added no request, so the default page's list request sits right after
  // the label count, at index before + 1.
  EXPECT_EQ(api_lines()[before + 1], "GET /gmail/v1/users/me/messages?labelIds=F&maxResults=50");
}

// The estimate says 3 but ten ids were collected, so the total must be 10: a total below the rows
// already in hand would contradict the page.
TEST_F(GmailDriverTest, QueryTotalIsTheLargerOfEstimateAndCollected) {
  for (int i = 0; i < 10; ++i) gmail.add_message("INBOX", "q" + std::to_string(i), meta("q" + std::to_string(i)));
  gmail.set_result_size_estimate(3);
  const MessagePage page = driver()->list_messages("INBOX", 50, 0, "from:anna subject:\"a&b\"");
  // The ampersand must travel as %26, or it would end the `q` value and start another parameter;
  // the blank travels as %20.
  EXPECT_EQ(page.total, 10);
  EXPECT_EQ(api_lines()[0],
            "GET /gmail/v1/users/me/messages?labelIds=INBOX&maxResults=50&q=from%3Aanna%20subject%3A%22a%26b%22");
  EXPECT_EQ(gmail.count("/gmail/v1/users/me/labels/INBOX"), 0u);
}

// Three rows cover present, alternative and missing fields. r1 takes its date from internalDate
// (1500 ms is 1.5 s after the epoch), r2 has only a Date header, which is turned into UTC
// (14:07:09 +0100 becomes 13:07:09), and r3 has nothing but its id.
TEST_F(GmailDriverTest, RowFields) {
  gmail.add_message("INBOX", "r1", R"({"id":"r1","labelIds":["INBOX","STARRED"],"snippet":"&amp; tale e quale",
    "internalDate":"1500","payload":{"mimeType":"multipart/mixedX","headers":[
      {"name":"From","value":"=?utf-8?q?Caff=C3=A8?= <Bar@X.IT>"},{"name":"To","value":"a@x.it, b@x.it"},
      {"name":"Subject","value":"=?utf-8?q?Ciao?="}]}})");
  gmail.add_message("INBOX", "r2", R"({"id":"r2","labelIds":["UNREAD"],"payload":{"mimeType":"Multipart/Mixed",
      "headers":[{"name":"Date","value":"Tue, 5 Mar 2024 14:07:09 +0100"}]}})");
  gmail.add_message("INBOX", "r3", R"({"id":"r3"})");
  gmail.set_label("INBOX", R"({"messagesTotal":3})");
  const MessagePage page = driver()->list_messages("INBOX", 3, 0, "");
  ASSERT_EQ(page.messages.size(), 3u);
  const MailMessageSummary& a = page.messages[0];
  EXPECT_EQ(a.from_name, "Caffè");
  EXPECT_EQ(a.from_email, "Bar@X.IT");
  EXPECT_EQ(a.to, (std::vector<std::string>{"a@x.it", "b@x.it"}));
  EXPECT_EQ(a.subject, "Ciao");
  // The snippet's HTML entities are passed on undecoded.
  EXPECT_EQ(a.snippet, "&amp; tale e quale");
  EXPECT_EQ(a.date, "1970-01-01T00:00:01.500000+00:00");
  EXPECT_TRUE(a.is_read);
  EXPECT_TRUE(a.is_flagged);
  // In a list row the attachment mark comes from the message's MIME type alone. The pair of rows
  // pins how it is compared: "multipart/mixedX" counts, "Multipart/Mixed" does not, so it is a
  // case-sensitive test of the beginning.
  EXPECT_TRUE(a.has_attachments);
  EXPECT_FALSE(page.messages[1].is_read);
  EXPECT_FALSE(page.messages[1].has_attachments);
  EXPECT_EQ(page.messages[1].date, "2024-03-05T13:07:09+00:00");
  // Without labelIds there is no UNREAD label, so the message counts as read.
  EXPECT_TRUE(page.messages[2].is_read);
  EXPECT_EQ(page.messages[2].folder, "INBOX");
}

// A full message with both bodies and one attachment. The body data is unpadded base64url: the `-`
// in the HTML part exists only in that alphabet, so a plain base64 decoder would fail on it.
constexpr const char* kFull = R"({"id":"d1","labelIds":["INBOX"],"payload":{"mimeType":"multipart/alternative",
  "headers":[{"name":"Cc","value":"c@x.it"},{"name":"Message-ID","value":" <id@x.it> "},
    {"name":"References","value":"<a@x.it> <b@x.it>"},{"name":"In-Reply-To","value":"<a@x.it>"}],
  "parts":[{"mimeType":"text/plain","body":{"data":"dGVzdG8"}},{"mimeType":"text/html","body":{"data":"PGI-aDwvYj4"}},
    {"mimeType":"application/pdf","filename":"a.pdf","body":{"attachmentId":"ATT-1","size":3}}]}})";

TEST_F(GmailDriverTest, DetailAndAttachment) {
  gmail.add_message("INBOX", "d1", kFull);
  gmail.set_attachment("d1", "ATT-1", "YWJj");
  gmail.set_attachment("d1", "OTHER", std::nullopt);
  auto d = driver();
  const MailMessageDetail detail = d->get_message("INBOX", "d1");
  EXPECT_EQ(detail.body_text, "testo");
  EXPECT_EQ(detail.body_html, "<b>h</b>");
  EXPECT_EQ(detail.cc, (std::vector<std::string>{"c@x.it"}));
  // The Message-ID is handed on with its surrounding blanks, exactly as the header has it.
  EXPECT_EQ(detail.message_id, " <id@x.it> ");
  EXPECT_EQ(detail.references, "<a@x.it> <b@x.it>");
  EXPECT_EQ(detail.in_reply_to, "<a@x.it>");
  // The top type is multipart/alternative, so this mark comes from the attachment found among the
  // parts and not from the type rule of the list rows.
  EXPECT_TRUE(detail.summary.has_attachments);
  ASSERT_EQ(detail.attachments.size(), 1u);
  EXPECT_EQ(detail.attachments[0], (MailAttachmentInfo{"ATT-1", "a.pdf", "application/pdf", 3}));

  AttachmentContent a = d->get_attachment("INBOX", "d1", "ATT-1");
  EXPECT_EQ(a.content, "abc");
  EXPECT_EQ(a.filename, "a.pdf");
  // No match, but a single attachment: its name and type, the bytes of the id asked for.
  a = d->get_attachment("INBOX", "d1", "OTHER");
  // The fake holds no data for this id, which gives empty content and not an error.
  EXPECT_EQ(a.content, "");
  EXPECT_EQ(a.filename, "a.pdf");
  EXPECT_EQ(a.mime_type, "application/pdf");
  EXPECT_EQ(api_lines().back(), "GET /gmail/v1/users/me/messages/d1/attachments/OTHER");
}

TEST_F(GmailDriverTest, BadAttachmentDataFailsTheOperation) {
  gmail.add_message("INBOX", "d1", kFull);
  // Five characters leave one over after the first group of four, and a single base64 character
  // cannot form a byte. The whole operation must fail instead of returning the three bytes decoded
  // so far.
  gmail.set_attachment("d1", "ATT-1", "YWJjZ");
  EXPECT_THROW(driver()->get_attachment("INBOX", "d1", "ATT-1"), core::ValueError);
}

// Each id is used as message, attachment and label id in turn. A slash, question mark or hash must
// not change the path, and an id of only dots must not climb it. In "../../labels" the dots may
// stay, since the encoded slashes already keep it one segment.
TEST_F(GmailDriverTest, HostileIdentifiersStayOnePathSegment) {
  struct Case {
    std::string id, encoded;
  };
  const std::vector<Case> cases = {{"x/attachments/y", "x%2Fattachments%2Fy"},
                                   {"..", "%2E%2E"},
                                   {".", "%2E"},
                                   {"a?b=c#d", "a%3Fb%3Dc%23d"},
                                   {"../../labels", "..%2F..%2Flabels"},
                                   {"sp ace%", "sp%20ace%25"}};
  for (const Case& c : cases) {
    gmail.add_message("INBOX", c.id, R"({"id":"h","payload":{"parts":[{"filename":"f","body":{"attachmentId":"z"}}]}})");
    gmail.set_attachment(c.id, c.id, "YQ");
    gmail.set_label(c.id, R"({"messagesTotal":1})");
    auto d = driver();
    // The uid comes from the answer's own id, not from the id asked for.
    EXPECT_EQ(d->get_message("INBOX", c.id).summary.uid, "h");
    EXPECT_EQ(api_lines().back(), "GET /gmail/v1/users/me/messages/" + c.encoded + "?format=full");
    EXPECT_EQ(d->get_attachment("INBOX", c.id, c.id).content, "a");
    EXPECT_EQ(api_lines().back(), "GET /gmail/v1/users/me/messages/" + c.encoded + "/attachments/" + c.encoded);
    // With limit 0 the label count is the only request, so the last line shows the label id's
    // encoding.
    EXPECT_EQ(d->list_messages(c.id, 0, 0, "").total, 1);
    EXPECT_EQ(api_lines().back(), "GET /gmail/v1/users/me/labels/" + c.encoded);
  }
  // An empty id would leave its path segment empty and address another resource, so it is refused.
  EXPECT_THROW(driver()->get_message("INBOX", ""), core::ValueError);
}

// The first read is refused with the stale token, renews it and is repeated: one token request and
// two message requests.
TEST_F(GmailDriverTest, RejectedTokenIsRenewedOnceAndHandedOn) {
  gmail.add_message("INBOX", "d1", kFull);
  gmail.token_answer("renewed");
  auto d = driver("stale-token");
  EXPECT_EQ(d->get_message("INBOX", "d1").body_text, "testo");
  EXPECT_EQ(gmail.count(FakeGmail::TOKEN_PATH), 1u);
  EXPECT_EQ(gmail.count("/gmail/v1/users/me/messages/d1"), 2u);
  EXPECT_EQ(kept, (std::vector<std::string>{"renewed"}));
  // The same driver goes on with the renewed token: no renewal, nothing handed on again.
  d->get_message("INBOX", "d1");
  EXPECT_EQ(gmail.count(FakeGmail::TOKEN_PATH), 1u);
  EXPECT_EQ(kept.size(), 1u);
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(persists, 1);
}

TEST_F(GmailDriverTest, ActionsRefuseWithoutBuildingAnything) {
  auto d = driver();
  const std::vector<std::string> none;
  const std::vector<std::function<void()>> actions = {
      [&] { d->mark_read("INBOX", none, true); }, [&] { d->set_flag("INBOX", {"1"}, false); },
      [&] { d->delete_messages("INBOX", {"1"}); }, [&] { d->archive("INBOX", {"1"}); },
      [&] { d->move("INBOX", {"1"}, "L1"); }};
  // Even mark_read with no uids must refuse. The text is compared in full because it tells the
  // user what to do.
  for (const auto& action : actions) {
    try {
      action();
      ADD_FAILURE() << "no refusal";
    } catch (const MailActionUnsupported& e) {
      EXPECT_STREQ(e.what(),
                   "Azione non disponibile per questo account Gmail: serve lo scope gmail.modify. "
                   "Ri-autorizza l'account da Impostazioni per abilitarla.");
    }
  }
  EXPECT_EQ(builds, 0);
  // The unfiltered lines are checked, so a token renewal would fail the test too; api_lines()
  // would hide it.
  EXPECT_TRUE(gmail.request_lines().empty());
}

}  // namespace
}  // namespace vokmar::mail_client
