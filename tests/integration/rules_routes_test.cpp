// The writing-rules routes of the real executable: order of checks and their texts, seeding on
// the first listing, creation in a scope, reorder, update and deletion.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/integration/app_process.h"
#include "tests/integration/installation.h"
#include "tests/support/fake_account_service.h"
#include "tests/support/log_capture.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/all.h"
#include "vokmar/rules/service.h"

namespace vokmar::testing {
namespace {

namespace json = boost::json;

// These texts are compared with the whole detail value of a refusal, not searched for within it,
// so a single changed letter or full stop on either side fails the tests.
constexpr const char* USER_ID_REQUIRED = "Parametro user_id obbligatorio";
constexpr const char* EMPTY_TEXT = "Il testo della regola non può essere vuoto";
constexpr const char* DEFAULT_TEXT_FIXED =
    "Le regole predefinite di Vokmar non sono modificabili nel testo. Puoi disattivarle o aggiungere regole tue.";
constexpr const char* DEFAULT_NOT_DELETABLE = "Le regole predefinite di Vokmar non sono eliminabili. Puoi disattivarle.";
constexpr const char* NOT_FOUND = "Regola non trovata";


// One installation serves the whole suite, so rows written by one test are still there for the
// next. Each test therefore works under user ids of its own, such as gap-user or order-user, and
// its counts and seeding start from nothing whatever the order of the tests. A new test needs a
// fresh user id too.
class RulesRoutesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    inst_ = new Installation();
    // On failure ASSERT_TRUE leaves this function at once, so sign_in runs only against an
    // installation that reported itself ready. The output of the process goes into the failure
    // message.
    ASSERT_TRUE(inst_->ready()) << inst_->app().out();
    inst_->sign_in("acct-owner", "owner");
  }
  static void TearDownTestSuite() {
    delete inst_;
    inst_ = nullptr;
  }

  // Content-Type is sent only along with a body, so GET and DELETE calls without one carry no such
  // header.
  static HttpResult call(const std::string& method, const std::string& target, const std::string& body = {}) {
    Headers headers;
    if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
    return http_request(inst_->app().port(), method, target, headers, body);
  }
  // A wrong status is recorded but does not stop the test, because the ASSERT macros cannot be
  // used in a function that returns a value. The body is then parsed in any case, and text that is
  // not JSON throws. Answers with 204 have an empty body, so tests read their status from call()
  // directly.
  static json::value ok(const HttpResult& r, unsigned status = 200) {
    EXPECT_EQ(r.status, status) << r.body;
    return json::parse(r.body);
  }
  // The query is appended as it stands, so a caller must escape special characters in it.
  static json::object list(const std::string& query) { return ok(call("GET", "/api/rules?" + query)).as_object(); }
  static json::object create(const std::string& body) { return ok(call("POST", "/api/rules", body), 201).as_object(); }
  static std::string id_of(const json::value& rule) { return json::value_to<std::string>(rule.at("id")); }
  static std::vector<std::string> texts(const json::value& rules) {
    std::vector<std::string> out;
    for (const auto& r : rules.as_array()) out.push_back(json::value_to<std::string>(r.at("text")));
    return out;
  }
  // Boost.JSON keeps the members of a parsed object in the order of the text, so comparing this
  // list with an expected one checks the order of the fields as well as their names.
  static std::vector<std::string> keys(const json::object& o) {
    std::vector<std::string> out;
    for (const auto& kv : o) out.emplace_back(kv.key());
    return out;
  }

  static Installation* inst_;
};
Installation* RulesRoutesTest::inst_ = nullptr;

// A custom rule of another operator, stored directly.
models::PromptRule other_users_rule() {
  // The id comes with the default-constructed rule, and the member test reads it from there.
  // Setting updated_at equal to created_at gives that test a mark to compare: a later change of
  // updated_at would make the two differ.
  models::PromptRule r;
  r.user_id = "op-other";
  r.text = "theirs";
  r.updated_at = r.created_at;
  return r;
}

// Some rows carry two faults to fix which check comes first. With both user_id and text empty, the
// answer names user_id. A bad sort_order sent to the unknown id "nope" gives 422, while a valid
// empty body to the same id gives 404, so the body is validated before the rule is looked up.
TEST_F(RulesRoutesTest, RefusalsInTheirOrder) {
  struct Case {
    const char* name;
    const char* method;
    std::string target;
    std::string body;
    unsigned status;
    const char* detail;  // nullptr: the validator's answer
  };
  // The two long integers lie one step outside the signed 64-bit range, whose ends are
  // 9223372036854775807 and -9223372036854775808. The blank text is a raw string, so its escapes
  // reach the server unchanged and are decoded there as JSON; the ideographic space U+3000 counts
  // as blank too.
  const Case cases[] = {
      {"list_without_user_id", "GET", "/api/rules", "", 422, nullptr},
      {"list_empty_user_id", "GET", "/api/rules?user_id=&campaign_id=c", "", 400, USER_ID_REQUIRED},
      {"create_both_empty", "POST", "/api/rules", R"({"user_id": "", "text": "  "})", 400, USER_ID_REQUIRED},
      {"create_blank_text", "POST", "/api/rules", R"({"user_id": "u-x", "text": " \t\r\n\u3000 "})", 400,
       EMPTY_TEXT},
      {"create_without_text", "POST", "/api/rules", R"({"user_id": "u-x"})", 422, nullptr},
      {"create_user_not_text", "POST", "/api/rules", R"({"user_id": 7, "text": "x"})", 422, nullptr},
      {"create_campaign_not_text", "POST", "/api/rules", R"({"user_id": "u", "campaign_id": 1, "text": "x"})",
       422, nullptr},
      {"reorder_without_ids", "POST", "/api/rules/reorder", "{}", 422, nullptr},
      {"reorder_id_not_text", "POST", "/api/rules/reorder", R"({"ids": [1]})", 422, nullptr},
      {"update_unknown", "PATCH", "/api/rules/nope", "{}", 404, NOT_FOUND},
      {"update_order_beyond_64_bits", "PATCH", "/api/rules/nope", R"({"sort_order": 9223372036854775808})", 422,
       nullptr},
      {"update_order_below_64_bits", "PATCH", "/api/rules/nope", R"({"sort_order": -9223372036854775809})", 422,
       nullptr},
      {"update_order_huge_float", "PATCH", "/api/rules/nope", R"({"sort_order": 1e19})", 422, nullptr},
      {"update_order_fraction", "PATCH", "/api/rules/nope", R"({"sort_order": 1.5})", 422, nullptr},
      {"update_order_text", "PATCH", "/api/rules/nope", R"({"sort_order": "1"})", 422, nullptr},
      {"update_enabled_not_bool", "PATCH", "/api/rules/nope", R"({"is_enabled": "yes"})", 422, nullptr},
      {"delete_unknown", "DELETE", "/api/rules/nope", "", 404, NOT_FOUND},
  };
  for (const Case& c : cases) {
    // Names the row in any failure message, since all rows share the same expectations below.
    SCOPED_TRACE(c.name);
    HttpResult r = call(c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    auto detail = json::parse(r.body).at("detail");
    // A refusal by the route itself has a plain string as its detail, one by the validator an
    // array, so a null detail in the table checks just the shape.
    if (c.detail)
      EXPECT_EQ(detail, json::value(c.detail));
    else
      EXPECT_TRUE(detail.is_array()) << r.body;
  }
  // Nothing was stored for the refused creation.
  EXPECT_TRUE(list("user_id=u-x").at("global").as_array().empty()) << inst_->app().out();
}

TEST_F(RulesRoutesTest, FirstListingSeedsTheDefaultsOnce) {
  json::object first = list("user_id=seed-user");
  EXPECT_EQ(keys(first), (std::vector<std::string>{"default", "global"}));
  const auto& defaults = first.at("default").as_array();
  // ASSERT rather than EXPECT, because element 0 is indexed further down.
  ASSERT_EQ(defaults.size(), 11u);
  for (std::size_t i = 0; i < defaults.size(); ++i) {
    const auto& r = defaults[i].as_object();
    EXPECT_EQ(keys(r), (std::vector<std::string>{"id", "user_id", "campaign_id", "text", "is_default", "is_enabled",
                                                 "sort_order", "created_at", "updated_at"}));
    // Seeded rules are numbered from 0 without gaps in the order they are listed, here 0 to 10.
    EXPECT_EQ(r.at("sort_order"), json::value(static_cast<std::int64_t>(i)));
    EXPECT_EQ(r.at("is_default"), json::value(true));
    EXPECT_EQ(r.at("campaign_id"), json::value(nullptr));
    EXPECT_TRUE(json::value_to<std::string>(r.at("created_at")).ends_with("+00:00"));
  }
  EXPECT_EQ(texts(defaults)[0], "Vietato l'em-dash (\u2014): usa virgole, punti o parentesi.");
  EXPECT_TRUE(first.at("global").as_array().empty());

  // An empty campaign_id counts as none: the answer has the same two keys and no campaign part.
  // Comparing the whole default array, ids and timestamps included, shows that the second listing
  // returned the stored rows and did not seed new ones.
  json::object again = list("user_id=seed-user&campaign_id=");
  EXPECT_EQ(keys(again), (std::vector<std::string>{"default", "global"}));
  EXPECT_EQ(again.at("default"), first.at("default"));
}

TEST_F(RulesRoutesTest, CreationTrimsAndCountsTheScopeWithGaps) {
  // Created before any listing: only the rule is stored.
  json::object a = create("{\"user_id\": \"gap-user\", \"text\": \" \\n\\t first \\r\\n\"}");
  EXPECT_EQ(a.at("text"), json::value("first"));
  EXPECT_EQ(a.at("sort_order"), json::value(0));
  EXPECT_EQ(a.at("is_default"), json::value(false));
  EXPECT_EQ(a.at("campaign_id"), json::value(nullptr));
  // An empty campaign_id is stored as an empty string, not as null, yet the rule belongs to the
  // global scope: it gets 1, following the rule with a null campaign.
  json::object b = create(R"({"user_id": "gap-user", "campaign_id": "", "text": "second"})");
  EXPECT_EQ(b.at("campaign_id"), json::value(""));
  EXPECT_EQ(b.at("sort_order"), json::value(1));
  json::object c = create(R"({"user_id": "gap-user", "text": "third"})");
  EXPECT_EQ(c.at("sort_order"), json::value(2));
  json::object d = create(R"({"user_id": "gap-user", "text": "fourth"})");
  EXPECT_EQ(d.at("sort_order"), json::value(3));
  json::object in_campaign = create(R"({"user_id": "gap-user", "campaign_id": "c1", "text": "campaign one"})");
  // Each scope counts for itself. Four global rules exist by now, but this is the first one in c1,
  // so it starts at 0.
  EXPECT_EQ(in_campaign.at("sort_order"), json::value(0));

  EXPECT_EQ(call("DELETE", "/api/rules/" + id_of(b)).status, 204u);
  // Three global rules left at 0, 2 and 3: the new one gets 3 and lists after the older one.
  json::object e = create(R"({"user_id": "gap-user", "text": "fifth"})");
  // The new position is the number of rules in the scope, not the highest position plus one, which
  // would be 4 here. Positions can therefore repeat, and code that relies on them being unique
  // would break.
  EXPECT_EQ(e.at("sort_order"), json::value(3));

  // The user already has rules of his own, and this first listing still adds the default ones.
  json::object listing = list("user_id=gap-user&campaign_id=c1");
  EXPECT_EQ(keys(listing), (std::vector<std::string>{"default", "global", "campaign", "active_global_count"}));
  EXPECT_EQ(listing.at("default").as_array().size(), 11u);
  EXPECT_EQ(texts(listing.at("global")), (std::vector<std::string>{"first", "third", "fourth", "fifth"}));
  EXPECT_EQ(texts(listing.at("campaign")), std::vector<std::string>{"campaign one"});
  // Eleven default rules and four global ones make 15. The rule in c1 is left out.
  EXPECT_EQ(listing.at("active_global_count"), json::value(15));

  // Switching a default rule off lowers the count by one; campaign rules never count.
  std::string first_default = id_of(listing.at("default").as_array()[0]);
  ok(call("PATCH", "/api/rules/" + first_default, R"({"is_enabled": false})"));
  EXPECT_EQ(list("user_id=gap-user&campaign_id=c2").at("active_global_count"), json::value(14));
  // A campaign without rules still has its key, with an empty array; at() would throw if the key
  // were missing.
  EXPECT_TRUE(list("user_id=gap-user&campaign_id=c2").at("campaign").as_array().empty());
}

TEST_F(RulesRoutesTest, ReorderCountsPositionsOfSkippedAndRepeatedIds) {
  std::string a = id_of(create(R"({"user_id": "order-user", "text": "A"})"));
  std::string b = id_of(create(R"({"user_id": "order-user", "text": "B"})"));
  std::string c = id_of(create(R"({"user_id": "order-user", "text": "C"})"));
  // The reply counts the ids that were found, so the unknown "x" is not included.
  EXPECT_EQ(ok(call("POST", "/api/rules/reorder", "{\"ids\": [\"" + b + "\", \"x\"]}")),
            json::parse(R"({"updated": 1})"));
  // An id's place in the list becomes its sort_order, and unknown ids use up a place. Here B gets
  // 0, "missing" takes 1, A gets 2, C gets 3, and the second B overwrites the first with 4. The
  // repeated id is counted twice, hence 4 updates for three rules.
  json::value r = ok(call("POST", "/api/rules/reorder",
                          "{\"ids\": [\"" + b + "\", \"missing\", \"" + a + "\", \"" + c + "\", \"" + b + "\"]}"));
  EXPECT_EQ(r, json::parse(R"({"updated": 4})"));
  auto globals = list("user_id=order-user").at("global");
  EXPECT_EQ(texts(globals), (std::vector<std::string>{"A", "C", "B"}));
  EXPECT_EQ(globals.as_array()[0].at("sort_order"), json::value(2));
  EXPECT_EQ(globals.as_array()[2].at("sort_order"), json::value(4));
  EXPECT_EQ(ok(call("POST", "/api/rules/reorder", R"({"ids": []})")), json::parse(R"({"updated": 0})"));
}

TEST_F(RulesRoutesTest, UpdateAndDeletion) {
  // The listing comes first because it seeds the default rules, one of which is patched and
  // deleted below.
  json::object listing = list("user_id=edit-user");
  json::object def = listing.at("default").as_array()[4].as_object();
  const std::string def_id = id_of(def);
  json::object custom = create(R"({"user_id": "edit-user", "text": "mine"})");
  const std::string custom_id = id_of(custom);

  // An empty body changes only updated_at.
  json::object same = ok(call("PATCH", "/api/rules/" + custom_id, "{}")).as_object();
  EXPECT_NE(same.at("updated_at"), custom.at("updated_at"));
  // With the one field that must differ removed from both, a single comparison covers all the
  // others. Equality of Boost.JSON objects ignores member order, so the erasing does not disturb
  // it.
  same.erase("updated_at");
  custom.erase("updated_at");
  EXPECT_EQ(same, custom);

  // A text on a default rule refuses the whole body, even the current text.
  for (const std::string& text : {std::string("altro"), json::value_to<std::string>(def.at("text"))}) {
    HttpResult r = call("PATCH", "/api/rules/" + def_id,
                        json::serialize(json::object{{"text", text}, {"is_enabled", false}}));
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(json::parse(r.body).at("detail"), json::value(DEFAULT_TEXT_FIXED));
  }
  EXPECT_EQ(list("user_id=edit-user").at("default").as_array()[4].at("is_enabled"), json::value(true));

  // A null text counts as not given, so this body passes on a default rule where any string is
  // refused.
  json::object off = ok(call("PATCH", "/api/rules/" + def_id, R"({"is_enabled": false, "text": null})")).as_object();
  EXPECT_EQ(off.at("is_enabled"), json::value(false));
  EXPECT_EQ(list("user_id=edit-user").at("default").as_array()[4].at("is_enabled"), json::value(false));

  // The body also tries to switch the rule off. The next successful edit still reports is_enabled
  // as true, so the refusal stored no part of it.
  HttpResult blank = call("PATCH", "/api/rules/" + custom_id, R"({"text": "  \n", "is_enabled": false})");
  EXPECT_EQ(blank.status, 400u);
  EXPECT_EQ(json::parse(blank.body).at("detail"), json::value(EMPTY_TEXT));
  // The largest signed 64-bit value is accepted and returned exactly; one more is refused with 422
  // in the table of refusals. The text is trimmed on update just as on creation.
  json::object edited =
      ok(call("PATCH", "/api/rules/" + custom_id, R"({"text": " new text\t", "sort_order": 9223372036854775807})"))
          .as_object();
  EXPECT_EQ(edited.at("text"), json::value("new text"));
  EXPECT_EQ(edited.at("is_enabled"), json::value(true));
  EXPECT_EQ(edited.at("sort_order"), json::value(INT64_MAX));
  edited = ok(call("PATCH", "/api/rules/" + custom_id, R"({"sort_order": -3})")).as_object();
  EXPECT_EQ(edited.at("sort_order"), json::value(-3));

  // A default rule that exists answers 403 with its own text, unlike an unknown id, which answers
  // 404.
  HttpResult forbidden = call("DELETE", "/api/rules/" + def_id);
  EXPECT_EQ(forbidden.status, 403u);
  EXPECT_EQ(json::parse(forbidden.body).at("detail"), json::value(DEFAULT_NOT_DELETABLE));
  HttpResult gone = call("DELETE", "/api/rules/" + custom_id);
  EXPECT_EQ(gone.status, 204u);
  EXPECT_TRUE(gone.body.empty());
  EXPECT_TRUE(list("user_id=edit-user").at("global").as_array().empty());
  EXPECT_EQ(call("DELETE", "/api/rules/" + custom_id).status, 404u);
}

// Twenty first listings of a new user at once, with resolutions in this process among them:
// one set of eleven default rows and one seeding event in all.
TEST_F(RulesRoutesTest, SimultaneousFirstListingsSeedOneSet) {
  // Captures the events logged in this process. It must exist before the threads start, or a
  // seeding done by one of them could be missed.
  LogCapture logs;
  // Start gate: the threads spin on it until all have been created, so that their calls overlap
  // instead of running one after another.
  std::atomic<bool> go{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i)
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      try {
        // For i = 3, 7, 11, 15 and 19 the rules are resolved in this process; the other fifteen
        // threads go through the server. Both paths work on the same stored rows, so seeding has
        // to hold across two processes and not just between threads.
        if (i % 4 == 3) {
          if (rules::resolve_prompt_rules("crowd-user", "").default_rules.size() != 11) ++failures;
        } else {
          HttpResult r = call("GET", "/api/rules?user_id=crowd-user");
          if (r.status != 200 || json::parse(r.body).at("default").as_array().size() != 11) ++failures;
        }
      } catch (...) {
        // An exception that leaves a thread function ends the whole program, so it is caught here
        // and counted as a failure.
        ++failures;
      }
    });
  go = true;
  // The lambdas hold references to locals of this test, so all threads must be joined before those
  // are read or go out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Counts the rows in the database itself, so duplicates would show even if a listing did not
  // return them.
  EXPECT_EQ(db::read_scope([](db::Session& s) {
              return s.count<models::PromptRule>("WHERE user_id = 'crowd-user'");
            }),
            11);
  std::size_t events = 0;
  for (const auto& name : logs.names()) events += name == "rules.seed_defaults";
  const std::string out = inst_->app().out();
  std::istringstream lines(out);
  // The server shares its output among all tests of the suite, and other users are seeded there as
  // well, so a line must name both the event and this user. Events of this process need no such
  // filter, as crowd-user is the only one resolved here.
  for (std::string line; std::getline(lines, line);)
    events += line.find("rules.seed_defaults") != std::string::npos && line.find("crowd-user") != std::string::npos;
  // Either process may do the seeding, so only the sum of both sources is fixed at one.
  EXPECT_EQ(events, 1u) << out;
}

// A member reaches only his own operator's rules: another user's rules answer as missing, and a
// reorder skips them. The member's own installation, signed in before its first data request.
TEST(RulesMemberTest, AMemberReachesOnlyHisOwnRules) {
  Installation inst;
  ASSERT_TRUE(inst.ready()) << inst.app().out();
  const models::PromptRule theirs_rule = other_users_rule();
  const std::string theirs = theirs_rule.id;
  // The account id stored with the user is the one passed to sign_in below, which ties that
  // sign-in to op-mem, the user_id of the member's own requests.
  db::session_scope([&](db::Session& s) {
    models::User u;
    u.id = "op-mem";
    u.full_name = "op-mem";
    u.email = "acct-mem@example.com";
    u.zarn_account_id = "acct-mem";
    s.insert(u);
    s.insert(theirs_rule);
  });
  inst.sign_in("acct-mem", "member");
  auto call = [&](const std::string& method, const std::string& target, const std::string& body = {}) {
    Headers headers;
    if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
    return http_request(inst.app().port(), method, target, headers, body);
  };
  auto ok = [](const HttpResult& r, unsigned status = 200) {
    EXPECT_EQ(r.status, status) << r.body;
    return json::parse(r.body);
  };

  struct Case {
    const char* name;
    const char* method;
    std::string target;
    std::string body;
  };
  // Every row aims at op-other, by user id or by rule id. All must give the same 404 and text as
  // an unknown rule, even listing and creation, so the answer does not reveal that the other
  // user's data exists.
  const Case refused[] = {
      {"list", "GET", "/api/rules?user_id=op-other", ""},
      {"list_campaign", "GET", "/api/rules?user_id=op-other&campaign_id=c1", ""},
      {"create", "POST", "/api/rules", R"({"user_id": "op-other", "text": "sneaky"})"},
      {"update", "PATCH", "/api/rules/" + theirs, R"({"is_enabled": false})"},
      {"update_empty", "PATCH", "/api/rules/" + theirs, "{}"},
      {"delete", "DELETE", "/api/rules/" + theirs, ""},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    HttpResult r = call(c.method, c.target, c.body);
    EXPECT_EQ(r.status, 404u) << r.body;
    EXPECT_EQ(json::parse(r.body).at("detail"), json::value(NOT_FOUND));
  }
  // Unlike the requests above, a reorder is not refused for a foreign id: it succeeds and reports
  // 0 updates.
  EXPECT_EQ(ok(call("POST", "/api/rules/reorder", "{\"ids\": [\"" + theirs + "\"]}")),
            json::parse(R"({"updated": 0})"));

  // The other user's rule is untouched, and the member's own rules work.
  auto stored = db::read_scope([&](db::Session& s) { return s.get<models::PromptRule>(theirs); });
  // The checks that follow dereference the result, so the test must stop here if the rule is gone.
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->is_enabled);
  // This alone would not reveal a reorder, because the only id in that list would have been given
  // position 0 as well; the reported count of 0 covers that case.
  EXPECT_EQ(stored->sort_order, 0);
  EXPECT_EQ(stored->updated_at, stored->created_at);
  EXPECT_EQ(ok(call("GET", "/api/rules?user_id=op-mem")).at("default").as_array().size(), 11u);
  std::string mine = json::value_to<std::string>(
      ok(call("POST", "/api/rules", R"({"user_id": "op-mem", "text": "mine"})"), 201).at("id"));
  // In a mixed list the foreign id is skipped and the member's own rule is still updated, hence 1.
  EXPECT_EQ(ok(call("POST", "/api/rules/reorder", "{\"ids\": [\"" + theirs + "\", \"" + mine + "\"]}")),
            json::parse(R"({"updated": 1})"));
  EXPECT_EQ(call("DELETE", "/api/rules/" + mine).status, 204u);
}

}  // namespace
}  // namespace vokmar::testing
