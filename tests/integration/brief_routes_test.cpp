// The briefs routes of the real executable: listing order and view, the partial update, the
// deletion with its file, and the campaign access check in front of them.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/integration/app_process.h"
#include "tests/integration/installation.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/all.h"

namespace vokmar::testing {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;

// Both texts are compared with the whole "detail" of an answer, so a changed word in the server
// breaks these tests. The first belongs to a brief looked up in a campaign the caller may reach,
// the second to a campaign the caller may not reach.
constexpr const char* BRIEF_NOT_FOUND = "Brief non trovato";
constexpr const char* CAMPAIGN_NOT_FOUND = "Campagna non trovata";

// Writes the row straight to the database instead of calling a route. The id serves as the name
// too, and the owner's id is what the member test turns on: c-mine belongs to op-mem, c-other to
// op-other.
void seed_campaign(const std::string& id, const std::string& owner) {
  db::session_scope([&](db::Session& s) {
    models::Campaign c;
    c.id = id;
    c.name = id;
    c.event_reference = "";
    c.signature_block = "";
    c.opt_out_text = "";
    c.sender_account_id = "box";
    c.created_by_user_id = owner;
    s.insert(c);
  });
}

// The tests fill this with designated initializers, which C++20 accepts only in the order of
// declaration. A field added in the middle must therefore be named in that same place by the calls
// that set it.
struct Seed {
  std::string id;
  std::string campaign = "c-1";
  std::int64_t order = 0;
  std::int64_t created = 0;  // seconds after a fixed instant
  bool active = true;
  std::string file_path = "";
};

// Title, file name and text are derived from the id, so a test can predict them: "b" gives "Titolo
// b", "b.txt" and "testo di b". The count is taken in bytes, 10 for that text, and equals the
// characters only while ids are plain ASCII.
void seed_brief(const Seed& b) {
  db::session_scope([&](db::Session& s) {
    models::Brief row;
    row.id = b.id;
    row.campaign_id = b.campaign;
    row.title = "Titolo " + b.id;
    row.file_name = b.id + ".txt";
    row.file_path = b.file_path;
    row.file_type = "txt";
    row.extracted_text = "testo di " + b.id;
    row.char_count = static_cast<std::int64_t>(std::string("testo di " + b.id).size());
    row.is_active = b.active;
    row.sort_order = b.order;
    // The base instant is 2027-01-15T08:00:00 UTC, so created = 1 becomes 08:00:01, the time the
    // listing test expects.
    row.created_at = core::utc_datetime(core::Instant(std::chrono::seconds(1'800'000'000 + b.created)));
    s.insert(row);
  });
}

// Reads the database directly, so a test can tell what was saved from what the server answered.
// The result is empty when the row is gone; a caller that dereferences it must know that the row
// exists.
std::optional<models::Brief> stored(const std::string& id) {
  return db::read_scope([&](db::Session& s) { return s.get<models::Brief>(id); });
}

// One running installation serves the whole suite. SetUp empties only the brief table before each
// test, so ids may be used again, while the campaigns, the sign-in and the files under uploads
// carry over from test to test.
class BriefRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    inst_ = new Installation();
    // A failed assertion leaves this function at once, so nothing is seeded for a server that did
    // not start, and its output is shown as the reason.
    ASSERT_TRUE(inst_->ready()) << inst_->app().out() << inst_->app().err();
    inst_->sign_in("acct-owner", "owner");
    seed_campaign("c-1", "op-1");
    seed_campaign("c-2", "op-2");
  }
  static void TearDownTestSuite() {
    delete inst_;
    inst_ = nullptr;
  }
  void SetUp() override {
    db::session_scope([](db::Session& s) { s.execute("DELETE FROM brief"); });
  }

  static HttpResult call(const std::string& method, const std::string& target, const std::string& body = {}) {
    return inst_->call(method, target, body);
  }
  static json::value body_of(const HttpResult& r) { return json::parse(r.body); }
  // A validation answer carries a list in "detail"; the placeholder makes a comparison with a text
  // fail readably in that case.
  static std::string detail_of(const HttpResult& r) {
    const auto v = body_of(r);
    return v.at("detail").is_string() ? std::string(v.at("detail").as_string()) : "<not text>";
  }
  // The status is checked with EXPECT because the ASSERT macros of GoogleTest can only be used in
  // functions that return void.
  static std::vector<std::string> listed_ids(const std::string& campaign) {
    auto r = call("GET", "/api/campaigns/" + campaign + "/briefs");
    EXPECT_EQ(r.status, 200u) << r.body;
    std::vector<std::string> out;
    const json::value v = body_of(r);
    for (const auto& b : v.as_array()) out.emplace_back(b.at("id").as_string());
    return out;
  }
  static fs::path uploads() { return inst_->root() / "uploads"; }

  static Installation* inst_;
};
Installation* BriefRoutes::inst_ = nullptr;

TEST_F(BriefRoutes, ListingOrdersByOrderThenCreationAndShowsTheView) {
  EXPECT_EQ(listed_ids("c-1"), std::vector<std::string>{});
  // For an owner an unknown campaign lists as empty with status 200. The member test below gets
  // 404 for the same request.
  EXPECT_EQ(listed_ids("c-unknown"), std::vector<std::string>{});
  // The rows go in neither by order nor by creation. Expected are minus (-3), then the two with
  // order 0 by creation, early-0 (1 s) before late-0 (9 s), then one (1). The brief of c-2 must
  // stay out.
  seed_brief({.id = "late-0", .order = 0, .created = 9});
  seed_brief({.id = "one", .order = 1, .created = 0});
  seed_brief({.id = "early-0", .order = 0, .created = 1, .active = false});
  seed_brief({.id = "minus", .order = -3, .created = 50});
  seed_brief({.id = "elsewhere", .campaign = "c-2"});
  EXPECT_EQ(listed_ids("c-1"), (std::vector<std::string>{"minus", "early-0", "late-0", "one"}));

  // Index 1 is early-0, the only inactive brief, created one second after the base instant.
  auto view = body_of(call("GET", "/api/campaigns/c-1/briefs")).as_array().at(1).as_object();
  std::vector<std::string> keys;
  for (const auto& kv : view) keys.emplace_back(kv.key());
  // Boost.JSON keeps keys in the order they were written, so this pins the order as well as the
  // set; file_path and extracted_text must not appear.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "campaign_id", "title", "file_name", "file_type", "char_count",
                                            "is_active", "sort_order", "created_at"}));
  EXPECT_EQ(view["campaign_id"], "c-1");
  EXPECT_EQ(view["is_active"], false);
  EXPECT_EQ(view["created_at"], "2027-01-15T08:00:01+00:00");
}

TEST_F(BriefRoutes, UpdateChangesOnlyWhatIsGiven) {
  seed_brief({.id = "b", .order = 2});
  const std::string path = "/api/campaigns/c-1/briefs/b";
  // The cases run on one row and build on each other: the third sets "Listino 2026", which the
  // fourth and fifth then expect to find kept. Moving or removing a case changes what the later
  // ones must expect.
  struct Case {
    const char* label;
    std::string body;
    std::string title;
    bool active;
    std::int64_t order;
  } cases[] = {
      {"empty body", "{}", "Titolo b", true, 2},
      {"nulls", R"({"title": null, "is_active": null, "sort_order": null})", "Titolo b", true, 2},
      {"title stripped", R"({"title": "  Listino 2026 \n"})", "Listino 2026", true, 2},
      {"blank title keeps the old one", R"({"title": " \t "})", "Listino 2026", true, 2},
      {"switched off, negative order", R"({"is_active": false, "sort_order": -4})", "Listino 2026", false, -4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = call("PATCH", path, c.body);
    ASSERT_EQ(r.status, 200u) << r.body;
    auto v = body_of(r).as_object();
    EXPECT_EQ(v["title"], json::value(c.title));
    EXPECT_EQ(v["is_active"], c.active);
    EXPECT_EQ(v["sort_order"], c.order);
    // The row is read back because a correct answer alone would not prove that the change was
    // saved.
    auto row = stored("b");
    EXPECT_EQ(row->title.get(), c.title);
    EXPECT_EQ(row->is_active, c.active);
    EXPECT_EQ(row->sort_order, c.order);
  }
  // Values of a wrong type are refused, not converted. The last body is empty text, which is not
  // the same as the empty object accepted above.
  for (const char* bad : {R"({"is_active": "yes"})", R"({"sort_order": 1.5})", R"({"title": 3})", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(call("PATCH", path, bad).status, 422u);
  }
}

TEST_F(BriefRoutes, ABriefReachedThroughAnotherCampaignIsNotFound) {
  seed_brief({.id = "b2", .campaign = "c-2"});
  // The first brief exists in c-2, the second nowhere, and both must answer alike. The owner
  // passes the campaign check, so it is the brief lookup that refuses.
  for (const std::string target : {"/api/campaigns/c-1/briefs/b2", "/api/campaigns/c-1/briefs/none"}) {
    SCOPED_TRACE(target);
    auto patched = call("PATCH", target, R"({"title": "preso"})");
    EXPECT_EQ(patched.status, 404u);
    EXPECT_EQ(detail_of(patched), BRIEF_NOT_FOUND);
    auto deleted = call("DELETE", target);
    EXPECT_EQ(deleted.status, 404u);
    EXPECT_EQ(detail_of(deleted), BRIEF_NOT_FOUND);
  }
  EXPECT_EQ(stored("b2")->title.get(), "Titolo b2");
}

TEST_F(BriefRoutes, DeletionRemovesTheRowThenTheFile) {
  fs::create_directories(uploads() / "briefs");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the deletion is requested. The stream would not create the directory, hence the line before
  // it.
  std::ofstream(uploads() / "briefs" / "with-file.pdf") << "%PDF";
  seed_brief({.id = "with-file", .file_path = "briefs/with-file.pdf"});
  seed_brief({.id = "file-gone", .file_path = "briefs/file-gone.pdf"});
  seed_brief({.id = "no-path"});

  // The three ids cover a file that is there, a stored path whose file is missing and an empty
  // path; each deletion must succeed.
  for (const char* id : {"with-file", "file-gone", "no-path"}) {
    SCOPED_TRACE(id);
    auto r = call("DELETE", std::string("/api/campaigns/c-1/briefs/") + id);
    EXPECT_EQ(r.status, 204u) << r.body;
    EXPECT_EQ(r.body, "");
    EXPECT_FALSE(stored(id));
  }
  EXPECT_FALSE(fs::exists(uploads() / "briefs" / "with-file.pdf"));
  const std::string out = inst_->app().out();
  EXPECT_NE(out.find("briefs.deleted"), std::string::npos);
  EXPECT_NE(out.find("file-gone"), std::string::npos);
}

// A stored path that leads out of the uploads directory never removes anything there.
TEST_F(BriefRoutes, DeletionLeavesAFileOutsideTheUploadsDirectory) {
  // The file lies one level above uploads, where "../keep-me.txt" leads. The absolute path is a
  // case of its own, since joining a directory with an absolute std::filesystem path yields the
  // absolute path alone.
  const fs::path outside = inst_->root() / "keep-me.txt";
  std::ofstream(outside) << "keep";
  seed_brief({.id = "escape", .file_path = "../keep-me.txt"});
  seed_brief({.id = "absolute", .file_path = outside.string()});
  EXPECT_EQ(call("DELETE", "/api/campaigns/c-1/briefs/escape").status, 204u);
  EXPECT_EQ(call("DELETE", "/api/campaigns/c-1/briefs/absolute").status, 204u);
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_FALSE(stored("escape"));
}

// A member reaches only the briefs of his own campaigns; another's answer as a missing campaign.
TEST(BriefMemberTest, AMemberReachesOnlyHisOwnCampaignsBriefs) {
  // A separate installation keeps this member's session and rows away from the suite above.
  Installation inst;
  ASSERT_TRUE(inst.ready()) << inst.app().out();
  db::session_scope([](db::Session& s) {
    models::User u;
    u.id = "op-mem";
    u.full_name = "op-mem";
    u.email = "acct-mem@example.com";
    // Signing in as acct-mem finds this user by the account id, while the campaigns refer to the
    // user's own id, op-mem.
    u.zarn_account_id = "acct-mem";
    s.insert(u);
  });
  seed_campaign("c-mine", "op-mem");
  seed_campaign("c-other", "op-other");
  seed_brief({.id = "mine", .campaign = "c-mine"});
  seed_brief({.id = "theirs", .campaign = "c-other"});
  inst.sign_in("acct-mem", "member");

  EXPECT_EQ(inst.call("GET", "/api/campaigns/c-mine/briefs").status, 200u);
  // A campaign of another operator and one that does not exist must give the same answer, so a
  // member cannot learn which ids are in use.
  struct Case {
    std::string method, target, body;
  } cases[] = {
      {"GET", "/api/campaigns/c-other/briefs", ""},
      {"GET", "/api/campaigns/c-missing/briefs", ""},
      {"PATCH", "/api/campaigns/c-other/briefs/theirs", R"({"title": "mio"})"},
      {"DELETE", "/api/campaigns/c-other/briefs/theirs", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto r = inst.call(c.method, c.target, c.body);
    EXPECT_EQ(r.status, 404u) << r.body;
    EXPECT_EQ(json::value_to<std::string>(json::parse(r.body).at("detail")), CAMPAIGN_NOT_FOUND);
  }
  EXPECT_TRUE(stored("theirs"));
  EXPECT_EQ(stored("theirs")->title.get(), "Titolo theirs");
}

}  // namespace
}  // namespace vokmar::testing
