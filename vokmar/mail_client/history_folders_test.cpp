// The two history folders on a real SQLite file: a mailbox's sent records with their drafts,
// contacts and campaigns (some deleted, some failed, some of another mailbox) and the reply events
// beside opens, clicks, bounces and opt-outs, with metadata of every shape the poller or a damaged
// row can leave.

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/log_capture.h"
#include "tests/support/temp_database.h"
#include "vokmar/db/engine.h"
#include "vokmar/mail_client/history_folders.h"
#include "vokmar/models/all.h"

namespace vokmar::mail_client {
namespace {

using core::mail_client::SummaryDTO;

// Two mailboxes share one database, so a query that forgets to filter by account shows up as
// foreign rows in the results.
constexpr const char* A = "mb-a";
constexpr const char* B = "mb-b";

// Dereferences the parse result unchecked, so each stamp passed in has to be in the stored form,
// microseconds included.
core::DateTime at(const char* stored) { return *core::parse_stored_instant(stored); }

// Keeps the order of the rows, so comparing the result checks the sorting as well as the
// selection.
std::vector<std::string> uids(const std::vector<SummaryDTO>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.uid);
  return out;
}

models::SenderAccount mailbox(const char* id) {
  return models::SenderAccount{.id = id, .owner_user_id = std::string("op-1"),
                               .mailbox_email = std::string(id) + std::string("@firm.it"),
                               .display_name = std::string("Casella ") + id};
}

// Fills a new database for each test with accounts, contacts, drafts and send records. Reply
// events are left to the tests, which add them through event(), so a test that adds none sees an
// empty replies folder.
class HistoryFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    db::session_scope([](db::Session& s) {
      s.insert(mailbox(A));
      s.insert(mailbox(B));
      s.insert(models::Campaign{.id = "camp-1", .name = std::string("Fiera Verona"), .event_reference = std::string("e"),
                                .signature_block = std::string("s"), .opt_out_text = std::string("o"),
                                .sender_account_id = std::string(A), .created_by_user_id = std::string("op-1")});
      // Mario's address is stored with capitals and Élodie's name starts with a non-ASCII letter,
      // to show what a search folds and what the output leaves as stored.
      const std::tuple<const char*, const char*, const char*> people[] = {
          {"p-mario", "Mario Bianchi", "Mario@X.it"}, {"p-elodie", "Élodie Durand", "elodie@x.it"},
          {"p-luca", "Luca Neri", "luca@x.it"}};
      for (const auto& [id, name, email] : people)
        s.insert(models::Prospect{.id = id, .campaign_id = std::string("camp-1"), .full_name = std::string(name),
                                  .email = std::string(email), .category = std::string("x")});
      // The campaign has three cases: an existing id, null, and "camp-gone", an id that no
      // campaign row has.
      struct D {
        const char* id;
        const char* prospect;
        const char* subject;
        const char* body;
        const char* html;
        std::optional<std::string> campaign;
      };
      // The subjects come in pairs that only a literal match can tell apart. Without escaping, the
      // pattern for "50%" would also match "Sconto 50 euro", and the one for "_spec" would also
      // match "Offerta speciale", because "_" stands for any single character.
      const D drafts[] = {
          {"d-pct", "p-mario", "Sconto 50% per voi", "  Ciao   Mario,\n grazie ", "", "camp-1"},
          {"d-euro", "p-luca", "Sconto 50 euro", "", "<p>Solo <b>HTML</b> &amp; basta</p>", std::nullopt},
          {"d-under", "p-luca", "Offerta_speciale", "b", "", "camp-gone"},
          {"d-space", "p-luca", "Offerta speciale", "b", "", std::nullopt},
          {"d-back", "p-luca", "Percorso C:\\dati", "b", "", std::nullopt},
          {"d-plain", "p-luca", "Percorso C:dati", "b", "", std::nullopt},
          {"d-accent", "p-elodie", "Élan vital", "b", "", std::nullopt},
          {"d-b", "p-mario", "Della casella B", "b", "", std::nullopt},
      };
      for (const D& d : drafts)
        s.insert(models::Draft{.id = d.id, .prospect_id = std::string(d.prospect), .campaign_id = d.campaign,
                               .subject = std::string(d.subject), .body = std::string(d.body),
                               .body_html = d.html});
      // The contact is stored on the record itself, apart from the draft's, so a record can lose
      // its draft and keep its contact, or the reverse.
      struct R {
        const char* id;
        const char* account;
        const char* draft;
        const char* prospect;
        const char* sent_at;
        const char* status;
      };
      // Nine records of A are sent. r-failed and r-b are newer than A's others, so a missing
      // status or account filter would put them at the top of the first page. "d-deleted" and
      // "p-deleted" have no rows, so the inserts work only while the database accepts references
      // to absent rows.
      const R records[] = {
          {"r-pct", A, "d-pct", "p-mario", "2024-05-10 09:00:00.000000", "sent"},
          {"r-euro", A, "d-euro", "p-luca", "2024-05-09 09:00:00.000005", "sent"},
          {"r-under", A, "d-under", "p-luca", "2024-05-08 09:00:00.000000", "sent"},
          {"r-space", A, "d-space", "p-luca", "2024-05-08 09:00:00.000000", "sent"},  // same instant: id order
          {"r-back", A, "d-back", "p-luca", "2024-05-07 09:00:00.000000", "sent"},
          {"r-plain", A, "d-plain", "p-luca", "2024-05-06 09:00:00.000000", "sent"},
          {"r-accent", A, "d-accent", "p-elodie", "2024-05-05 09:00:00.000000", "sent"},
          {"r-nodraft", A, "d-deleted", "p-mario", "2024-05-04 09:00:00.000000", "sent"},
          {"r-noprospect", A, "d-space", "p-deleted", "2024-05-03 09:00:00.000000", "sent"},
          {"r-failed", A, "d-pct", "p-mario", "2024-05-11 09:00:00.000000", "failed"},
          {"r-b", B, "d-b", "p-mario", "2024-05-12 09:00:00.000000", "sent"},
      };
      for (const R& r : records)
        s.insert(models::SendRecord{.id = r.id, .prospect_id = std::string(r.prospect), .draft_id = std::string(r.draft),
                                    .sent_at = at(r.sent_at), .message_id = std::string("<") + r.id + "@firm.it>",
                                    .sender_account_id = std::string(r.account), .tracking_id = std::string("t-") + r.id,
                                    .status = r.status});
    });
  }

  // Stores the metadata text exactly as given, so damaged rows can be made. An event names no
  // mailbox: it belongs to one only through the send record that has its tracking id.
  static void event(const char* id, const char* tracking, const char* type, const char* stamp, std::string meta,
                    const char* prospect = "p-mario") {
    db::session_scope([&](db::Session& s) {
      s.insert(models::TrackingEvent{.id = id, .prospect_id = std::string(prospect), .tracking_id = tracking,
                                     .event_type = std::string(type), .timestamp = at(stamp),
                                     .event_metadata = std::move(meta)});
    });
  }

  // Joins the pieces without JSON escaping, so the arguments must hold no quotes, backslashes or
  // control characters, or the row turns into an unreadable one.
  static std::string meta(const char* subject, const char* from, const char* received, const std::string& preview) {
    return std::string("{\"reply_subject\": \"") + subject + "\", \"body_preview\": \"" + preview +
           "\", \"from_email\": \"" + from + "\", \"received_at\": \"" + received + "\"}";
  }

  // As a member it is constructed before SetUp runs, so the inserts there already have their
  // database, and it is destroyed with the fixture after each test.
  testing::TempDatabase database_;
};

TEST(HistoryFolderIds, ExactIdsOnly) {
  // The refused ids differ from a real one in a single respect: case, a blank on either side, a
  // path before it, a missing or an extra ending. A comparison by prefix would let "vokmar:sentx"
  // through.
  const std::pair<const char*, bool> cases[] = {
      {"vokmar:sent", true},   {"vokmar:replies", true}, {"Vokmar:sent", false}, {"VOKMAR:REPLIES", false},
      {" vokmar:sent", false}, {"vokmar:sent ", false},  {"INBOX/vokmar:sent", false}, {"vokmar", false},
      {"vokmar:sentx", false}, {"", false}};
  for (const auto& [id, expected] : cases) EXPECT_EQ(is_vokmar_folder(id), expected) << id;
}

TEST(HistoryMetadata, ReadableOnlyAsAnObject) {
  // The second value is the expected number of members, none meaning unreadable, so "{}" with 0
  // stays distinct from a refusal. The array, the string and 42 are valid JSON refused for not
  // being objects; the 2000 open braces check that deep, unfinished nesting ends in none and not
  // in an exception.
  const std::pair<std::string, std::optional<std::size_t>> cases[] = {
      {"", std::nullopt},
      {"   \t\n", std::nullopt},
      {"[1, 2]", std::nullopt},
      {"\"testo\"", std::nullopt},
      {"42", std::nullopt},
      {"{non json", std::nullopt},
      {"{\"a\": NaN}", std::nullopt},
      {"{\"a\": Infinity}", std::nullopt},
      {"{\"a\": \"\\x\"}", std::nullopt},
      {"{\"a\": 1} trailing", std::nullopt},
      {std::string(2000, '{'), std::nullopt},
      {"{}", 0},
      {"\n  {\"a\": 1, \"b\": [1]}\r\n ", 2},
      {"\u2003{\"a\": 1}\u3000", 1},  // Python white space beyond JSON's
  };
  for (const auto& [raw, size] : cases) {
    auto parsed = parse_metadata(raw);
    // Stops the test on a mismatch, since the size check below dereferences the result. The
    // message is cut to 40 characters because of the long brace case.
    ASSERT_EQ(parsed.has_value(), size.has_value()) << raw.substr(0, 40);
    if (size) {
      EXPECT_EQ(parsed->size(), *size);
    }
  }
  auto values = parse_metadata(R"({"s": " spazi ", "n": 0, "f": false, "z": null, "l": ["x"], "m": {"a": "b"}})");
  ASSERT_TRUE(values);
  EXPECT_EQ(metadata_text(*values, "s"), " spazi ");
  // A number, false or null must not become text such as "0" or "null": the empty result is what
  // lets a reply fall back to the contact's address.
  for (const char* key : {"n", "f", "z", "l", "m", "missing"}) EXPECT_EQ(metadata_text(*values, key), "") << key;
}

TEST(HistoryMetadata, SearchPatternEscapesBackslashFirst) {
  // The literals double each backslash for C++. The last needle, \%, becomes \\% by doubling and
  // \\\% by escaping the percent sign. In the other order the added backslash would be doubled
  // too, giving \\\\%, whose percent sign is a wildcard again.
  const std::pair<const char*, const char*> cases[] = {
      {"rossi", "%rossi%"}, {"50%", "%50\\%%"}, {"a_b", "%a\\_b%"}, {"c:\\d", "%c:\\\\d%"}, {"\\%", "%\\\\\\%%"}};
  for (const auto& [needle, pattern] : cases) EXPECT_EQ(sent_search_pattern(needle), pattern) << needle;
}

TEST_F(HistoryFolders, SentPagesAndSearches) {
  const auto a = mailbox(A);
  struct Case {
    const char* name;
    const char* query;
    std::vector<std::string> uids;
  };
  // r-under and r-space share one instant, and the greater id is expected first.
  const std::vector<std::string> all = {"r-pct",   "r-euro",     "r-under",   "r-space",     "r-back",
                                        "r-plain", "r-accent", "r-nodraft", "r-noprospect"};
  // SQLite folds only ASCII letters, so the stored "Élan" keeps its capital while the needle
  // becomes "élan", whichever way it is typed. r-nodraft is found by its contact and r-noprospect
  // by its subject, so a missing related row must not drop the record from the search.
  const Case cases[] = {
      {"no search", "", all},
      {"blanks are no search", "  \t ", all},
      {"a percent sign is literal", "50%", {"r-pct"}},
      {"an underscore is literal", "_spec", {"r-under"}},
      {"a backslash is literal", "c:\\dati", {"r-back"}},
      {"capitals are ignored for ASCII", "SCONTO 50", {"r-pct", "r-euro"}},
      {"a non-ASCII capital is not found", "élan", {}},
      {"nor in capitals", "ÉLAN", {}},
      {"the contact's name", "bianchi", {"r-pct", "r-nodraft"}},
      {"the contact's address, stored with capitals", "mario@x", {"r-pct", "r-nodraft"}},
      {"a campaign's name is not searched", "verona", {}},
      {"a deleted contact is found by the subject only", "offerta speciale", {"r-space", "r-noprospect"}},
  };
  for (const Case& c : cases) {
    const auto [items, total] = list_sent(a, 50, 0, c.query);
    EXPECT_EQ(uids(items), c.uids) << c.name;
    // Every match fits in the page of 50, so here the total must equal the number of rows.
    EXPECT_EQ(total, static_cast<std::int64_t>(c.uids.size())) << c.name;
  }
  // The folder list and the unfiltered page count the same records in separate calls, so a
  // condition changed in one has to change in the other.
  EXPECT_EQ(virtual_folders(a)[0].total, list_sent(a).second);

  // Offset 1 skips r-pct and limit 2 takes the next two, while the total still counts all nine.
  const auto [page, total] = list_sent(a, 2, 1, "");
  EXPECT_EQ(uids(page), (std::vector<std::string>{"r-euro", "r-under"}));
  EXPECT_EQ(total, 9);
  // An offset past the end gives an empty page, not an error, and keeps the total.
  const auto [beyond, same_total] = list_sent(a, 50, 100, "");
  EXPECT_TRUE(beyond.empty());
  EXPECT_EQ(same_total, 9);
}

TEST_F(HistoryFolders, SentRecordsAsMessages) {
  const auto a = mailbox(A);
  const auto items = list_sent(a).first;
  // Returns a copy and dereferences the search result unchecked, so the uid must be in the list.
  auto find = [&](const char* uid) { return *std::find_if(items.begin(), items.end(), [&](auto& i) { return i.uid == uid; }); };
  const SummaryDTO pct = find("r-pct");
  EXPECT_EQ(pct.folder, "vokmar:sent");
  EXPECT_EQ(pct.from_name, "Casella mb-a");
  EXPECT_EQ(pct.from_email, "mb-a@firm.it");
  EXPECT_EQ(pct.to, (std::vector<std::string>{"Mario@X.it"}));
  // A stamp with no microseconds is written without a fraction; r-euro's 5 microseconds appear
  // below as ".000005".
  EXPECT_EQ(pct.date, "2024-05-10T09:00:00+00:00");
  EXPECT_EQ(pct.snippet, "Ciao Mario, grazie");
  EXPECT_EQ(pct.prospect_id, "p-mario");
  EXPECT_EQ(pct.prospect_name, "Mario Bianchi");
  EXPECT_EQ(pct.campaign_names, (std::vector<std::string>{"Fiera Verona"}));
  EXPECT_TRUE(pct.is_read);
  EXPECT_FALSE(pct.is_flagged || pct.has_attachments);

  const SummaryDTO euro = find("r-euro");
  EXPECT_EQ(euro.date, "2024-05-09T09:00:00.000005+00:00");
  // This draft has no plain body, so the snippet is made from the HTML, with tags dropped and
  // "&amp;" decoded.
  EXPECT_EQ(euro.snippet, "Solo HTML & basta");
  EXPECT_TRUE(euro.campaign_names.empty());
  EXPECT_TRUE(find("r-under").campaign_names.empty());  // its campaign no longer exists

  // The campaign is reached through the draft. With the draft gone no name is shown, although the
  // contact p-mario belongs to camp-1.
  const SummaryDTO nodraft = find("r-nodraft");
  EXPECT_EQ(nodraft.subject, "");
  EXPECT_EQ(nodraft.snippet, "");
  EXPECT_TRUE(nodraft.campaign_names.empty());
  // The recipient's address is read from the contact's row, so without that row the message has no
  // recipient at all.
  const SummaryDTO noprospect = find("r-noprospect");
  EXPECT_TRUE(noprospect.to.empty());
  EXPECT_FALSE(noprospect.prospect_id || noprospect.prospect_name);

  const auto detail = get_sent_detail(a, "r-pct");
  ASSERT_TRUE(detail);
  // The detail must carry the same summary as the list row, while the body below keeps the white
  // space that the snippet collapsed.
  EXPECT_EQ(detail->summary, pct);
  EXPECT_EQ(detail->body_text, "  Ciao   Mario,\n grazie ");
  EXPECT_EQ(detail->message_id, "<r-pct@firm.it>");
  EXPECT_TRUE(detail->cc.empty() && detail->attachments.empty() && detail->in_reply_to.empty() &&
              detail->references.empty());
  EXPECT_FALSE(detail->body_truncated);
  // Boost.JSON objects keep insertion order, so this fixes body_truncated as the last key written.
  const auto keys = detail->json();
  EXPECT_EQ((keys.end() - 1)->key(), "body_truncated");
  const auto gone = get_sent_detail(a, "r-nodraft");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->body_text, "");
  EXPECT_EQ(gone->body_html, "");
  // The detail applies the list's conditions: a failed record and another mailbox's record are as
  // absent as an unknown id.
  for (const char* uid : {"r-failed", "r-b", "nothing"}) EXPECT_FALSE(get_sent_detail(a, uid)) << uid;
  EXPECT_EQ(list_sent(mailbox(B)).second, 1);
}

TEST_F(HistoryFolders, RepliesPagesSkipUnreadableRowsOnce) {
  // e-1 was received at 10:00+02:00, that is 08:00 UTC, before e-2's 09:30 UTC. Compared as text,
  // "10:00" sorts after "09:30", so e-1 is listed first although e-2 is the later reply by either
  // clock.
  event("e-1", "t-r-pct", "replied", "2024-06-01 10:00:00.000000",
        meta("Re: Sconto", "mario.b@x.it", "2024-06-01T10:00:00+02:00", "Grazie, interessati"));
  event("e-2", "t-r-euro", "auto_replied", "2024-06-01 11:00:00.000000",
        meta("Fuori ufficio", "luca@x.it", "2024-06-01T09:30:00+00:00", "Torno lunedì"), "p-luca");
  event("e-open", "t-r-pct", "open", "2024-06-02 10:00:00.000000", "{}");
  event("e-click", "t-r-pct", "click", "2024-06-02 10:00:00.000000", "{}");
  event("e-bounce", "t-r-pct", "bounced", "2024-06-02 10:00:00.000000", "{}");
  event("e-optout", "t-r-pct", "opt_out", "2024-06-02 10:00:00.000000", "{}");
  event("e-empty", "t-r-pct", "replied", "2024-06-02 10:00:00.000000", "");
  // parse_metadata would accept this text after trimming it, yet the row is not listed: rows are
  // selected by the first stored character, which here is a blank.
  event("e-blank", "t-r-pct", "replied", "2024-06-02 10:00:00.000000", " {\"reply_subject\": \"x\"}");
  event("e-array", "t-r-pct", "replied", "2024-06-02 10:00:00.000000", "[1]");
  // This row and e-nan begin with "{", so they pass the database's selection and fail only when
  // parsed. Being the newest, they take the first two places in its order.
  event("e-broken", "t-r-pct", "replied", "2024-06-03 10:00:00.000000", "{rotto");
  event("e-nan", "t-r-pct", "replied", "2024-06-03 10:00:00.000000", "{\"reply_subject\": NaN}");
  // A readable object whose values all have the wrong type: the row is kept, with the contact's
  // address and the event's own time in place of the unusable ones.
  event("e-types", "t-r-under", "replied", "2024-05-20 08:00:00.000007",
        R"({"reply_subject": 5, "from_email": null, "received_at": false, "body_preview": ["x"]})", "p-luca");
  // The record this answers has status "failed", which hides it from the sent folder but does not
  // hide its reply.
  event("e-failed", "t-r-failed", "replied", "2024-05-19 08:00:00.000000", meta("Re: tardi", "", "", "ok"));
  // Replies to another mailbox's record and to an unknown tracking id; both are newer than A's
  // readable replies, so a leak would show at the top.
  event("e-other", "t-r-b", "replied", "2024-06-05 08:00:00.000000", meta("Re: B", "m@x.it", "", "b"));
  event("e-orphan", "t-unknown", "replied", "2024-06-05 08:00:00.000000", meta("Re: ?", "m@x.it", "", "b"));
  event("e-noprospect", "t-r-noprospect", "replied", "2024-05-18 08:00:00.000000",
        meta("Re: chi?", "", "", "ok"), "p-deleted");

  const auto a = mailbox(A);
  testing::LogCapture logs;
  const auto [items, total] = list_replies(a);
  // Database order: e-2, e-1, e-types, e-failed, e-noprospect; then by the text of their dates.
  EXPECT_EQ(uids(items), (std::vector<std::string>{"e-1", "e-2", "e-types", "e-failed", "e-noprospect"}));
  EXPECT_EQ(total, 5);
  EXPECT_EQ(virtual_folders(a)[1].total, 7);  // the two undecodable rows still count there
  // Read after both calls, so a single event also shows that counting the folders logs nothing.
  auto warnings = logs.events();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].name(), "mail.vokmar_folders.metadata_unreadable");
  EXPECT_EQ(warnings[0].level, "warning");
  EXPECT_EQ(warnings[0].text("account_id"), A);
  // Only e-broken and e-nan are counted. The empty, blank-led and array rows are left out before
  // parsing, so they are not reported as skipped.
  EXPECT_EQ(std::get<std::int64_t>(warnings[0].value("skipped")->get()), 2);

  const SummaryDTO& first = items[0];
  EXPECT_EQ(first.folder, "vokmar:replies");
  EXPECT_EQ(first.from_name, "Mario Bianchi");
  EXPECT_EQ(first.from_email, "mario.b@x.it");
  EXPECT_EQ(first.to, (std::vector<std::string>{"mb-a@firm.it"}));
  EXPECT_EQ(first.date, "2024-06-01T10:00:00+02:00");
  EXPECT_EQ(first.snippet, "Grazie, interessati");
  EXPECT_EQ(first.campaign_names, (std::vector<std::string>{"Fiera Verona"}));
  const SummaryDTO& types = items[2];
  EXPECT_EQ(types.subject, "");
  EXPECT_EQ(types.from_email, "luca@x.it");
  EXPECT_EQ(types.date, "2024-05-20T08:00:00.000007+00:00");
  EXPECT_EQ(types.snippet, "");
  const SummaryDTO& orphan = items[4];
  EXPECT_EQ(orphan.from_name, "");
  EXPECT_EQ(orphan.from_email, "");
  EXPECT_FALSE(orphan.prospect_id || orphan.prospect_name);

  // The total is separate from the uids because limit and offset narrow the page but not the
  // count.
  struct Case {
    const char* name;
    const char* query;
    std::int64_t limit, offset;
    std::vector<std::string> uids;
    std::int64_t total;
  };
  // "re:" matches e-1, e-failed and e-noprospect in that order, so offset 1 with limit 1 gives
  // e-failed and a total of 3. A search therefore filters first and cuts the page from the
  // matches.
  const Case cases[] = {
      // Rows 3 and 4 of the database's order (e-2, e-1), reordered by the text of their dates; the
      // total leaves out the unreadable rows though none falls in this page.
      {"blanks are no search", "   ", 2, 2, {"e-1", "e-2"}, 5},
      {"a page far past the end", "", 10, 1000, {}, 5},
      {"capitals find the subject", "RE: SCONTO", 50, 0, {"e-1"}, 1},
      {"the contact's name", "bianchi", 50, 0, {"e-1", "e-failed"}, 2},
      {"the preview is not searched", "interessati", 50, 0, {}, 0},
      {"the campaign is not searched", "verona", 50, 0, {}, 0},
      {"an offset within the matches", "re:", 1, 1, {"e-failed"}, 3},
      {"an offset beyond the matches", "re:", 5, 10, {}, 3},
  };
  for (const Case& c : cases) {
    const auto [page, count] = list_replies(a, c.limit, c.offset, c.query);
    EXPECT_EQ(uids(page), c.uids) << c.name;
    EXPECT_EQ(count, c.total) << c.name;
  }
  EXPECT_EQ(list_replies(mailbox(B)).second, 1);
}

TEST_F(HistoryFolders, ReplyDetails) {
  // Each "è" is two bytes in UTF-8, so 1199 of them take 2398 bytes. Counted in bytes, e-1199
  // would wrongly pass the limit of 1200; counted in code points, only the text with the extra "x"
  // reaches it.
  std::string long_1199, long_1200;
  for (int i = 0; i < 1199; ++i) long_1199 += "è";
  long_1200 = long_1199 + "x";
  event("e-1199", "t-r-pct", "replied", "2024-06-01 10:00:00.000000", meta("a", "m@x.it", "", long_1199));
  event("e-1200", "t-r-pct", "replied", "2024-06-01 10:00:00.000000", meta("a", "m@x.it", "", long_1200));
  event("e-nopreview", "t-r-noprospect", "replied", "2024-06-01 10:00:00.000000", "{}", "p-deleted");
  event("e-broken", "t-r-pct", "replied", "2024-06-01 10:00:00.000000", "{rotto");
  event("e-open", "t-r-pct", "open", "2024-06-01 10:00:00.000000", "{}");
  event("e-other", "t-r-b", "replied", "2024-06-01 10:00:00.000000", "{}");
  event("e-array", "t-r-pct", "replied", "2024-06-01 10:00:00.000000", "[]");

  const auto a = mailbox(A);
  struct Case {
    const char* uid;
    std::size_t body_bytes;
    bool truncated;
  };
  const Case cases[] = {{"e-1199", 1199 * 2, false}, {"e-1200", 1199 * 2 + 1, true}, {"e-nopreview", 0, false}};
  for (const Case& c : cases) {
    const auto d = get_replies_detail(a, c.uid);
    ASSERT_TRUE(d) << c.uid;
    EXPECT_EQ(d->body_text.size(), c.body_bytes) << c.uid;
    EXPECT_EQ(d->body_truncated, c.truncated) << c.uid;
    EXPECT_EQ(d->message_id, "");
    // The link back is the message id of the record that was answered. It is found through the
    // tracking id, so it is there even when the metadata is "{}" and the contact is gone.
    EXPECT_EQ(d->in_reply_to, c.uid == std::string("e-nopreview") ? "<r-noprospect@firm.it>" : "<r-pct@firm.it>");
  }
  testing::LogCapture logs;
  // The list skips such a row, but opening it by id still gives a message built from the contact
  // and the event's time, with one warning.
  const auto broken = get_replies_detail(a, "e-broken");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->summary.subject, "");
  EXPECT_EQ(broken->summary.from_email, "Mario@X.it");
  EXPECT_EQ(broken->summary.date, "2024-06-01T10:00:00+00:00");
  ASSERT_EQ(logs.events().size(), 1u);
  EXPECT_EQ(std::get<std::int64_t>(logs.events()[0].value("skipped")->get()), 1);
  for (const char* uid : {"e-open", "e-other", "e-array", "nothing"}) EXPECT_FALSE(get_replies_detail(a, uid)) << uid;
}

TEST_F(HistoryFolders, SearchExaminesTheNewest2000Replies) {
  db::session_scope([](db::Session& s) {
    // Inserts 2001 replies, one more than a search examines. Each has its own second, so which one
    // is oldest is not in doubt.
    for (int i = 0; i <= 2000; ++i) {
      char stamp[40];
      std::snprintf(stamp, sizeof stamp, "2024-01-01 %02d:%02d:%02d.000000", i / 3600, (i / 60) % 60, i % 60);
      // Starting at 10000 keeps the ids at five digits, so they sort the same as text and as
      // numbers.
      s.insert(models::TrackingEvent{.id = "e-" + std::to_string(10000 + i), .prospect_id = std::string("p-luca"),
                                     .tracking_id = "t-r-space", .event_type = std::string("replied"),
                                     .timestamp = at(stamp),
                                     .event_metadata = "{\"reply_subject\": \"Re: Rossi " + std::to_string(i) + "\"}"});
    }
  });
  const auto a = mailbox(A);
  // The scan covers e-12000 down to e-10001, all matching. Offset 1900 starts at e-10100, which
  // leaves 100 rows although 200 are asked for.
  const auto [page, total] = list_replies(a, 200, 1900, "rossi");
  EXPECT_EQ(total, 2000);
  ASSERT_EQ(page.size(), 100u);
  EXPECT_EQ(page.back().uid, "e-10001");  // the oldest, e-10000, is left out
  // Without a search the database does the counting, so the scan limit does not apply and the
  // oldest reply is included.
  EXPECT_EQ(list_replies(a, 1, 0, "").second, 2001);
}

}  // namespace
}  // namespace vokmar::mail_client
