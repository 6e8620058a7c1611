// The brief upload and extraction routes of the real executable: the order of their checks and
// their texts, the stored file and row, the sort order of new briefs, and the LibreOffice
// documents extracted as the library extracts them.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/integration/app_process.h"
#include "tests/integration/installation.h"
#include "vokmar/briefs/parser.h"
#include "vokmar/core/text/text.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/all.h"

namespace vokmar::testing {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;

// These texts are matched whole, accents and full stops included, so they must change together
// with the server's.
constexpr const char* UNSUPPORTED = "Tipo di file non supportato. Ammessi: pdf, docx, md, txt.";
constexpr const char* TOO_LARGE = "File troppo grande (massimo 10 MB).";
constexpr const char* EMPTY = "Il file è vuoto.";
constexpr const char* UNREADABLE = "Impossibile estrarre il testo dal file. Verifica che non sia corrotto.";
constexpr const char* NO_TEXT = "Il file non contiene testo estraibile.";
constexpr const char* CAMPAIGN_NOT_FOUND = "Campagna non trovata";
// 10 × 1024 × 1024 bytes, the 10 MB named in the refusal. The limit itself is accepted and one
// byte more is refused.
constexpr std::size_t MAX_BYTES = 10485760;

// Opened in binary mode so that the bytes reach the server unchanged. A missing file marks the
// test as failed but still returns, with an empty string, because ASSERT cannot be used in a
// function that returns a value.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VOKMAR_TEST_DATA_DIR) + "/briefs/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An unset filename and an empty one are different things here: unset makes an ordinary form
// field, while "" is still a file part, sent without a usable name.
struct Part {
  std::string name;
  std::optional<std::string> filename;  // set: a file part
  std::string content;
};

// Sent as a browser sends a form: the body goes in pieces and the answer is read even when the
// server stops reading early.
HttpResult post_form(Installation& inst, const std::string& target, const std::vector<Part>& parts) {
  std::vector<FormPartFields> fields;
  // The condition asks whether a filename is set, not whether it has characters. File parts all
  // declare application/octet-stream, so the declared type says nothing about the format and the
  // expected pdf, docx or txt has to come from elsewhere, such as the extension.
  for (const Part& p : parts) fields.push_back({p.name, p.filename, p.filename ? "application/octet-stream" : "", p.content});
  return http_upload(inst.port(), "POST", target, {{"Content-Type", FORM_CONTENT_TYPE}}, multipart_body(fields));
}

json::value body_of(const HttpResult& r) { return json::parse(r.body); }
std::string detail_of(const HttpResult& r) {
  const auto v = body_of(r);
  return v.at("detail").is_string() ? std::string(v.at("detail").as_string()) : "<not text>";
}

// The owner is fixed to op-owner. The suite below signs in as that user; the member test signs in
// as somebody else and so meets a campaign that is not his.
void seed_campaign(const std::string& id) {
  db::session_scope([&](db::Session& s) {
    models::Campaign c;
    c.id = id;
    c.name = id;
    c.event_reference = "";
    c.signature_block = "";
    c.opt_out_text = "";
    c.sender_account_id = "box";
    c.created_by_user_id = "op-owner";
    s.insert(c);
  });
}

// Counts the briefs of all campaigns together, so a row stored under a wrong campaign would be
// noticed too.
std::int64_t brief_rows() {
  return db::read_scope([](db::Session& s) { return s.count<models::Brief>(); });
}

// The installation and campaign c-1 are shared by the suite, while each test starts with no brief
// rows and no briefs directory. The first brief of a test therefore gets order 0, and an upload
// has to create the directory itself.
class BriefUpload : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    inst_ = new Installation();
    ASSERT_TRUE(inst_->ready()) << inst_->app().out() << inst_->app().err();
    // The user is inserted before the sign-in so that his id is known: a later test expects
    // op-owner as the uploader of each brief.
    db::session_scope([](db::Session& s) {
      models::User u;
      u.id = "op-owner";
      u.full_name = "Owner";
      u.email = "acct-owner@example.com";
      u.zarn_account_id = "acct-owner";
      s.insert(u);
    });
    inst_->sign_in("acct-owner", "owner");
    seed_campaign("c-1");
  }
  static void TearDownTestSuite() {
    delete inst_;
    inst_ = nullptr;
  }
  void SetUp() override {
    db::session_scope([](db::Session& s) { s.execute("DELETE FROM brief"); });
    std::error_code ec;
    // With an error code the call does not throw, and a directory that is not there yet is no
    // error.
    fs::remove_all(briefs_dir(), ec);
  }

  static HttpResult upload(const std::string& campaign, const std::vector<Part>& parts) {
    return post_form(*inst_, "/api/campaigns/" + campaign + "/briefs", parts);
  }
  static HttpResult extract(const std::vector<Part>& parts) { return post_form(*inst_, "/api/briefs/extract", parts); }
  static Part file(const std::optional<std::string>& name, std::string content) {
    return {"file", name, std::move(content)};
  }
  static fs::path briefs_dir() { return inst_->root() / "uploads" / "briefs"; }
  // The directory may be absent, which counts as no files; iterating over it would throw. A
  // default-constructed iterator is the end, so the distance is the number of entries.
  static std::size_t stored_files() {
    std::error_code ec;
    if (!fs::exists(briefs_dir(), ec)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(briefs_dir()), fs::directory_iterator()));
  }

  static Installation* inst_;
};
Installation* BriefUpload::inst_ = nullptr;

// Upload and extraction share every check from the type on; the upload checks its campaign
// first. Each refusal stores nothing.
TEST_F(BriefUpload, RefusalsInTheirOrderWithTheirTexts) {
  // Several cases break two rules at once to show which check comes first. note.exe sent to an
  // unknown campaign answers 404, not 400, and big.exe, which is also a byte too large, is refused
  // for its type. The damaged files have a valid extension, so they get as far as the extraction.
  struct Case {
    const char* label;
    std::string campaign;
    std::vector<Part> parts;
    unsigned status;
    std::string detail;  // empty: the validation list
    // Set where the expectation depends on the campaign, which the extraction route does not take.
    bool upload_only = false;
  } cases[] = {
      {"unknown campaign comes first", "c-none", {file("note.exe", "x")}, 404, CAMPAIGN_NOT_FOUND, true},
      {"unsupported type", "c-1", {file("note.exe", "x")}, 400, UNSUPPORTED},
      {"no extension", "c-1", {file("brief", "x")}, 400, UNSUPPORTED},
      {"no file name", "c-1", {file("", "x")}, 400, UNSUPPORTED},
      {"type before size", "c-1", {file("big.exe", std::string(MAX_BYTES + 1, 'a'))}, 400, UNSUPPORTED},
      {"one byte too many", "c-1", {file("big.txt", std::string(MAX_BYTES + 1, 'a'))}, 400, TOO_LARGE},
      {"empty file", "c-1", {file("vuoto.txt", "")}, 400, EMPTY},
      {"damaged document", "c-1", {file("rotto.pdf", "%PDF-1.4 this is not a pdf")}, 400, UNREADABLE},
      {"a zip that is no document", "c-1", {file("rotto.docx", "PK\x03\x04 broken")}, 400, UNREADABLE},
      {"white space only", "c-1", {file("spazi.md", " \n\t \r\n")}, 400, NO_TEXT},
      {"no file part", "c-1", {{"title", std::nullopt, "solo titolo"}}, 422, ""},
  };
  for (const auto& c : cases) {
    // Each case goes through both routes, unless it is for the upload alone, and must give the
    // same status and text.
    for (bool via_upload : {true, false}) {
      if (!via_upload && c.upload_only) continue;
      SCOPED_TRACE(std::string(c.label) + (via_upload ? " (upload)" : " (extract)"));
      auto r = via_upload ? upload(c.campaign, c.parts) : extract(c.parts);
      EXPECT_EQ(r.status, c.status) << r.body;
      if (c.detail.empty())
        EXPECT_TRUE(body_of(r).at("detail").is_array()) << r.body;
      else
        EXPECT_EQ(detail_of(r), c.detail);
    }
  }
  // Counted once after all the cases, so a single refusal that left a row or a file behind fails
  // here.
  EXPECT_EQ(brief_rows(), 0);
  EXPECT_EQ(stored_files(), 0u);
  const std::string out = inst_->app().out();
  EXPECT_NE(out.find("briefs.extract_failed"), std::string::npos) << out;
}

TEST_F(BriefUpload, AFileOfExactlyTheLimitIsAccepted) {
  auto r = upload("c-1", {file("limite.txt", std::string(MAX_BYTES, 'a'))});
  ASSERT_EQ(r.status, 200u) << r.body;
  // Of the 10485760 letters sent, only 20000 characters count as text, while the file on disk
  // keeps its full size, as the next line checks.
  EXPECT_EQ(body_of(r).at("char_count"), 20000);
  EXPECT_EQ(fs::file_size(briefs_dir() / (std::string(body_of(r).at("id").as_string()) + ".txt")), MAX_BYTES);
}

TEST_F(BriefUpload, TheLibreOfficeDocumentsAreStoredWithTheirText) {
  // The first name has its extension in capitals: the type must come out as "pdf" while file_name
  // keeps the spelling sent. A title is stripped of surrounding white space, and one that is blank
  // or empty gives way to the file name.
  struct Case {
    const char* sent_name;
    const char* fixture;
    const char* type;
    std::string title;
    std::string want_title;
  } cases[] = {
      {"Offerta.PDF", "brief-offerta.pdf", "pdf", "  Offerta 2026 \n", "Offerta 2026"},
      {"offerta.docx", "brief-offerta.docx", "docx", "   ", "offerta.docx"},
      {"offerta.txt", "brief-offerta.txt", "txt", "", "offerta.txt"},
  };
  std::int64_t order = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent_name);
    const std::string bytes = fixture(c.fixture);
    // The form also claims another user as the actor. The row must still name op-owner, the user
    // who is signed in.
    auto r = upload("c-1", {file(c.sent_name, bytes), {"title", std::nullopt, c.title},
                            {"actor_user_id", std::nullopt, "op-forged"}});
    ASSERT_EQ(r.status, 200u) << r.body;
    auto view = body_of(r).as_object();
    std::vector<std::string> keys;
    for (const auto& kv : view) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "campaign_id", "title", "file_name", "file_type", "char_count",
                                              "is_active", "sort_order", "created_at"}));
    EXPECT_EQ(view["file_type"], c.type);
    EXPECT_EQ(view["file_name"], c.sent_name);
    EXPECT_EQ(view["title"], json::value(c.want_title));
    EXPECT_EQ(view["is_active"], true);
    // Compares and then counts up, so the three uploads must get 0, 1 and 2.
    EXPECT_EQ(view["sort_order"], order++);
    // The creation time is not known in advance, so only its UTC offset is checked.
    EXPECT_TRUE(view["created_at"].as_string().ends_with("+00:00"));

    const std::string id(view["id"].as_string());
    auto row = db::read_scope([&](db::Session& s) { return s.get<models::Brief>(id); });
    ASSERT_TRUE(row);
    // The expected text comes from the same parser, run here on the same bytes. As both sides
    // could then be empty together, the word "Offerta" is also looked for.
    const std::string want_text = briefs::extract_text(bytes, c.type);
    EXPECT_EQ(row->extracted_text.get(), want_text);
    EXPECT_NE(want_text.find("Offerta"), std::string::npos);
    EXPECT_EQ(view["char_count"], row->char_count);
    // The stored name is built from the new id and the lower-case type, never from the name sent:
    // Offerta.PDF becomes the id followed by ".pdf".
    EXPECT_EQ(row->file_path.get(), "briefs/" + id + "." + c.type);
    EXPECT_EQ(row->uploaded_by_user_id, "op-owner");
    std::ifstream in(inst_->root() / "uploads" / row->file_path.get(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), bytes);
  }
}

// The next brief takes the number of briefs the campaign has, so a gap left by a deletion
// gives two briefs one number; the list then orders them by creation.
TEST_F(BriefUpload, NewBriefsTakeTheCountAsTheirOrder) {
  std::vector<std::string> ids;
  // The three uploads must succeed before going on, because the steps below use ids[1] and ids[2].
  for (int i = 0; i < 3; ++i) {
    auto r = upload("c-1", {file("b" + std::to_string(i) + ".txt", "testo " + std::to_string(i))});
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(body_of(r).at("sort_order"), i);
    ids.emplace_back(body_of(r).at("id").as_string());
  }
  // Deleting the middle brief leaves orders 0 and 2 and a count of two. The next upload takes 2 as
  // well, the same as ids[2].
  ASSERT_EQ(inst_->call("DELETE", "/api/campaigns/c-1/briefs/" + ids[1]).status, 204u);
  EXPECT_FALSE(fs::exists(briefs_dir() / (ids[1] + ".txt")));
  auto r = upload("c-1", {file("b3.txt", "testo 3")});
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(body_of(r).at("sort_order"), 2);
  const std::string last(body_of(r).at("id").as_string());

  auto list = body_of(inst_->call("GET", "/api/campaigns/c-1/briefs")).as_array();
  std::vector<std::string> listed;
  for (const auto& b : list) listed.emplace_back(b.at("id").as_string());
  // ids[2] and the last brief tie on order 2, and the older one is listed first.
  EXPECT_EQ(listed, (std::vector<std::string>{ids[0], ids[2], last}));
}

TEST_F(BriefUpload, ExtractionAnswersTheTextAndStoresNothing) {
  const std::string bytes = fixture("brief-offerta.docx");
  auto r = extract({file("Brief.DOCX", bytes)});
  ASSERT_EQ(r.status, 200u) << r.body;
  auto v = body_of(r).as_object();
  std::vector<std::string> keys;
  for (const auto& kv : v) keys.emplace_back(kv.key());
  // The answer has no id and no campaign, since no brief comes into being.
  EXPECT_EQ(keys, (std::vector<std::string>{"text", "file_type", "char_count"}));
  const std::string want = briefs::extract_text(bytes, "docx");
  EXPECT_EQ(v["text"], json::value(want));
  EXPECT_EQ(v["file_type"], "docx");
  // The expected count comes from core::text::length and not from size(), which would give the
  // bytes of the UTF-8 text.
  EXPECT_EQ(v["char_count"], static_cast<std::int64_t>(core::text::length(want)));
  EXPECT_EQ(brief_rows(), 0);
  EXPECT_EQ(stored_files(), 0u);
}

// A member may upload only to his own campaigns; the extraction needs no campaign.
TEST(BriefUploadMemberTest, AnotherOperatorsCampaignAnswersAsMissing) {
  // A fresh installation, so the row count below starts from nothing and no owner is signed in.
  Installation inst;
  ASSERT_TRUE(inst.ready()) << inst.app().out();
  db::session_scope([](db::Session& s) {
    models::User u;
    u.id = "op-mem";
    u.full_name = "Member";
    u.email = "acct-mem@example.com";
    u.zarn_account_id = "acct-mem";
    s.insert(u);
  });
  seed_campaign("c-owner");  // created by op-owner
  inst.sign_in("acct-mem", "member");
  // The file would be accepted in a campaign of his own, so the refusal can only come from the
  // campaign. The last line sends the same part to the extraction and gets 200.
  auto r = post_form(inst, "/api/campaigns/c-owner/briefs", {{"file", "a.txt", "testo"}});
  EXPECT_EQ(r.status, 404u) << r.body;
  EXPECT_EQ(detail_of(r), CAMPAIGN_NOT_FOUND);
  EXPECT_EQ(brief_rows(), 0);
  EXPECT_EQ(post_form(inst, "/api/briefs/extract", {{"file", "a.txt", "testo"}}).status, 200u);
}

}  // namespace
}  // namespace vokmar::testing
