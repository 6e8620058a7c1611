// The contacts book routes of the real executable, with a fake account service for the callers
// (an owner, a member with his own campaign, a member whose operator record does not exist yet):
// the route order and the boundary, the flat list, the search, the paged book, the edit of a
// contact, the last captured prompt, and the campaign links.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/drafts_seed.h"
#include "tests/integration/installation.h"
#include "tests/support/fake_http_server.h"
#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/all.h"

namespace vokmar::testing {
namespace {

namespace json = boost::json;
using namespace drafts_seed;

json::value body_of(const HttpResult& r) { return json::parse(r.body); }
// Returns a fixed marker when the detail is not text, so that a validation answer can never match
// one of the expected messages. A body without a detail throws.
std::string detail_of(const HttpResult& r) {
  const auto v = body_of(r);
  return v.at("detail").is_string() ? std::string(v.at("detail").as_string()) : "<not text>";
}
// Keeps the order of the answer, which the search and the paged book compare. A null value throws,
// so the key must hold text in every entry.
std::vector<std::string> field_of(const json::array& a, const char* key) {
  std::vector<std::string> out;
  for (const auto& v : a) out.emplace_back(v.at(key).as_string());
  return out;
}
// Takes its own copy, so the caller's list keeps its order. It is used where the order of the
// answer is not part of the check.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A contact with the given name, address, company and instants (stored form).
void put_prospect(const std::string& id, const std::string& name, const std::string& email,
                  const std::string& company = "", const std::string& created = "2026-01-01 09:00:00.000000",
                  const std::string& updated = "2026-01-01 09:00:00.000000") {
  db::session_scope([&](db::Session& s) {
    // campaign_id is just a column of the contact here and makes no participation; add_link does
    // that. In the flat list test, contact c carries c-own in this column and is still not listed
    // under that campaign.
    models::Prospect p{.id = id, .campaign_id = "c-own", .full_name = name, .email = email, .company_name = company,
                       .category = "cat"};
    // The result of the parse is dereferenced without a check, so the instants passed in have to
    // be in a form the parser accepts.
    p.created_at = *core::parse_stored_instant(created);
    p.updated_at = *core::parse_stored_instant(updated);
    s.insert(p);
  });
}

// Counts the rows for one pair of campaign and contact, so a double link shows as 2. A mere test
// for existence would hide it.
std::size_t participations(const std::string& campaign, const std::string& prospect) {
  return static_cast<std::size_t>(db::read_scope([&](db::Session& s) {
    return s.count<models::CampaignProspect>("WHERE campaign_id = ? AND prospect_id = ?", campaign, prospect);
  }));
}

// The installation is a plain member, so each test starts its own process with an empty contacts
// book. That is why the tests can expect exact totals and use short fixed ids.
class ProspectsBook : public ::testing::Test {
 protected:
  // The process must be ready before the rows are seeded. No operator is added for acct-new: that
  // gap is what the tests of a member without an operator record rely on. Every test begins signed
  // in as the owner.
  void SetUp() override {
    ASSERT_TRUE(inst_.ready()) << inst_.app().out() << inst_.app().err();
    add_operator("op-owner", "acct-owner");
    add_operator("op-mem", "acct-mem");
    add_operator("op-other", "acct-other");
    add_campaign("c-own", "op-owner");
    add_campaign("c-mem", "op-mem");
    add_campaign("c-other", "op-other");
    inst_.sign_in("acct-owner", "owner");
  }
  // Ends the current session before the next sign-in. The seeded rows stay, so one test can look
  // at the same data through several callers.
  void become(const std::string& account, const std::optional<std::string>& role) {
    EXPECT_EQ(inst_.call("POST", "/api/auth/logout").status, 200u);
    inst_.sign_in(account, role);
  }
  HttpResult call(const std::string& method, const std::string& path, const std::string& body = {}) {
    return inst_.call(method, "/api/prospects" + path, body);
  }
  // On any status but 200 the expectation fails and a null value is returned. The caller's next at
  // or as_array then throws, so the test stops instead of comparing data that is not there.
  json::value get_json(const std::string& path) {
    auto r = call("GET", path);
    EXPECT_EQ(r.status, 200u) << path << ": " << r.body;
    return r.status == 200u ? body_of(r) : json::value();
  }

  Installation inst_;
};

TEST_F(ProspectsBook, RoutesAndTheBoundary) {
  // Two contacts have the names of fixed routes as their ids, and one has the same word with a
  // space after it. They show which requests reach a route and which reach a contact.
  put_prospect("search", "Rosa Rossi", "rosa@rossi.example");
  put_prospect("search ", "Spazio", "spazio@altri.example");
  put_prospect("rubrica", "Rubrica Srl", "info@rubrica.example");
  struct Case {
    const char* method;
    std::string path;
    std::string body;
    unsigned status;
  };
  // Numbers are read as signed 64-bit integers: 9223372036854775807 is accepted and one more is a
  // 422, while zero and negative values pass. rubrica is a fixed route for GET only, so a PATCH
  // there reaches the contact with that id. An edit or a link needs a JSON object with values of
  // the right type, and unknown keys are ignored.
  const Case cases[] = {
      // The fixed segments come before a contact id.
      {"GET", "/search?q=ro", "", 200},
      {"GET", "/rubrica", "", 200},
      {"GET", "/", "", 200},
      {"GET", "", "", 404},  // the bare prefix is no route and is not redirected
      {"GET", "/search?limit=3", "", 422},
      {"GET", "/search?q=ro&limit=5x", "", 422},
      {"GET", "/search?q=ro&limit=9223372036854775808", "", 422},
      {"GET", "/search?q=ro&limit=9223372036854775807", "", 200},
      {"GET", "/search?q=ro&limit=-9223372036854775808", "", 200},
      {"GET", "/rubrica?page=uno", "", 422},
      {"GET", "/rubrica?page_size=99999999999999999999", "", 422},
      {"GET", "/rubrica?page=0&page_size=-3", "", 200},
      {"GET", "/rubrica?page=-9223372036854775808&page_size=9223372036854775807", "", 200},
      {"PATCH", "/rubrica", "", 422},
      {"PATCH", "/rubrica", "{}", 200},
      {"PATCH", "/rubrica", R"({"full_name": 5})", 422},
      {"PATCH", "/rubrica", R"({"email": ["a@b.example"]})", 422},
      {"PATCH", "/rubrica", R"({"category": true})", 422},
      {"PATCH", "/rubrica", R"({"email": null, "unknown": 1})", 200},
      {"PATCH", "/rubrica", "[]", 422},
      {"PATCH", "/rubrica", "not json", 422},
      {"POST", "/bulk-link-campaign", "", 422},
      {"POST", "/bulk-link-campaign", R"({"campaign_id": "c-own"})", 422},
      {"POST", "/bulk-link-campaign", R"({"campaign_id": 5, "prospect_ids": []})", 422},
      {"POST", "/bulk-link-campaign", R"({"campaign_id": "c-own", "prospect_ids": "search"})", 422},
      {"POST", "/bulk-link-campaign", R"({"campaign_id": "c-own", "prospect_ids": [1]})", 422},
      {"POST", "/bulk-link-campaign", R"({"campaign_id": "c-own", "prospect_ids": [], "extra": {}})", 200},
      {"POST", "/ingest-from-db", R"({"campaign_id": "c-own"})", 422},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
    auto r = call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
  }
  // /search without q is the search's 422, never the record of the contact whose id is "search".
  auto search = call("GET", "/search");
  // A 422 alone could have several causes, so the body is searched for the word that marks a
  // missing parameter.
  EXPECT_EQ(search.status, 422u);
  EXPECT_NE(search.body.find("\"missing\""), std::string::npos) << search.body;
  EXPECT_TRUE(get_json("/rubrica").is_object());
  // Only one of the three contacts has "ro" in its name or address, so a single hit shows that the
  // text is really used as a filter.
  EXPECT_EQ(get_json("/search?q=ro").as_array().size(), 1u);
  EXPECT_EQ(get_json("/search%20").at("id"), "search ");  // any other segment is a contact id
  EXPECT_EQ(call("GET", "/nobody").status, 404u);
  EXPECT_EQ(detail_of(call("GET", "/nobody")), "Prospect non trovato");
  // The edits above with {} and with a null e-mail kept the address.
  EXPECT_EQ(get_json("/rubrica").at("items").as_array().size(), 3u);
  // Reads the row itself, because the 200 answers above do not show whether the null address was
  // written.
  auto stored = db::read_scope([](db::Session& s) { return s.get<models::Prospect>("rubrica"); }).value();
  EXPECT_EQ(*stored.email, "info@rubrica.example");
}

TEST_F(ProspectsBook, FlatList) {
  put_prospect("a", "Anna", "anna@x.example");
  put_prospect("b", "Bruno", "bruno@x.example");
  put_prospect("c", "Carla", "carla@x.example");
  // Contact a is in three campaigns with two different statuses, so a list that gave one row for
  // each participation would repeat it.
  add_link("c-own", "a", "new");
  add_link("c-own", "b", "drafted");
  add_link("c-mem", "a", "drafted");
  add_link("c-other", "a", "drafted");
  add_link("c-gone", "c", "sent");  // a campaign that does not exist
  struct Case {
    std::string query;
    std::vector<std::string> ids;
  };
  // A blank status next to a campaign means no status filter, but alone it finds nothing, and a
  // blank campaign finds nothing either. The campaign does not have to exist: c is found by status
  // through its link to c-gone. The ids are written in sorted order, since the answer is sorted
  // before the comparison.
  const Case cases[] = {
      {"", {"a", "b", "c"}},
      {"?campaign_id=c-own", {"a", "b"}},
      {"?campaign_id=c-own&status=", {"a", "b"}},
      {"?campaign_id=c-own&status=drafted", {"b"}},
      {"?campaign_id=c-own&status=sent", {}},
      {"?campaign_id=", {}},
      {"?campaign_id=c-nothing", {}},
      {"?status=drafted", {"a", "b"}},  // a once, though drafted in two campaigns
      {"?status=sent", {"c"}},
      {"?status=", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const auto list = get_json("/" + c.query).as_array();
    EXPECT_EQ(sorted(field_of(list, "id")), c.ids);
  }
  // The whole record, keys in column order, instants with their offset; the same for a member.
  become("acct-mem", "member");
  // The member does not own c-own and still gets its contact: the flat list is not narrowed to the
  // caller's campaigns.
  const auto one = get_json("/?campaign_id=c-own&status=drafted").as_array();
  // The checks below index the first entry, so the test has to stop here when the list is empty.
  ASSERT_EQ(one.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& kv : one[0].as_object()) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "campaign_id", "full_name", "email", "company_name",
                                            "role_from_excel", "category", "raw_row", "status", "created_at",
                                            "updated_at", "email_language_override", "detected_language",
                                            "detected_language_confidence", "source_url"}));
  EXPECT_EQ(one[0].at("created_at"), "2026-01-01T09:00:00+00:00");
  EXPECT_TRUE(one[0].at("role_from_excel").is_null());
}

// Instants written with a "T" and an offset (by hand, or by an older release) are read as the
// same instants in UTC by every list.
TEST_F(ProspectsBook, InstantsWithAnOffsetAreRead) {
  put_prospect("tz-a", "Anna", "anna@tz.example");
  put_prospect("tz-b", "Bruno", "bruno@tz.example");
  // Written as plain SQL, because put_prospect goes through the model and would store the instants
  // in the usual form.
  db::session_scope([](db::Session& s) {
    s.execute("UPDATE prospect SET created_at = '2026-01-01T10:00:00+02:00', updated_at = '2026-01-01T10:00:00Z' "
              "WHERE id = 'tz-a'");
    s.execute("UPDATE prospect SET created_at = '2026-01-01T07:30:00.5-01:00' WHERE id = 'tz-b'");
  });
  const auto list = get_json("/").as_array();
  std::map<std::string, std::string> created;
  for (const auto& p : list) created[std::string(p.at("id").as_string())] = p.at("created_at").as_string();
  // 10:00 at +02:00 is 08:00 UTC, and 07:30:00.5 at -01:00 is 08:30:00.5 UTC. The fraction is
  // written with six digits and left out when it is zero.
  EXPECT_EQ(created["tz-a"], "2026-01-01T08:00:00+00:00");
  EXPECT_EQ(created["tz-b"], "2026-01-01T08:30:00.500000+00:00");
  const auto page = get_json("/rubrica?q=tz.example").as_object();
  std::vector<std::string> order;
  for (const auto& item : page.at("items").as_array()) order.emplace_back(item.at("id").as_string());
  // Sorted as text, the stored values would put tz-a first, since T10:00 comes after T07:30. As
  // instants, 08:30 is later than 08:00, so tz-b has to lead.
  EXPECT_EQ(order, (std::vector<std::string>{"tz-b", "tz-a"}));  // the newest first
  EXPECT_EQ(get_json("/tz-a").at("updated_at"), "2026-01-01T10:00:00+00:00");
}

TEST_F(ProspectsBook, Search) {
  // Ten recent rows of one address, older ones of other addresses.
  for (int i = 0; i < 10; ++i)
    put_prospect("same" + std::to_string(i), "Rossi " + std::to_string(i), i % 2 ? "Same@Rossi.example" : "same@rossi.example",
                 "", "2026-01-01 09:00:00.000000", "2026-03-01 10:00:0" + std::to_string(i) + ".000000");
  // Older than the ten rows above, all of which share one address apart from its case. The newest
  // of those ten has the odd number 9 and therefore the capitalised spelling, which is the one the
  // search should show.
  put_prospect("old1", "Rossi Vecchio", "vecchio@a.example", "", "2026-01-01 09:00:00.000000",
               "2026-02-01 09:00:00.000000");
  // Matches "rossi" through the company alone; neither the name nor the address contains it.
  put_prospect("old2", "Giulia", "giulia@b.example", "Rossi Spa", "2026-01-01 09:00:00.000000",
               "2026-02-01 08:00:00.000000");
  put_prospect("umlaut", "ärzte Verband", "verband@c.example");
  put_prospect("ascii", "ARZTE Kammer", "kammer@d.example");
  // The two addresses differ only in the middle character, which makes visible that an underscore
  // in the search text works as a wildcard.
  put_prospect("under", "Bianchi", "x_y@e.example");
  put_prospect("wild", "Bianchi", "xzy@f.example");
  struct Case {
    std::string query;
    std::vector<std::string> emails;  // in answer order
  };
  // Repeated addresses are merged after a bounded number of rows has been read. With a limit of 2
  // one address comes back, so at most the ten newest rows were looked at; with 3 all three
  // appear, so the reading went at least to the twelfth. Case is ignored for ASCII letters only:
  // ROSSI finds rossi, but a capital Ä does not find ä. %25 decodes to a percent sign, which
  // stands for any run of characters.
  const Case cases[] = {
      {"?q=rossi&limit=2", {"Same@Rossi.example"}},  // the newest row of the one address
      {"?q=rossi&limit=3", {"Same@Rossi.example", "vecchio@a.example", "giulia@b.example"}},
      {"?q=rossi&limit=4", {"Same@Rossi.example", "vecchio@a.example", "giulia@b.example"}},
      {"?q=ROSSI&limit=4", {"Same@Rossi.example", "vecchio@a.example", "giulia@b.example"}},
      {"?q=rossi&limit=0", {}},
      {"?q=rossi&limit=-1", {}},
      {"?q=%20r%20", {}},  // one character once stripped
      {"?q=%C3%84RZTE", {}},  // an accented capital does not find its small letter
      {"?q=%C3%A4rzte", {"verband@c.example"}},
      {"?q=arzte", {"kammer@d.example"}},
      {"?q=x_y", {"x_y@e.example", "xzy@f.example"}},  // "_" is any one character
      {"?q=x%25y", {"x_y@e.example", "xzy@f.example"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const auto found = get_json("/search" + c.query).as_array();
    auto emails = field_of(found, "email");
    // Both contacts matched by these queries have the same updated_at, so their order is not fixed
    // and the addresses are sorted before the comparison.
    if (c.query.starts_with("?q=x")) emails = sorted(emails);
    EXPECT_EQ(emails, c.emails);
  }
  const auto one = get_json("/search?q=giulia").as_array();
  ASSERT_EQ(one.size(), 1u);
  // Compared as text, which fixes the order of the keys and shows that a search hit carries
  // neither an id nor instants.
  EXPECT_EQ(json::serialize(one[0]),
            R"({"full_name":"Giulia","email":"giulia@b.example","company_name":"Rossi Spa","category":"cat","role_from_excel":null})");
}

TEST_F(ProspectsBook, PagedBook) {
  put_prospect("p1", "Ärzte Müller", "mueller@x.example", "Klinik", "2026-01-01 09:00:00.000000");
  put_prospect("p2", "Bianca", "bianca@x.example", "", "2026-01-03 09:00:00.000000");
  put_prospect("p3", "Carlo", "carlo@x.example", "ÄRZTE Gmbh", "2026-01-02 09:00:00.500000");
  // With the instant of p3 shared by p4, the page border in the cases below falls between two
  // equal keys. A wavering order could show one of them twice and the other not at all.
  put_prospect("p4", "Dario", "dario@x.example", "", "2026-01-02 09:00:00.500000");  // same instant as p3
  add_link("c-mem", "p1", "drafted");
  add_link("c-other", "p1", "sent");
  add_link("c-own", "p2", "new");
  add_link("c-gone", "p2", "new");
  // Two research rows for one contact: the book must still list p1 once and count four contacts,
  // with has_research as a plain yes.
  add_research("p1", "2026-01-01 09:00:00.000000", "uno");
  add_research("p1", "2026-01-02 09:00:00.000000", "due");
  struct Case {
    std::string account;
    std::string query;
    std::vector<std::string> ids;
    std::int64_t total;
  };
  // A page below 1 is treated as the first, and a page size of zero or less gives no items while
  // the total stays 4. The largest page with the largest size must give an empty page, although
  // their product does not fit in 64 bits. A campaign filter finds nothing for a member who does
  // not own the campaign, or when the campaign is gone even for the owner; without the filter a
  // member sees all contacts.
  const Case cases[] = {
      {"acct-owner", "", {"p2", "p3", "p4", "p1"}, 4},  // newest first, ties in stored order
      {"acct-owner", "?page=0&page_size=2", {"p2", "p3"}, 4},
      {"acct-owner", "?page=-5&page_size=2", {"p2", "p3"}, 4},
      {"acct-owner", "?page=2&page_size=2", {"p4", "p1"}, 4},
      {"acct-owner", "?page=3&page_size=2", {}, 4},
      {"acct-owner", "?page_size=0", {}, 4},
      {"acct-owner", "?page_size=-1", {}, 4},
      {"acct-owner", "?page_size=100000", {"p2", "p3", "p4", "p1"}, 4},
      {"acct-owner", "?page=9223372036854775807&page_size=9223372036854775807", {}, 4},
      {"acct-owner", "?q=%C3%A4rzte", {"p3", "p1"}, 2},  // full Unicode lower on both sides
      {"acct-owner", "?q=%20%20", {"p2", "p3", "p4", "p1"}, 4},
      {"acct-owner", "?q=X.EXAMPLE&page_size=1", {"p2"}, 4},
      {"acct-owner", "?campaign_id=", {"p2", "p3", "p4", "p1"}, 4},
      {"acct-owner", "?campaign_id=c-other", {"p1"}, 1},
      {"acct-owner", "?campaign_id=c-gone", {}, 0},
      {"acct-mem", "?campaign_id=c-mem", {"p1"}, 1},
      {"acct-mem", "?campaign_id=c-other", {}, 0},
      {"acct-mem", "", {"p2", "p3", "p4", "p1"}, 4},
      {"acct-new", "?campaign_id=c-own", {}, 0},
  };
  // Holds the account signed in at the moment, beginning with the one from the setup. The cases
  // are grouped by account, so a new sign-in happens only where the group changes.
  std::string account = "acct-owner";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account + " " + c.query);
    if (c.account != account) become(c.account, c.account == "acct-owner" ? "owner" : "member");
    account = c.account;
    const auto page = get_json("/rubrica" + c.query).as_object();
    EXPECT_EQ(field_of(page.at("items").as_array(), "id"), c.ids);
    // The total counts all matches and not the items of the page: page 3 of size 2 is empty and
    // still reports 4.
    EXPECT_EQ(page.at("total"), c.total);
  }
  // The page echoes its parameters; the entry's form.
  become("acct-owner", "owner");
  // The values come back as they were sent, not as they were applied: page -7 is served as the
  // first page but echoed as -7.
  const auto echo = get_json("/rubrica?page=-7&page_size=0").as_object();
  EXPECT_EQ(echo.at("page"), -7);
  EXPECT_EQ(echo.at("page_size"), 0);

  // Looks for the contact on the default page, which holds all four. A contact that is not there
  // gives a marker text, so it cannot be mistaken for one with an empty list of tags.
  auto tags_of = [&](const std::string& id) {
    const json::value page = get_json("/rubrica");
    for (const auto& item : page.at("items").as_array())
      if (item.at("id").as_string() == id) return json::serialize(item.at("campaigns"));
    return std::string("<missing>");
  };
  // An owner sees every tag; a participation in a deleted campaign has none.
  EXPECT_EQ(tags_of("p1"),
            R"([{"campaign_id":"c-mem","campaign_name":"Campagna c-mem","status":"drafted"},)"
            R"({"campaign_id":"c-other","campaign_name":"Campagna c-other","status":"sent"}])");
  EXPECT_EQ(tags_of("p2"), R"([{"campaign_id":"c-own","campaign_name":"Campagna c-own","status":"new"}])");
  const auto first = get_json("/rubrica?page_size=1").at("items").at(0);
  EXPECT_EQ(json::serialize(first),
            R"({"id":"p2","full_name":"Bianca","email":"bianca@x.example","company_name":"","role":null,)"
            R"("category":"cat","created_at":"2026-01-03T09:00:00+00:00","campaigns":[{"campaign_id":"c-own",)"
            R"("campaign_name":"Campagna c-own","status":"new"}],"has_research":false})");
  // With one item to a page the page number is the rank: p3 is second newest and p1 is fourth.
  // Unlike the whole second of p2, the instant of p3 shows its six digits.
  const auto p3 = get_json("/rubrica?page=2&page_size=1").at("items").at(0);
  EXPECT_EQ(p3.at("created_at"), "2026-01-02T09:00:00.500000+00:00");
  EXPECT_EQ(get_json("/rubrica?page=4&page_size=1").at("items").at(0).at("has_research"), true);

  // A member sees only the tags of his own campaigns; one not yet synchronised sees none.
  become("acct-mem", "member");
  EXPECT_EQ(tags_of("p1"), R"([{"campaign_id":"c-mem","campaign_name":"Campagna c-mem","status":"drafted"}])");
  EXPECT_EQ(tags_of("p2"), "[]");
  become("acct-new", "member");
  EXPECT_EQ(tags_of("p1"), "[]");
}

TEST_F(ProspectsBook, EditOfAContact) {
  put_prospect("e1", "Elena", "elena@x.example", "Rossi Spa");
  put_prospect("e2", "Ezio", "ezio@x.example");
  // Both contacts have c-own in their campaign_id column and differ only in their participations.
  // The access cases below therefore depend on these links and not on the column.
  add_link("c-mem", "e1", "new");
  add_link("c-other", "e2", "new");
  db::session_scope([](db::Session& s) {
    // Gives e1 an override before the refusals, so that a refused or empty edit which cleared it
    // would be noticed.
    s.execute("UPDATE prospect SET role_from_excel = 'CEO', email_language_override = 'it' WHERE id = 'e1'");
  });
  // Reads the row from the database, so the checks do not rest on what the edit answers. An
  // unknown id throws.
  auto stored = [](const std::string& id) {
    return db::read_scope([&](db::Session& s) { return s.get<models::Prospect>(id); }).value();
  };

  struct Case {
    const char* name;
    std::string body;
    unsigned status;
    std::string detail;  // for a refusal
  };
  const Case cases[] = {
      {"empty body", "{}", 200, ""},
      {"nulls keep", R"({"email": null, "full_name": null})", 200, ""},
      {"blank address", R"({"email": ""})", 400, "Email non valida: ''"},
      {"single quote", R"({"email": "it's"})", 400, "Email non valida: \"it's\""},
      {"double quotes", R"({"email": "say \"hi\""})", 400, "Email non valida: 'say \"hi\"'"},
      {"both quotes", R"({"email": "both ' and \""})", 400, "Email non valida: 'both \\' and \"'"},
      {"backslash", R"({"email": "back\\slash"})", 400, "Email non valida: 'back\\\\slash'"},
      {"line feed", R"({"email": "line\nfeed"})", 400, "Email non valida: 'line\\nfeed'"},
      {"next line", R"({"email": "nel\u0085x"})", 400, "Email non valida: 'nel\\x85x'"},
      {"zero width", R"({"email": "zw\u200bsp"})", 400, "Email non valida: 'zw\\u200bsp'"},
      {"bad address before bad language", R"({"email": "no", "email_language_override": "xx"})", 400,
       "Email non valida: 'no'"},
      {"unsupported language", R"({"email_language_override": "xx-YY"})", 403, "Lingua non supportata: 'xx-YY'"},
      {"blank language", R"({"email_language_override": "   "})", 403, "Lingua non supportata: '   '"},
      {"quoted language", R"({"email_language_override": "it's"})", 403, "Lingua non supportata: \"it's\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read again for every case, because the accepted edits before it have moved updated_at.
    const auto before = stored("e1");
    auto r = call("PATCH", "/e1", c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    const auto after = stored("e1");
    EXPECT_EQ(*after.email, "elena@x.example");
    EXPECT_EQ(after.email_language_override, "it");
    EXPECT_EQ(*after.full_name, "Elena");
    if (c.status == 200) {
      // Even an edit that changes nothing moves updated_at, while a refused one must leave it
      // alone.
      EXPECT_NE(after.updated_at, before.updated_at);
    } else {
      EXPECT_EQ(detail_of(r), c.detail);
      EXPECT_EQ(after.updated_at, before.updated_at);
    }
  }

  // Applied: the address normalised, the language as sent, texts untrimmed, "" blanks a text.
  auto r = call("PATCH", "/e1",
                R"({"email": "  Elena.Nuova@X.Example ", "email_language_override": "EN-us", "category": "",)"
                R"( "role_from_excel": "", "full_name": " Elena B ", "company_name": "Bianchi"})");
  ASSERT_EQ(r.status, 200u) << r.body;
  const auto view = body_of(r).as_object();
  EXPECT_EQ(view.at("email"), "elena.nuova@x.example");
  EXPECT_EQ(view.at("email_language_override"), "EN-us");
  EXPECT_EQ(view.at("category"), "");
  EXPECT_EQ(view.at("role_from_excel"), "");
  EXPECT_EQ(view.at("full_name"), " Elena B ");
  // The answer to the edit and a later read of the contact must be the same text, so a client may
  // use either.
  EXPECT_EQ(json::serialize(view), json::serialize(get_json("/e1")));
  const auto after = stored("e1");
  EXPECT_EQ(after.email_language_override, "EN-us");
  EXPECT_EQ(*after.email, "elena.nuova@x.example");
  // Another contact's address is accepted; "" removes the override.
  ASSERT_EQ(call("PATCH", "/e1", R"({"email": "ezio@x.example", "email_language_override": ""})").status, 200u);
  EXPECT_EQ(*stored("e1").email, "ezio@x.example");
  // The override is stored as an empty text and not as null, so the two have to be told apart when
  // it is read.
  EXPECT_EQ(stored("e1").email_language_override, "");

  // Who may edit: a member only the contacts of his campaigns; a missing contact by role.
  struct Who {
    std::string account, role, id;
    unsigned status;
    std::string detail;
  };
  // The body is valid in every case, so the 404s come from the lookup or from access. A contact
  // outside the member's campaigns gets the same answer as one that does not exist, and a member
  // without an operator record can edit none.
  const Who whos[] = {
      {"acct-owner", "owner", "nobody", 404, "Prospect non trovato"},
      {"acct-mem", "member", "nobody", 404, "Contatto non trovato"},
      {"acct-mem", "member", "e2", 404, "Contatto non trovato"},
      {"acct-mem", "member", "e1", 200, ""},
      {"acct-new", "member", "e1", 404, "Contatto non trovato"},
  };
  for (const Who& w : whos) {
    SCOPED_TRACE(w.account + " " + w.id);
    become(w.account, w.role);
    auto answer = call("PATCH", "/" + w.id, R"({"category": "by member"})");
    EXPECT_EQ(answer.status, w.status) << answer.body;
    if (w.status != 200) {
      EXPECT_EQ(detail_of(answer), w.detail);
    }
  }
  // The refused edits must not have written anything: e2 keeps its seeded category, while e1 shows
  // the one from the accepted edit.
  EXPECT_EQ(*stored("e2").category, "cat");
  EXPECT_EQ(*stored("e1").category, "by member");
}

TEST_F(ProspectsBook, Links) {
  put_prospect("l1", "Lia", "lia@x.example");
  put_prospect("l2", "Leo", "leo@x.example");
  // A draft for l1 exists before the contact is linked. Seeding it makes no participation, as the
  // first link below still answers 201.
  add_draft("l1-d", "l1", "c-own");
  struct Step {
    std::string account, method, path, body;
    unsigned status;
    std::string answer;  // the body, or the detail of a refusal
  };
  // The steps build on each other and cannot be reordered. For the owner a missing contact is
  // reported before a missing campaign, while a member hears about the campaign first. In the list
  // l2, l1, nobody, l2 the first l2 is added; l1 is already linked, nobody is unknown and the
  // second l2 repeats, which gives added 1, skipped 3, total 4. Sent again, all four are skipped.
  const Step steps[] = {
      {"acct-owner", "POST", "/l1/campaigns/c-own", "", 201, R"({"ok":true})"},
      {"acct-owner", "POST", "/l1/campaigns/c-own", "", 409, "Il contatto è già in questa campagna"},
      {"acct-owner", "POST", "/nobody/campaigns/c-nothing", "", 404, "Prospect non trovato"},
      {"acct-owner", "POST", "/l1/campaigns/c-nothing", "", 404, "Campagna non trovata"},
      {"acct-owner", "DELETE", "/l2/campaigns/c-own", "", 404, "Il contatto non è in questa campagna"},
      {"acct-owner", "DELETE", "/nobody/campaigns/c-nothing", "", 404, "Il contatto non è in questa campagna"},
      {"acct-owner", "DELETE", "/l1/campaigns/c-own", "", 204, ""},
      {"acct-owner", "POST", "/l1/campaigns/c-own", "", 201, R"({"ok":true})"},
      {"acct-owner", "POST", "/bulk-link-campaign", R"({"campaign_id": "c-nothing", "prospect_ids": []})", 404,
       "Campagna non trovata"},
      {"acct-owner", "POST", "/bulk-link-campaign", R"({"campaign_id": "c-own", "prospect_ids": []})", 200,
       R"({"added":0,"skipped":0,"total":0})"},
      {"acct-owner", "POST", "/bulk-link-campaign",
       R"({"campaign_id": "c-own", "prospect_ids": ["l2", "l1", "nobody", "l2"]})", 200,
       R"({"added":1,"skipped":3,"total":4})"},
      {"acct-owner", "POST", "/bulk-link-campaign",
       R"({"campaign_id": "c-own", "prospect_ids": ["l2", "l1", "nobody", "l2"]})", 200,
       R"({"added":0,"skipped":4,"total":4})"},
      {"acct-mem", "POST", "/l1/campaigns/c-other", "", 404, "Campagna non trovata"},
      {"acct-mem", "POST", "/nobody/campaigns/c-other", "", 404, "Campagna non trovata"},
      {"acct-mem", "DELETE", "/l1/campaigns/c-own", "", 404, "Campagna non trovata"},
      {"acct-mem", "POST", "/bulk-link-campaign", R"({"campaign_id": "c-other", "prospect_ids": ["l1"]})", 404,
       "Campagna non trovata"},
      {"acct-mem", "POST", "/l2/campaigns/c-mem", "", 201, R"({"ok":true})"},
      {"acct-new", "POST", "/l1/campaigns/c-mem", "", 404, "Campagna non trovata"},
  };
  std::string account = "acct-owner";
  for (const Step& st : steps) {
    SCOPED_TRACE(st.account + " " + st.method + " " + st.path + " " + st.body);
    if (st.account != account) become(st.account, st.account == "acct-owner" ? "owner" : "member");
    account = st.account;
    auto r = call(st.method, st.path, st.body);
    EXPECT_EQ(r.status, st.status) << r.body;
    // A refusal is compared by its detail. A success is compared by its whole body, which must be
    // empty for the 204.
    if (st.status >= 400)
      EXPECT_EQ(detail_of(r), st.answer);
    else
      EXPECT_EQ(r.body, st.answer);
  }
  EXPECT_EQ(participations("c-own", "l1"), 1u);
  EXPECT_EQ(participations("c-own", "l2"), 1u);
  EXPECT_EQ(participations("c-mem", "l2"), 1u);
  EXPECT_EQ(participations("c-other", "l1"), 0u);
  // The contact was unlinked and linked again, and the new participation starts over as new even
  // though a draft for the pair exists.
  EXPECT_EQ(participation("c-own", "l1"), "new");
  EXPECT_TRUE(stored_draft("l1-d").has_value());  // the unlink left the draft
  // The operations are also expected by name in the output of the process, so renaming these log
  // events breaks the test.
  const std::string out = inst_.app().out();
  EXPECT_NE(out.find("rubrica.unlink_from_campaign"), std::string::npos);
  EXPECT_NE(out.find("rubrica.bulk_link"), std::string::npos);
}

TEST_F(ProspectsBook, ConcurrentLinksOfOnePairLeaveOneParticipation) {
  put_prospect("cc", "Cecilia", "cecilia@x.example");
  // The first round uses the link route and the second the bulk route. The word bulk is a label
  // and not a path; each round has a campaign of its own, so it starts without a participation.
  for (const char* path : {"/cc/campaigns/c-own", "bulk"}) {
    SCOPED_TRACE(path);
    const std::string campaign = std::string(path) == "bulk" ? "c-mem" : "c-own";
    // A starting gate: each thread raises the counter and spins until all 20 have arrived, so that
    // the requests overlap. The threads hold references to this counter and to the campaign, which
    // are declared before the futures and so outlive them.
    std::atomic<int> ready{0};
    std::vector<std::future<HttpResult>> calls;
    for (int i = 0; i < 20; ++i)
      calls.push_back(std::async(std::launch::async, [&] {
        // The launch policy must be async. A deferred call would run only inside get, where it
        // would wait for nineteen others that had not started.
        ++ready;
        while (ready.load() < 20) std::this_thread::yield();
        if (campaign == "c-own") return inst_.call("POST", "/api/prospects/cc/campaigns/c-own");
        return inst_.call("POST", "/api/prospects/bulk-link-campaign",
                          R"({"campaign_id": "c-mem", "prospect_ids": ["cc"]})");
      }));
    int created = 0, conflicts = 0, added = 0;
    for (auto& f : calls) {
      const HttpResult r = f.get();
      if (r.status == 201u) ++created;
      if (r.status == 409u) ++conflicts;
      if (r.status == 200u) added += static_cast<int>(body_of(r).at("added").as_int64());
    }
    if (campaign == "c-own") {
      // One request creates the link and the other 19 must be told of the conflict. A 500 from a
      // clash in the database would be missing from both counts and fail the test.
      EXPECT_EQ(created, 1);
      EXPECT_EQ(conflicts, 19);
    } else {
      // The bulk route reports no conflict, so the proof lies in the sum: over all 20 answers
      // exactly one link was added.
      EXPECT_EQ(added, 1);
    }
    EXPECT_EQ(participations(campaign, "cc"), 1u);
  }
}

// Builds the reply of a chat completions call with a single choice. The content is a text, so the
// models' structured answers are serialized first and end up as JSON inside a JSON string.
std::string completion(const std::string& content) {
  return json::serialize(json::object{
      {"choices", json::array{json::object{{"message", {{"role", "assistant"}, {"content", content}}}}}}});
}

// The gateway's chat completions: a relevance score for research calls, a draft for the others.
std::optional<FakeHttpServer::Reply> fake_model(const FakeHttpServer::Request& r) {
  // Gives no reply for other paths, so this fake speaks for the completions route alone. The
  // purpose header then selects the answer, and a request without that header gets the draft.
  if (r.path() != "/v1/ai/chat/completions") return std::nullopt;
  if (r.header("X-Vokmar-Purpose") == std::optional<std::string>("research"))
    return FakeHttpServer::json(200, completion(R"({"score": 80, "verdict": "pertinente"})"));
  return FakeHttpServer::json(200, completion(json::serialize(json::object{
                                       {"subject", "Una proposta"}, {"body", "Buongiorno,\n\nparola parola"}})));
}

// Signs in by storing a token pair in the data root, as a login would.
void sign_in_at(const std::filesystem::path& root, FakeAccountService& service) {
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The token is valid for an hour from the present time, so it does not run out during the test.
  // The account in the claims must match an operator seeded by the caller, as acct-owner does.
  json::object claims = test_claims(now + 3600, now);
  claims["zarn_account_id"] = "acct-owner";
  claims["email"] = "acct-owner@example.com";
  claims["sub"] = "user-acct-owner";
  claims["role"] = "owner";
  // The token is signed with the key of the fake service, and the process is pointed at that
  // service through its base URL. The unnamed stream closes the file at the end of the statement,
  // before any request needs it.
  std::ofstream(root / "session_tokens.json") << json::serialize(json::object{
      {"access_token", service.signing_key().token(claims)}, {"refresh_token", "rt-1"}, {"organization_name", "Acme"}});
}

TEST_F(ProspectsBook, LastPrompt) {
  inst_.service().intercept = fake_model;
  (void)inst_.service().server().requests();  // orders the change before the next request
  db::session_scope([](db::Session& s) { s.insert(models::CompanyProfile{.id = "default", .company_name = "Ardesia"}); });
  constexpr int NEWER = 200;
  // The bound is included, so this makes 201 contacts, lp0 to lp200: one to be pushed out and 200
  // newer ones. Each has research and a draft, because the regeneration below works on an existing
  // draft.
  for (int i = 0; i <= NEWER; ++i) {
    const std::string k = std::to_string(i);
    add_prospect("lp" + k, "c-own");
    add_research("lp" + k, "2026-01-01 09:00:00.000000", "Officina meccanica");
    add_draft("lp-d" + k, "lp" + k, "c-own");
  }
  EXPECT_EQ(detail_of(call("GET", "/lp0/last-prompt")),
            "Nessun prompt catturato per questo prospect. Genera o rigenera il draft: il prompt viene catturato in "
            "memoria (azzerato al riavvio del server).");
  // Called from the worker threads as well, so a failure is recorded with an expectation and the
  // remaining contacts are still worked through.
  auto regenerate = [&](int i) {
    auto r = inst_.call("POST", "/api/drafts/lp-d" + std::to_string(i) + "/regenerate", "{}");
    EXPECT_EQ(r.status, 200u) << r.body;
  };
  regenerate(0);
  auto r = call("GET", "/lp0/last-prompt");
  ASSERT_EQ(r.status, 200u) << r.body;
  const auto view = body_of(r).as_object();
  std::vector<std::string> keys;
  for (const auto& kv : view) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"prospect_id", "system_prompt", "user_prompt", "privacy_tokenized", "model",
                                            "captured_at"}));
  EXPECT_EQ(view.at("prospect_id"), "lp0");
  EXPECT_FALSE(view.at("system_prompt").as_string().empty());
  // The seeded research text must be part of the captured prompt, which shows that the capture
  // holds what was built for this contact.
  EXPECT_NE(std::string(view.at("user_prompt").as_string()).find("Officina meccanica"), std::string::npos);
  EXPECT_TRUE(view.at("privacy_tokenized").is_bool());
  EXPECT_FALSE(view.at("model").as_string().empty());
  EXPECT_TRUE(std::string(view.at("captured_at").as_string()).ends_with("+00:00"));
  EXPECT_EQ(call("GET", "/nobody/last-prompt").status, 404u);
  // Looking it up again does not keep it: 200 newer captures push it out.
  std::vector<std::thread> workers;
  // Starts at 1 because lp0 has its capture already. Taking the next number from an atomic counter
  // gives each contact to exactly one worker, and a worker stops once its number is above 200.
  std::atomic<int> next{1};
  for (int w = 0; w < 6; ++w)
    workers.emplace_back([&] {
      for (int i = next++; i <= NEWER; i = next++) {
        regenerate(i);
        // Reads the oldest capture at 50, 100, 150 and 200. If a read counted as use, lp0 would be
        // renewed and would still be there at the end.
        if (i % 50 == 0) (void)call("GET", "/lp0/last-prompt");
      }
    });
  for (auto& t : workers) t.join();
  // With lp0 there were 201 captures. lp0 has to be gone while lp1 and lp200 are still there, so
  // 200 are kept and the oldest one leaves first.
  EXPECT_EQ(call("GET", "/lp0/last-prompt").status, 404u);
  EXPECT_EQ(call("GET", "/lp1/last-prompt").status, 200u);
  EXPECT_EQ(call("GET", "/lp" + std::to_string(NEWER) + "/last-prompt").status, 200u);
}

// Does without the fixture, because it needs two processes one after the other on the same data.
// The fake service is declared first and so outlives both of them.
TEST(ProspectsLastPrompt, ARestartForgetsTheCaptures) {
  FakeAccountService service;
  service.intercept = fake_model;
  (void)service.server().requests();
  auto first = std::make_unique<AppProcess>("vokmar-packaged-consumer",
                                            std::map<std::string, std::optional<std::string>>{
                                                {"CLOUD_BASE_URL", service.base_url()}});
  ASSERT_TRUE(first->wait_ready()) << first->out() << first->err();
  const auto root = first->data_home() / "vokmar";
  sign_in_at(root, service);
  {
    // The seeding helpers write through the process-wide engine, so it is pointed at the database
    // of the running application for this block. It is cleared again before the block ends, so
    // that nothing later writes through it.
    auto engine = std::make_shared<db::Engine>(root / "vokmar.db");
    db::set_engine_for_testing(engine);
    add_operator("op-owner", "acct-owner");
    add_campaign("c", "op-owner");
    add_prospect("p", "c");
    add_research("p", "2026-01-01 09:00:00.000000", "Officina");
    add_draft("d", "p", "c");
    db::session_scope([](db::Session& s) { s.insert(models::CompanyProfile{.id = "default", .company_name = "A"}); });
    db::set_engine_for_testing(nullptr);
  }
  ASSERT_EQ(http_request(first->port(), "POST", "/api/drafts/d/regenerate", {{"Content-Type", "application/json"}}, "{}")
                .status,
            200u);
  // Shows that the capture was there before the restart; without this the 404 at the end would
  // prove nothing.
  EXPECT_EQ(http_request(first->port(), "GET", "/api/prospects/p/last-prompt", {}, "").status, 200u);
  // The first process has to end before the second opens the same database. The object itself
  // stays alive, because its data directory is read for the environment of the second.
  first->stop();
  AppProcess second("vokmar-packaged-consumer", {{"CLOUD_BASE_URL", service.base_url()},
                                                 {"XDG_DATA_HOME", first->data_home().string()}});
  ASSERT_TRUE(second.wait_ready()) << second.out() << second.err();
  auto after = http_request(second.port(), "GET", "/api/prospects/p/last-prompt", {}, "");
  EXPECT_EQ(after.status, 404u) << after.body;
  // The draft is still there: only the in-memory capture is gone.
  EXPECT_EQ(http_request(second.port(), "GET", "/api/prospects/p", {}, "").status, 200u);
}

}  // namespace
}  // namespace vokmar::testing
