// The private terms routes of the real executable: one list for the whole installation, the
// refusals with their texts, trimming, the case-blind duplicate rule, deletion, and a log that
// names ids only.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "tests/integration/app_process.h"
#include "tests/integration/installation.h"
#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/all.h"

namespace vokmar::testing {
namespace {

namespace json = boost::json;

// One text answers both a term that is empty as sent and one that is empty after trimming.
constexpr const char* EMPTY_TERM = "Il termine da pseudonimizzare non può essere vuoto";
constexpr const char* NOT_FOUND = "Tag non trovato";

// The tests of this fixture share one running executable and one owner sign-in, made once for the
// suite. They reach the stored terms by HTTP through call() and also directly through db sessions,
// so the rows written by one test would be seen by the next if they were not cleared in between.
class PrivacyRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    inst_ = new Installation();
    // A failed ASSERT returns from this function at once, so no sign-in is tried on an
    // installation that is not ready.
    ASSERT_TRUE(inst_->ready()) << inst_->app().out() << inst_->app().err();
    inst_->sign_in("acct-owner", "owner");
  }
  static void TearDownTestSuite() {
    delete inst_;
    inst_ = nullptr;
  }
  // Several tests compare the whole list, so each must begin with no rows. Only this table is
  // emptied; the process and the sign-in carry on.
  void SetUp() override {
    db::session_scope([](db::Session& s) { s.execute("DELETE FROM privacy_tag"); });
  }

  static HttpResult call(const std::string& method, const std::string& path, const std::string& body = {}) {
    return inst_->call(method, "/api/privacy" + path, body);
  }
  // The parser throws on text that is not JSON, an empty body included, so the answer to a
  // successful deletion must not be passed here.
  static json::value body_of(const HttpResult& r) { return json::parse(r.body); }
  // A refusal carries its detail as a string, a validation failure as an array. The placeholder
  // turns the second into a plain mismatch in the comparison, where as_string() would throw.
  static std::string detail_of(const HttpResult& r) {
    const auto v = body_of(r);
    return v.at("detail").is_string() ? std::string(v.at("detail").as_string()) : "<not text>";
  }
  static json::object create(const std::string& body) {
    auto r = call("POST", "/tags", body);
    // An ASSERT cannot be used in a function that returns a value, so after a wrong status the
    // helper goes on and returns whatever object the body holds.
    EXPECT_EQ(r.status, 201u) << r.body;
    return body_of(r).as_object();
  }
  static std::vector<std::string> listed_terms() {
    auto r = call("GET", "/tags");
    EXPECT_EQ(r.status, 200u) << r.body;
    std::vector<std::string> out;
    // The parsed value needs a name: as_array() returns a reference into it, and a temporary in
    // the loop header could be destroyed before the first pass.
    const json::value v = body_of(r);
    for (const auto& t : v.as_array()) out.emplace_back(t.at("term").as_string());
    return out;
  }
  static std::string id_of(const json::object& tag) { return std::string(tag.at("id").as_string()); }

  static Installation* inst_;
};
Installation* PrivacyRoutes::inst_ = nullptr;

TEST_F(PrivacyRoutes, AnEmptyInstallationListsNoTerms) {
  auto r = call("GET", "/tags");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(body_of(r), json::array{});
}

TEST_F(PrivacyRoutes, CreationTrimsAndAnswersTheStoredRow) {
  // Spaces, a tab and a newline sit around the two texts, and the unknown key "extra" is accepted
  // without being echoed.
  auto tag = create(R"({"term": "  Prodotto Segreto\t", "label": " nome in codice \n", "extra": 1})");
  std::vector<std::string> keys;
  for (const auto& kv : tag) keys.emplace_back(kv.key());
  // A Boost.JSON object iterates in insertion order, so this fixes the order of the answer's
  // fields as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "term", "label", "created_at"}));
  EXPECT_EQ(tag["term"], "Prodotto Segreto");
  EXPECT_EQ(tag["label"], "nome in codice");

  auto stored = db::read_scope([&](db::Session& s) { return s.get<models::PrivacyTag>(id_of(tag)); });
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->term.get(), "Prodotto Segreto");
  EXPECT_EQ(stored->label, "nome in codice");
  const std::string created_at(tag["created_at"].as_string());
  EXPECT_TRUE(created_at.ends_with("+00:00")) << created_at;
  // The stored time is brought to UTC before formatting, so that its text can equal the answer's,
  // offset included.
  EXPECT_EQ(created_at, core::isoformat(core::ensure_utc(stored->created_at)));

  // A label left out becomes the empty string, while an explicit null is refused with 422 in the
  // table of refusals below.
  auto without_label = create(R"({"term": "Listino 2026"})");
  EXPECT_EQ(without_label["label"], "");
  EXPECT_EQ(listed_terms(), (std::vector<std::string>{"Prodotto Segreto", "Listino 2026"}));
}

TEST_F(PrivacyRoutes, RefusalsLeaveTheListAsItWas) {
  create(R"({"term": "Alfa Beta"})");
  struct Case {
    const char* label;
    std::string body;
    unsigned status;
    std::string detail;  // empty: the validation list
  } cases[] = {
      {"empty term", R"({"term": ""})", 400, EMPTY_TERM},
      {"white space term", R"({"term": " \t\n\u3000 "})", 400, EMPTY_TERM},
      {"same term upper case", R"({"term": " ALFA BETA "})", 409, "Il termine 'ALFA BETA' è già presente"},
      {"same term mixed case", R"({"term": "alfa beta"})", 409, "Il termine 'alfa beta' è già presente"},
      {"missing term", R"({"label": "x"})", 422, ""},
      {"null term", R"({"term": null})", 422, ""},
      {"number term", R"({"term": 5})", 422, ""},
      {"null label", R"({"term": "Gamma", "label": null})", 422, ""},
      {"not an object", R"(["Gamma"])", 422, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = call("POST", "/tags", c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.detail.empty())
      EXPECT_TRUE(body_of(r).at("detail").is_array()) << r.body;
    else
      EXPECT_EQ(detail_of(r), c.detail);
  }
  // Checked once after the loop: a row stored by any refused case would show up here beside the
  // first term.
  EXPECT_EQ(listed_terms(), std::vector<std::string>{"Alfa Beta"});
}

// Lower-casing is the only normalisation: inner white space, accents and punctuation count.
TEST_F(PrivacyRoutes, TermsThatDifferBeyondCaseAreAllAccepted) {
  // The five differ in turn by accent, a doubled inner space, a hyphen and a final full stop.
  const std::vector<std::string> terms = {"Caffè Rossi", "Caffe Rossi", "Caffè  Rossi", "Caffè-Rossi",
                                          "Caffè Rossi."};
  for (const auto& t : terms) create(json::serialize(json::object{{"term", t}}));
  EXPECT_EQ(listed_terms(), terms);
  // Unicode lower-casing, not ASCII only.
  auto r = call("POST", "/tags", R"({"term": "CAFFÈ ROSSI"})");
  // Lower-casing ASCII letters alone would leave È as it is, "CAFFÈ ROSSI" would match no stored
  // term, and the answer would be 201.
  EXPECT_EQ(r.status, 409u) << r.body;
}

TEST_F(PrivacyRoutes, DeletionAndReAdditionMoveATermToTheEnd) {
  auto a = create(R"({"term": "uno"})");
  create(R"({"term": "due"})");
  create(R"({"term": "tre"})");

  auto missing = call("DELETE", "/tags/nessuno");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(detail_of(missing), NOT_FOUND);

  auto gone = call("DELETE", "/tags/" + id_of(a));
  EXPECT_EQ(gone.status, 204u);
  EXPECT_EQ(gone.body, "");
  EXPECT_EQ(listed_terms(), (std::vector<std::string>{"due", "tre"}));
  // Repeating a deletion is not a silent success: the id is unknown by now and gets the same 404
  // as one that never existed.
  auto again = call("DELETE", "/tags/" + id_of(a));
  EXPECT_EQ(again.status, 404u);
  EXPECT_EQ(detail_of(again), NOT_FOUND);

  // The deleted "uno" no longer counts as a duplicate, so the upper-case spelling is accepted,
  // kept as typed and listed last.
  create(R"({"term": "UNO"})");
  EXPECT_EQ(listed_terms(), (std::vector<std::string>{"due", "tre", "UNO"}));
}

TEST_F(PrivacyRoutes, TheLogNamesIdsButNeverATermOrLabel) {
  auto tag = create(R"({"term": "TermineRiservatoXYZ", "label": "EtichettaRiservataXYZ"})");
  // This duplicate is refused with a text that quotes the term, so the refusal path is covered
  // too; the upper-case needle below looks for this spelling.
  call("POST", "/tags", R"({"term": "TERMINERISERVATOXYZ"})");
  ASSERT_EQ(call("DELETE", "/tags/" + id_of(tag)).status, 204u);
  const std::string out = inst_->app().out();
  EXPECT_NE(out.find("privacy_tag.created"), std::string::npos) << out;
  EXPECT_NE(out.find("privacy_tag.deleted"), std::string::npos) << out;
  EXPECT_NE(out.find(id_of(tag)), std::string::npos) << out;
  for (const char* secret : {"RiservatoXYZ", "RISERVATOXYZ"})
    EXPECT_EQ(out.find(secret), std::string::npos) << secret;
}

// The list belongs to the installation: a member sees and edits the terms an owner stored.
TEST(PrivacyMemberTest, AMemberSharesTheInstallationsList) {
  // A separate installation keeps the change of account away from the other tests, which rely on
  // the owner signed in once for their suite.
  Installation inst;
  ASSERT_TRUE(inst.ready()) << inst.app().out();
  inst.sign_in("acct-owner", "owner");
  auto stored = inst.call("POST", "/api/privacy/tags", R"({"term": "Progetto Orione"})");
  ASSERT_EQ(stored.status, 201u) << stored.body;
  const std::string id(json::parse(stored.body).at("id").as_string());

  inst.sign_in("acct-mem", "member");
  auto listed = inst.call("GET", "/api/privacy/tags");
  ASSERT_EQ(listed.status, 200u) << listed.body;
  ASSERT_EQ(json::parse(listed.body).as_array().size(), 1u);
  // The duplicate rule also holds across accounts: the member's lower-case spelling collides with
  // the owner's term.
  auto dup = inst.call("POST", "/api/privacy/tags", R"({"term": "progetto orione"})");
  EXPECT_EQ(dup.status, 409u) << dup.body;
  EXPECT_EQ(inst.call("DELETE", "/api/privacy/tags/" + id).status, 204u);
}

}  // namespace
}  // namespace vokmar::testing
