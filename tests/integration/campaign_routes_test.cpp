// The campaign record routes and the planned send time of the real executable: answers, texts,
// key order, the partial update and every accepted form of the planned time.
#include <algorithm>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "tests/integration/app_process.h"
#include "tests/integration/installation.h"
#include "tests/support/fake_account_service.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/all.h"

namespace vokmar::testing {
namespace {

namespace json = boost::json;

// Calls below /api/campaigns.
HttpResult campaigns_call(Installation& i, const std::string& method, const std::string& path,
                          const std::string& body = {}) {
  // The path is appended as it stands, so it brings its own slash: "" addresses the collection and
  // "/c-mem/schedule" becomes "/api/campaigns/c-mem/schedule".
  return i.call(method, "/api/campaigns" + path, body);
}

// The tests of this suite share one running installation and one signed-in owner, so campaigns
// made by one test stay visible to the next. Checks on the list therefore look for a given record
// or compare sizes before and after, and do not expect a fixed content.
class CampaignRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    inst_ = new Installation();
    // A failed ASSERT returns from this function at once, so sign_in is not tried on an
    // installation that did not come up; the process output is printed to show why.
    ASSERT_TRUE(inst_->ready()) << inst_->app().out() << inst_->app().err();
    inst_->sign_in("acct-owner", "owner");
  }
  static void TearDownTestSuite() {
    delete inst_;
    inst_ = nullptr;
  }

  static HttpResult call(const std::string& method, const std::string& path, const std::string& body = {}) {
    return campaigns_call(*inst_, method, path, body);
  }
  static json::value body_of(const HttpResult& r) { return json::parse(r.body); }
  // A validation answer carries a list in "detail", on which as_string() would throw. Returning a
  // marker instead lets the comparison in the test fail with a readable message.
  static std::string detail_of(const HttpResult& r) {
    const auto v = body_of(r);
    return v.at("detail").is_string() ? std::string(v.at("detail").as_string()) : "<not text>";
  }
  // `extra` is spliced in just before the closing brace, so it must be empty or start with a
  // comma, as in `, "formality": "lei"`. The status is checked with EXPECT because ASSERT cannot
  // be used in a function that returns a value.
  static json::object create(const std::string& extra = "") {
    auto r = call("POST", "",
                  R"({"name": "Fiera", "signature_block": "Mario", "opt_out_text": "STOP",
                      "sender_account_id": "box-1", "created_by_user_id": "op-1")" +
                      extra + "}");
    EXPECT_EQ(r.status, 201u) << r.body;
    return body_of(r).as_object();
  }

  static Installation* inst_;
};
Installation* CampaignRoutes::inst_ = nullptr;

TEST_F(CampaignRoutes, CreationFillsDefaultsAndKeepsKeyOrder) {
  auto c = create();
  std::vector<std::string> keys;
  for (auto& kv : c) keys.emplace_back(kv.key());
  // Boost.JSON keeps the members of a parsed object in the order of the text, so comparing the
  // vectors checks the order of the answer as well as missing or surplus keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "event_reference", "signature_block",
                                            "signature_html", "opt_out_text", "sender_account_id",
                                            "created_by_user_id", "style_guide_version", "created_at",
                                            "scheduled_send_at", "default_email_language", "formality"}));
  EXPECT_EQ(c["description"], "");
  EXPECT_EQ(c["event_reference"], "");
  EXPECT_EQ(c["signature_html"], "");
  EXPECT_EQ(c["style_guide_version"], "v1");
  EXPECT_EQ(c["default_email_language"], "");
  EXPECT_EQ(c["formality"], "");
  // operator[] on a json::object inserts a null for an absent key, so this check alone would also
  // pass without the field; the key list above is what proves that it is present.
  EXPECT_TRUE(c["scheduled_send_at"].is_null());
  EXPECT_EQ(c["created_by_user_id"], "op-1");
  EXPECT_TRUE(c["created_at"].as_string().ends_with("+00:00")) << c["created_at"];

  auto got = call("GET", "/" + std::string(c["id"].as_string()));
  EXPECT_EQ(got.status, 200u);
  // Equality of JSON objects ignores the order of their members, so this compares contents only.
  EXPECT_EQ(body_of(got), json::value(c));
  bool listed = false;
  // The parsed list needs a name: as_array() returns a reference into it, and looping directly
  // over a temporary's array could leave that reference dangling.
  const auto list = body_of(call("GET", ""));
  for (auto& v : list.as_array()) listed = listed || v == json::value(c);
  EXPECT_TRUE(listed);
}

TEST_F(CampaignRoutes, CreationRefusals) {
  // The braces are left out so that each case can append its own member before closing the object.
  const std::string required =
      R"("name": "n", "signature_block": "s", "opt_out_text": "o", "sender_account_id": "b", "created_by_user_id": "u")";
  struct Case {
    const char* name;
    std::string body;
    unsigned status;
    std::string detail;  // "" for the validation list
  };
  // Two kinds of refusal are told apart: a body of the wrong shape gives 422 with a list, an
  // unsupported language gives 403 with a text that quotes the value as sent, blanks included. In
  // "number_as_text" the key "name" occurs twice, "n" and then 5, and the refusal is expected
  // despite the valid first value.
  const Case cases[] = {
      {"missing_opt_out", R"({"name": "n", "signature_block": "s", "sender_account_id": "b", "created_by_user_id": "u"})",
       422, ""},
      {"missing_owner", R"({"name": "n", "signature_block": "s", "opt_out_text": "o", "sender_account_id": "b"})", 422,
       ""},
      {"null_default_field", "{" + required + R"(, "description": null})", 422, ""},
      {"number_as_text", "{" + required + R"(, "name": 5})", 422, ""},
      {"formality_outside", "{" + required + R"(, "formality": "voi"})", 422, ""},
      {"unknown_language", "{" + required + R"(, "default_email_language": "xx"})", 403,
       "Lingua email predefinita non supportata: 'xx'"},
      {"blank_language", "{" + required + R"(, "default_email_language": "   "})", 403,
       "Lingua email predefinita non supportata: '   '"},
  };
  // Other tests leave campaigns behind, so the size is taken here and compared after the loop to
  // show that no refused body created a record.
  const auto before = body_of(call("GET", "")).as_array().size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = call("POST", "", c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.detail.empty())
      EXPECT_TRUE(body_of(r).at("detail").is_array()) << r.body;
    else
      EXPECT_EQ(detail_of(r), c.detail);
  }
  EXPECT_EQ(body_of(call("GET", "")).as_array().size(), before);
}

TEST_F(CampaignRoutes, AcceptedValuesAreStoredAsSentOrCleaned) {
  // The language keeps its spelling. In the signature the script element goes together with its
  // content and the outer blanks are trimmed, while the blank before "Rossi" stays: the result is
  // "<b>Mario</b> Rossi".
  auto c = create(R"(, "default_email_language": "EN-us", "formality": "lei",
                     "signature_html": "  <b>Mario</b><script>alert(1)</script> Rossi  ")");
  EXPECT_EQ(c["default_email_language"], "EN-us");
  EXPECT_EQ(c["formality"], "lei");
  EXPECT_EQ(c["signature_html"], "<b>Mario</b> Rossi");
  // The character reference &#x09; is a tab that splits the word "javascript", so the href must be
  // judged after decoding. The link loses href and target and gains rel; the image loses onerror
  // and gets its src quoted.
  EXPECT_EQ(create(R"(, "signature_html": "<a href=\"jav&#x09;ascript:alert(1)\" target=\"_blank\">x</a><img src=x onerror=alert(1)>")")
                ["signature_html"],
            "<a rel=\"noopener noreferrer\">x</a><img src=\"x\">");
  EXPECT_EQ(create(R"(, "signature_html": "<style>b{}</style>")")["signature_html"], "");
  EXPECT_EQ(create(R"(, "signature_html": " \n ")")["signature_html"], "");
}

TEST_F(CampaignRoutes, PartialUpdate) {
  auto c = create(R"(, "description": "offerta", "default_email_language": "it")");
  const std::string path = "/" + std::string(c["id"].as_string());

  // An empty object is a valid update that changes nothing. A null member counts as not sent,
  // unlike on creation, where a null description is refused with 422.
  auto same = call("PUT", path, "{}");
  EXPECT_EQ(same.status, 200u);
  EXPECT_EQ(body_of(same), json::value(c));
  EXPECT_EQ(body_of(call("PUT", path, R"({"name": null, "description": null})")), json::value(c));

  // An empty string is a value, not an omission: it clears the name and the default language. The
  // description is not sent and stays "offerta", and created_by_user_id is accepted in the body
  // but has no effect.
  auto changed = call("PUT", path, R"({"name": "", "default_email_language": "", "signature_html": "<p>Ciao</p>",
                                      "created_by_user_id": "someone-else", "formality": "tu"})");
  ASSERT_EQ(changed.status, 200u) << changed.body;
  auto after = body_of(changed).as_object();
  EXPECT_EQ(after["name"], "");
  EXPECT_EQ(after["description"], "offerta");
  EXPECT_EQ(after["default_email_language"], "");
  EXPECT_EQ(after["signature_html"], "<p>Ciao</p>");
  EXPECT_EQ(after["formality"], "tu");
  EXPECT_EQ(after["created_by_user_id"], "op-1");
  EXPECT_EQ(body_of(call("GET", path)), json::value(after));

  // The name in this body is valid on its own, so the later comparison with `after` shows that a
  // refused update is not applied in part.
  auto refused = call("PUT", path, R"({"name": "x", "default_email_language": "klingon"})");
  EXPECT_EQ(refused.status, 403u);
  EXPECT_EQ(detail_of(refused), "Lingua email predefinita non supportata: 'klingon'");
  EXPECT_EQ(call("PUT", path, R"({"formality": "voi"})").status, 422u);
  EXPECT_EQ(body_of(call("GET", path)), json::value(after));

  // Both the id and the language are wrong here; the 404 shows that the missing campaign is
  // reported ahead of the language.
  auto missing = call("PUT", "/no-such-campaign", R"({"default_email_language": "klingon"})");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(detail_of(missing), "Campagna non trovata");
}

TEST_F(CampaignRoutes, UnknownCampaignAndThePurgePath) {
  // For GET and PUT, "purge-orphans" is answered like the id of a campaign that does not exist;
  // the purge itself is reached by POST.
  for (const char* method : {"GET", "PUT"}) {
    SCOPED_TRACE(method);
    auto r = call(method, "/purge-orphans", std::string(method) == "PUT" ? "{}" : "");
    EXPECT_EQ(r.status, 404u) << r.body;
    EXPECT_EQ(detail_of(r), "Campagna non trovata");
  }
  // The body is a valid schedule, which leaves the unknown id as the reason for the refusal.
  auto r = call("PUT", "/nope/schedule", R"({"scheduled_at": "2030-03-01"})");
  EXPECT_EQ(r.status, 404u);
  EXPECT_EQ(detail_of(r), "Campagna non trovata");
}

struct ScheduleForm {
  const char* name;
  const char* body;
  const char* answer;  // nullptr: null
};

TEST_F(CampaignRoutes, ScheduleForms) {
  auto c = create();
  const std::string path = "/" + std::string(c["id"].as_string());
  // The order matters, since the forms run against one campaign: "null_clears" follows a stored
  // time, "clear_again" meets one already cleared, and "set_again" gives "empty_clears" something
  // to remove. Times are answered in UTC, so 10:30+02:00 and 03:30-05:00 both become 08:30+00:00.
  // A fraction is widened to six digits, .250 to .250000, and whole seconds show none.
  const ScheduleForm forms[] = {
      {"z_suffix", R"({"scheduled_at": "2030-03-01T08:30:00Z"})", "2030-03-01T08:30:00+00:00"},
      {"offset", R"({"scheduled_at": "2030-03-01T10:30:00+02:00"})", "2030-03-01T08:30:00+00:00"},
      {"negative_offset", R"({"scheduled_at": "2030-03-01T03:30-05:00"})", "2030-03-01T08:30:00+00:00"},
      {"naive_is_utc", R"({"scheduled_at": "2030-03-01T08:30"})", "2030-03-01T08:30:00+00:00"},
      {"blank_separator", R"({"scheduled_at": "2030-03-01 08:30:15"})", "2030-03-01T08:30:15+00:00"},
      {"date_only", R"({"scheduled_at": "2030-03-01"})", "2030-03-01T00:00:00+00:00"},
      {"fraction", R"({"scheduled_at": "2030-03-01T08:30:00.250Z"})", "2030-03-01T08:30:00.250000+00:00"},
      {"six_digits", R"({"scheduled_at": "2030-03-01T08:30:00.123456"})", "2030-03-01T08:30:00.123456+00:00"},
      {"in_the_past", R"({"scheduled_at": "2001-01-01T00:00:00Z", "other": 1})", "2001-01-01T00:00:00+00:00"},
      {"null_clears", R"({"scheduled_at": null})", nullptr},
      {"clear_again", R"({"scheduled_at": null})", nullptr},
      {"set_again", R"({"scheduled_at": "2030-03-01"})", "2030-03-01T00:00:00+00:00"},
      {"empty_clears", R"({"scheduled_at": ""})", nullptr},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.name);
    auto r = call("PUT", path + "/schedule", f.body);
    ASSERT_EQ(r.status, 200u) << r.body;
    const auto answer = body_of(r).as_object();
    // The answer holds the planned time alone, under "scheduled_at"; the campaign record names the
    // same value "scheduled_send_at", hence the second read.
    ASSERT_EQ(answer.size(), 1u);
    const auto stored = body_of(call("GET", path)).at("scheduled_send_at");
    // A null `answer` needs its own branch because a null char pointer cannot be turned into a
    // string for the comparison.
    if (f.answer) {
      EXPECT_EQ(answer.at("scheduled_at"), f.answer);
      EXPECT_EQ(stored, f.answer);
    } else {
      EXPECT_TRUE(answer.at("scheduled_at").is_null());
      EXPECT_TRUE(stored.is_null());
    }
  }
}

TEST_F(CampaignRoutes, ScheduleRefusalsChangeNothing) {
  auto c = create();
  const std::string path = "/" + std::string(c["id"].as_string());
  // A time is stored first so that a refusal that cleared or replaced it would be noticed below.
  ASSERT_EQ(call("PUT", path + "/schedule", R"({"scheduled_at": "2030-03-01T08:30Z"})").status, 200u);
  struct Case {
    const char* name;
    const char* body;
    bool italian_detail;
  };
  // A missing or non-text value fails validation and gets a list, so {} is refused although an
  // explicit null clears the time. A text that is no valid time gets the Italian message: seven
  // fraction digits where six are accepted, February 30, or +0200 without its colon.
  const Case cases[] = {
      {"empty_object", "{}", false},
      {"number", R"({"scheduled_at": 5})", false},
      {"not_a_date", R"({"scheduled_at": "domani mattina"})", true},
      {"seven_digit_fraction", R"({"scheduled_at": "2030-03-01T08:30:00.1234567"})", true},
      {"impossible_day", R"({"scheduled_at": "2030-02-30"})", true},
      {"offset_without_colon", R"({"scheduled_at": "2030-03-01T08:30+0200"})", true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = call("PUT", path + "/schedule", k.body);
    EXPECT_EQ(r.status, 422u) << r.body;
    if (k.italian_detail)
      EXPECT_EQ(detail_of(r),
                "Data e ora di invio non valide: usa il formato ISO 8601, per esempio 2030-03-01T08:30:00+02:00");
    else
      EXPECT_TRUE(body_of(r).at("detail").is_array()) << r.body;
    EXPECT_EQ(body_of(call("GET", path)).at("scheduled_send_at"), "2030-03-01T08:30:00+00:00");
  }
}

// Writes straight to the database, which gives the rows fixed ids and two different owners without
// signing in. Both callers first wait for a ready Installation. Users go in before mailboxes and
// mailboxes before campaigns, so each row refers to ids already inserted.
void seed_operators_and_mailboxes() {
  db::session_scope([](db::Session& s) {
    for (auto [id, account] : {std::pair{"op-mem", "acct-mem"}, std::pair{"op-other", "acct-other"}}) {
      models::User u;
      u.id = id;
      u.full_name = id;
      u.email = std::string(account) + "@example.com";
      // This value links a sign-in to an operator: signing in as "acct-mem" acts as "op-mem".
      u.zarn_account_id = account;
      s.insert(u);
    }
    for (auto [id, owner] : {std::pair{"box-mem", "op-mem"}, std::pair{"box-other", "op-other"}}) {
      models::SenderAccount a;
      a.id = id;
      a.owner_user_id = owner;
      a.mailbox_email = std::string(id) + "@example.com";
      a.display_name = id;
      s.insert(a);
    }
    for (auto [id, owner] : {std::pair{"c-mem", "op-mem"}, std::pair{"c-other", "op-other"}}) {
      models::Campaign c;
      c.id = id;
      c.name = id;
      c.event_reference = "";
      c.signature_block = "";
      c.opt_out_text = "";
      // `owner` is a char pointer, so it is wrapped in a string to compare text, not addresses.
      // "op-other" gives "box-other", which pairs each campaign with its owner's mailbox.
      c.sender_account_id = std::string("box-") + (std::string(owner) == "op-mem" ? "mem" : "other");
      c.created_by_user_id = owner;
      s.insert(c);
    }
  });
}

std::vector<std::string> listed_ids(const HttpResult& r) {
  std::vector<std::string> ids;
  const auto list = json::parse(r.body);
  for (auto& v : list.as_array()) ids.emplace_back(v.at("id").as_string());
  // Sorting keeps the order of the list out of the comparison, while a surplus or missing id still
  // shows.
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST(CampaignRoutesAccess, MemberIsKeptToHisOwnCampaignsAndMailboxes) {
  Installation inst;
  ASSERT_TRUE(inst.ready()) << inst.app().out();
  seed_operators_and_mailboxes();
  inst.sign_in("acct-mem", "member");
  auto detail = [](const HttpResult& r) { return std::string(json::parse(r.body).at("detail").as_string()); };

  EXPECT_EQ(listed_ids(campaigns_call(inst, "GET", "")), (std::vector<std::string>{"c-mem"}));

  // Another operator's campaign answers exactly like a missing one, on every item route.
  struct Item {
    const char* method;
    const char* path;
    const char* body;
  };
  // The bodies are valid, so a 404 cannot be mistaken for a validation failure. The last item is a
  // campaign that really is missing and must pass the same two checks as the foreign ones.
  for (const Item& item : {Item{"GET", "/c-other", ""}, Item{"PUT", "/c-other", R"({"name": "mine now"})"},
                           Item{"DELETE", "/c-other", ""},
                           Item{"PUT", "/c-other/schedule", R"({"scheduled_at": "2030-03-01"})"},
                           Item{"GET", "/no-such-campaign", ""}}) {
    SCOPED_TRACE(std::string(item.method) + " " + item.path);
    auto r = campaigns_call(inst, item.method, item.path, item.body);
    EXPECT_EQ(r.status, 404u) << r.body;
    EXPECT_EQ(detail(r), "Campagna non trovata");
  }

  // The owner of a member's campaign is always the member, whatever the body names.
  auto created = campaigns_call(inst, "POST", "", R"({"name": "n", "signature_block": "s", "opt_out_text": "o",
                                          "sender_account_id": "box-mem", "created_by_user_id": "op-other"})");
  ASSERT_EQ(created.status, 201u) << created.body;
  EXPECT_EQ(json::parse(created.body).at("created_by_user_id"), "op-mem");

  // A mailbox of another operator and one that does not exist must give the same status and text,
  // on creation and on update alike.
  for (const char* box : {"box-other", "no-such-box"}) {
    SCOPED_TRACE(box);
    auto r = campaigns_call(inst, "POST", "", std::string(R"({"name": "n", "signature_block": "s", "opt_out_text": "o",
                                                   "created_by_user_id": "op-mem", "sender_account_id": ")") +
                                       box + "\"}");
    EXPECT_EQ(r.status, 404u) << r.body;
    EXPECT_EQ(detail(r), "SenderAccount non trovato");
    auto u = campaigns_call(inst, "PUT", "/c-mem", std::string(R"({"name": "changed", "sender_account_id": ")") + box + "\"}");
    EXPECT_EQ(u.status, 404u) << u.body;
    EXPECT_EQ(detail(u), "SenderAccount non trovato");
  }
  auto own = campaigns_call(inst, "PUT", "/c-mem", R"({"sender_account_id": "box-mem", "name": "renamed"})");
  ASSERT_EQ(own.status, 200u) << own.body;
  EXPECT_EQ(json::parse(own.body).at("name"), "renamed");

  // The same call answers 200 for the owner in DeleteAndPurge.
  EXPECT_EQ(campaigns_call(inst, "POST", "/purge-orphans").status, 403u);

}

// The session's identity is kept for the process's lifetime here, so the admin gets his own
// installation.
TEST(CampaignRoutesAccess, AdminReachesEveryCampaignAndNamesAnyMailbox) {
  Installation inst;
  ASSERT_TRUE(inst.ready()) << inst.app().out();
  seed_operators_and_mailboxes();
  inst.sign_in("acct-other", "admin");
  auto detail = [](const HttpResult& r) { return std::string(json::parse(r.body).at("detail").as_string()); };
  // The account belongs to "op-other", yet "c-mem" is listed too: the admin role, not ownership,
  // decides here.
  EXPECT_EQ(listed_ids(campaigns_call(inst, "GET", "")), (std::vector<std::string>{"c-mem", "c-other"}));
  EXPECT_EQ(campaigns_call(inst, "GET", "/c-mem").status, 200u);
  EXPECT_EQ(campaigns_call(inst, "PUT", "/c-mem/schedule", R"({"scheduled_at": "2030-03-01"})").status, 200u);
  // No mailbox "anything" was seeded, so an admin's mailbox id is stored without having to exist.
  // The owner named in the body is kept as well, whereas a member's is replaced by the member.
  auto free = campaigns_call(inst, "POST", "", R"({"name": "n", "signature_block": "s", "opt_out_text": "o",
                                       "sender_account_id": "anything", "created_by_user_id": "op-mem"})");
  ASSERT_EQ(free.status, 201u) << free.body;
  EXPECT_EQ(json::parse(free.body).at("created_by_user_id"), "op-mem");
  EXPECT_EQ(json::parse(free.body).at("sender_account_id"), "anything");
  auto missing = campaigns_call(inst, "GET", "/no-such-campaign");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(detail(missing), "Campagna non trovata");
}

TEST_F(CampaignRoutes, DeleteAndPurge) {
  auto c = create();
  const std::string path = "/" + std::string(c["id"].as_string());
  // An unreadable flag must be refused before the deletion; the 204 of the next call shows that
  // the campaign was still there.
  EXPECT_EQ(call("DELETE", path + "?delete_prospects=maybe").status, 422u);
  auto gone = call("DELETE", path + "?delete_prospects=true");
  EXPECT_EQ(gone.status, 204u);
  EXPECT_TRUE(gone.body.empty());
  // Deleting twice is not a silent success: the second call answers like one for an unknown
  // campaign.
  auto again = call("DELETE", path);
  EXPECT_EQ(again.status, 404u);
  EXPECT_EQ(detail_of(again), "Campagna non trovata");
  EXPECT_EQ(call("GET", path).status, 404u);

  auto purge = call("POST", "/purge-orphans");
  ASSERT_EQ(purge.status, 200u) << purge.body;
  std::vector<std::string> keys;
  const auto counts = body_of(purge);
  for (auto& kv : counts.as_object()) keys.emplace_back(kv.key());
  // Only the names of the counters and their order are fixed here, not the counts.
  EXPECT_EQ(keys, (std::vector<std::string>{"links", "drafts", "research", "send_records", "tracking_events",
                                            "send_runs", "briefs"}));
}

}  // namespace
}  // namespace vokmar::testing
