// The attachments of one draft through the real executable: the upload's refusals in order and
// at their limits, the stored names and types, downloads kept inside the uploads directory,
// uploads that race for the last places, and a member kept away from another operator's draft.
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "tests/integration/installation.h"
#include "vokmar/attachments/store.h"
#include "vokmar/campaigns/seed_for_tests.h"
#include "vokmar/config/paths.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/all.h"

namespace vokmar::testing {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
using namespace campaigns::testing;

// The same text answers for a blocked suffix in upper case, for a script and for an empty
// executable.
const std::string BLOCKED = "Tipo di file non consentito per gli allegati (eseguibili/script).";

// The tests of this suite share one running executable and its data, so each makes its own drafts
// and counts nothing across drafts.
class DraftAttachmentRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    inst_ = new Installation();
    ASSERT_TRUE(inst_->ready()) << inst_->app().out() << inst_->app().err();
    inst_->sign_in("acct-owner", "owner");
    // The tests also call attachments:: and paths:: in their own process. This makes those calls
    // use the same directory as the executable.
    paths::override_data_root_for_testing(inst_->root());
  }
  static void TearDownTestSuite() {
    delete inst_;
    inst_ = nullptr;
  }

  // Each call adds a new campaign and prospect too, so the draft starts without attachments and
  // the limit of ten counts from zero.
  static std::string new_draft() {
    const auto c = add_campaign();
    return add_draft(c, add_prospect(c));
  }
  // Takes the path below /api/drafts, starting with a slash. The url an upload returns already
  // holds that prefix and goes to inst_->call instead.
  static HttpResult call(const std::string& method, const std::string& path) {
    return inst_->call(method, "/api/drafts" + path);
  }
  // The boundary named in the Content-Type header has to be the one that separates the parts of
  // the body, so change FORM_CONTENT_TYPE and multipart_body together.
  static HttpResult upload(const std::string& draft_id, const std::vector<FormPartFields>& parts) {
    return http_upload(inst_->port(), "POST", "/api/drafts/" + draft_id + "/attachments",
                       {{"Content-Type", FORM_CONTENT_TYPE}}, multipart_body(parts));
  }
  static json::value body_of(const HttpResult& r) { return json::parse(r.body); }
  // as_string throws when detail is a list, which is why the case answered with 422 is not passed
  // through here.
  static std::string detail_of(const HttpResult& r) { return std::string(body_of(r).at("detail").as_string()); }
  static std::string text(const json::value& v) { return std::string(v.as_string()); }

  static Installation* inst_;
};
Installation* DraftAttachmentRoutes::inst_ = nullptr;

TEST_F(DraftAttachmentRoutes, UploadChecksInOrderThenTheEleventhIsRefused) {
  const auto d = new_draft();
  // Exactly 10 MB counted as 10 * 1024 * 1024 bytes. This size is accepted, and one more byte is
  // refused.
  const std::string max(10485760, 'x');
  struct Case {
    const char* name;
    std::string draft;
    std::vector<FormPartFields> parts;
    unsigned status;
    std::string detail;  // for 201: the stored file_name
    std::string mime;    // for 201
    std::string suffix;  // for 201: how the stored path ends
  };
  // A part is field name, file name, content type and content. The cases run in order on one
  // draft: refused ones store nothing and eight are stored, which the count below relies on. Only
  // the last suffix decides, so "report.exe.pdf" passes as a PDF. "../../docs/Offerta.PDF" keeps
  // the name "Offerta.PDF" while its stored path ends in ".pdf".
  const std::vector<Case> cases = {
      {"unknown_draft", "nope", {{"file", "a.pdf", "", "x"}}, 404, "Draft non trovato", "", ""},
      {"no_file_field", d, {{"note", std::nullopt, "", "x"}}, 422, "", "", ""},
      {"blocked_upper_case", d, {{"file", "Setup.EXE", "", "MZ"}}, 400, BLOCKED, "", ""},
      {"blocked_script", d, {{"file", "deploy.sh", "", "echo"}}, 400, BLOCKED, "", ""},
      {"empty_blocked_is_a_type_refusal", d, {{"file", "x.exe", "", ""}}, 400, BLOCKED, "", ""},
      {"empty", d, {{"file", "x.pdf", "", ""}}, 400, "Il file è vuoto.", "", ""},
      {"one_byte_over", d, {{"file", "big.pdf", "", max + "x"}}, 400, "File troppo grande (massimo 10 MB).", "", ""},
      {"bare_dot_sh_has_no_suffix", d, {{"file", ".sh", "", "x"}}, 201, ".sh", "application/octet-stream", ""},
      {"last_suffix_counts", d, {{"file", "report.exe.pdf", "", "x"}}, 201, "report.exe.pdf", "application/pdf", ".pdf"},
      {"directories_dropped", d, {{"file", "../../docs/Offerta.PDF", "", "x"}}, 201, "Offerta.PDF", "application/pdf",
       ".pdf"},
      {"empty_name_with_type", d, {{"file", "", "text/plain", "x"}}, 201, "allegato", "text/plain", ""},
      {"empty_name_without_type", d, {{"file", "", "", "x"}}, 201, "allegato", "application/octet-stream", ""},
      {"malformed_type_guessed", d, {{"file", "note.txt", "text/html, evil", "x"}}, 201, "note.txt", "text/plain",
       ".txt"},
      {"parameters_guessed", d, {{"file", "a.pdf", "application/pdf; x=y", "x"}}, 201, "a.pdf", "application/pdf",
       ".pdf"},
      {"exactly_the_limit", d, {{"file", "big.pdf", "", max}}, 201, "big.pdf", "application/pdf", ".pdf"},
  };
  std::vector<std::string> stored;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const auto r = upload(k.draft, k.parts);
    // Stops the test at the first wrong status, because one upload too many or too few would upset
    // the counts that follow.
    ASSERT_EQ(r.status, k.status) << r.body;
    if (k.status == 201) {
      const auto view = body_of(r).as_object();
      EXPECT_EQ(text(view.at("file_name")), k.detail);
      EXPECT_EQ(text(view.at("mime_type")), k.mime);
      EXPECT_EQ(text(view.at("draft_id")), d);
      // The answer gives the url and keeps the place on disk to itself.
      EXPECT_FALSE(view.contains("file_path"));
      const auto id = text(view.at("id"));
      EXPECT_EQ(text(view.at("url")), "/api/drafts/" + d + "/attachments/" + id + "/raw");
      // The file on disk is named after the row's id plus the suffix, never after the name the
      // client sent: "Offerta.PDF" becomes "attachments/<id>.pdf", and a name without a suffix
      // gives the bare id.
      EXPECT_EQ(*attachments::get_attachment(id)->file_path, "attachments/" + id + k.suffix);
      stored.push_back(k.detail);
    } else if (k.status != 422) {
      EXPECT_EQ(detail_of(r), k.detail);
    }
  }
  ASSERT_EQ(stored.size(), 8u);
  // Two more bring the eight to the limit of ten. Both have the same name, and the list has to
  // show both: equal names do not replace each other.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(upload(d, {{"file", "f.txt", "", "x"}}).status, 201u);
    stored.push_back("f.txt");
  }
  // The count comes first: an empty executable is refused for the count.
  const auto full = upload(d, {{"file", "x.exe", "", ""}});
  EXPECT_EQ(full.status, 400u);
  EXPECT_EQ(detail_of(full), "Massimo 10 allegati per bozza.");

  const auto listed = body_of(call("GET", "/" + d + "/attachments")).as_array();
  std::vector<std::string> names;
  for (const auto& v : listed) names.push_back(text(v.at("file_name")));
  // Compares the order as well: the list follows the order of the uploads.
  EXPECT_EQ(names, stored);
  const auto big = std::find(names.begin(), names.end(), "big.pdf") - names.begin();
  // The largest accepted file has to come back whole through the url the list gives for it.
  EXPECT_EQ(inst_->call("GET", text(listed[big].at("url"))).body.size(), 10485760u);
  // A draft without attachments gives an empty list, not a 404.
  EXPECT_EQ(call("GET", "/" + new_draft() + "/attachments").body, "[]");
}

TEST_F(DraftAttachmentRoutes, DownloadHeadersDeleteAndAnotherDraftsPath) {
  const auto d = new_draft();
  // A second draft that really exists, so a refusal under its path can come just from the
  // attachment belonging to the first.
  const auto other = new_draft();
  const auto r = upload(d, {{"file", "Offerta 2025.pdf", "application/pdf", "%PDF-1.4"}});
  ASSERT_EQ(r.status, 201u) << r.body;
  const auto id = text(body_of(r).at("id"));
  const auto url = text(body_of(r).at("url"));

  const auto got = inst_->call("GET", url);
  ASSERT_EQ(got.status, 200u) << got.body;
  EXPECT_EQ(got.body, "%PDF-1.4");
  EXPECT_EQ(got.header("Content-Type"), "application/pdf");
  // The name is sent twice: as quoted text, and percent-encoded as UTF-8, where the space becomes
  // %20.
  EXPECT_EQ(got.header("Content-Disposition"), "attachment; filename=\"Offerta 2025.pdf\"; filename*=UTF-8''Offerta%202025.pdf");
  EXPECT_EQ(got.header("X-Content-Type-Options"), "nosniff");

  // These run while the row and its file both exist. An attachment of another draft and an id that
  // does not exist get the same answer, so the answer does not tell them apart.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/" + other + "/attachments/" + id + "/raw"},
           {"DELETE", "/" + other + "/attachments/" + id},
           {"GET", "/" + d + "/attachments/nope/raw"},
           {"DELETE", "/" + d + "/attachments/nope"}}) {
    SCOPED_TRACE(method + path);
    const auto refused = call(method, path);
    EXPECT_EQ(refused.status, 404u);
    EXPECT_EQ(detail_of(refused), "Allegato non trovato");
  }

  // Takes the file away behind the application's back. The row is still found, hence a different
  // text from the one for an unknown attachment.
  fs::remove(attachments::stored_file("attachments/" + id + ".pdf"));
  const auto gone = inst_->call("GET", url);
  EXPECT_EQ(gone.status, 404u);
  EXPECT_EQ(detail_of(gone), "File dell'allegato non trovato");
  // One row is left: neither the DELETE through the other draft nor the download without a file
  // removed it.
  EXPECT_EQ(body_of(call("GET", "/" + d + "/attachments")).as_array().size(), 1u);

  // Deleting has to work although the file is already gone; otherwise such a row could never be
  // removed.
  const auto removed = call("DELETE", "/" + d + "/attachments/" + id);
  EXPECT_EQ(removed.status, 204u);
  EXPECT_EQ(removed.body, "");
  const auto again = call("DELETE", "/" + d + "/attachments/" + id);
  EXPECT_EQ(again.status, 404u);
  EXPECT_EQ(detail_of(again), "Allegato non trovato");
  EXPECT_EQ(call("GET", "/" + d + "/attachments").body, "[]");
}

// Rows whose stored path leads out of the uploads directory, or to no regular file, are never
// served, whatever the file they reach.
TEST_F(DraftAttachmentRoutes, RawStaysInsideTheUploadsDirectory) {
  const auto d = new_draft();
  const fs::path uploads = paths::uploads_dir();
  fs::create_directories(uploads / "attachments" / "sub");
  // The target really exists, so a 404 means the path was refused and not that there was nothing
  // to read.
  std::ofstream(inst_->root() / "secret.txt") << "secret";
  std::ofstream(uploads / "attachments" / "inside.pdf") << "inside";
  std::error_code ec;
  // create_symlink throws when the name is already taken, so a link left from before is removed
  // first.
  fs::remove(uploads / "attachments" / "link.pdf", ec);
  fs::create_symlink(inst_->root() / "secret.txt", uploads / "attachments" / "link.pdf");
  struct Case {
    const char* name;
    std::string file_path;
    unsigned status;
  };
  // What counts is where a path ends up, not how it is written: "attachments/sub/../inside.pdf"
  // contains dots but resolves to a file inside and is served, while "attachments/link.pdf" looks
  // harmless and leads outside.
  const std::vector<Case> cases = {
      {"symlink_leading_outside", "attachments/link.pdf", 404},
      {"climbs_out", "../secret.txt", 404},
      {"climbs_out_from_below", "attachments/../../secret.txt", 404},
      {"absolute_path", (inst_->root() / "secret.txt").string(), 404},
      {"a_directory", "attachments/sub", 404},
      {"dot_dot_staying_inside", "attachments/sub/../inside.pdf", 200},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    models::DraftAttachment row;
    row.draft_id = d;
    row.file_name = "x.pdf";
    row.file_path = k.file_path;
    row.mime_type = "application/pdf";
    row.size_bytes = 6;
    // The row is written directly to the database, because an upload builds the stored path from
    // the id and could not produce these.
    put(row);
    const auto r = call("GET", "/" + d + "/attachments/" + row.id + "/raw");
    ASSERT_EQ(r.status, k.status) << r.body;
    if (k.status == 404)
      EXPECT_EQ(detail_of(r), "File dell'allegato non trovato");
    else
      EXPECT_EQ(r.body, "inside");
  }
}

// Ten uploads at once to a draft holding five: five are stored, five refused, and the draft
// holds ten rows and ten files.
TEST_F(DraftAttachmentRoutes, ConcurrentUploadsStopAtTheLimit) {
  const auto d = new_draft();
  // Five stored beforehand leave five places for ten requests, so a count that is not held
  // together with its insert would let too many through.
  for (int i = 0; i < 5; ++i) attachments::store_attachment(d, "x", "seed" + std::to_string(i) + ".pdf", std::nullopt);
  // Sized before the threads start: each writes its own element and the vector never moves its
  // contents, so no lock is needed.
  std::vector<HttpResult> results(10);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] { results[i] = upload(d, {{"file", "r" + std::to_string(i) + ".pdf", "", "data"}}); });
  // All threads must have ended before the results are read, since they write into them by
  // reference.
  for (auto& t : threads) t.join();
  int stored = 0, refused = 0;
  for (const auto& r : results) {
    if (r.status == 201) {
      ++stored;
    } else {
      EXPECT_EQ(r.status, 400u) << r.body;
      EXPECT_EQ(detail_of(r), "Massimo 10 allegati per bozza.");
      ++refused;
    }
  }
  EXPECT_EQ(stored, 5);
  EXPECT_EQ(refused, 5);
  const auto rows = attachments::list_for_draft(d);
  ASSERT_EQ(rows.size(), 10u);
  // Checks the disk as well as the rows: each of the ten rows has to have its own file in place.
  for (const auto& row : rows) EXPECT_TRUE(fs::is_regular_file(attachments::stored_file(*row.file_path))) << row.id;
}

// A member reaches no route of another operator's draft, not even the list that never looks the
// draft up.
TEST(DraftAttachmentMemberRoutes, AnotherOperatorsDraftIsMissing) {
  // Uses an installation of its own because the shared one is signed in as an owner, who is not
  // kept to his own drafts.
  Installation inst;
  ASSERT_TRUE(inst.ready()) << inst.app().out();
  const auto c = add_campaign("op-other");
  const auto d = add_draft(c, add_prospect(c));
  inst.sign_in("acct-member", "member");
  // The attachment "x" does not exist either, yet the answer speaks of the draft. The check on the
  // draft's operator therefore runs before the attachment is looked up.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/attachments"}, {"DELETE", "/attachments/x"}, {"GET", "/attachments/x/raw"}}) {
    SCOPED_TRACE(method + path);
    const auto r = inst.call(method, "/api/drafts/" + d + path);
    EXPECT_EQ(r.status, 404u) << r.body;
    EXPECT_EQ(r.body, R"({"detail":"Bozza non trovata"})");
  }
  // A file that would be accepted on one's own draft, so the refusal can come from the draft
  // alone.
  const auto upload = http_upload(inst.port(), "POST", "/api/drafts/" + d + "/attachments",
                                  {{"Content-Type", FORM_CONTENT_TYPE}}, multipart_body({{"file", "a.pdf", "", "x"}}));
  EXPECT_EQ(upload.status, 404u) << upload.body;
  EXPECT_EQ(upload.body, R"({"detail":"Bozza non trovata"})");
  // Asks the store directly, since the member's own list request would be refused and could not
  // show that nothing was kept.
  EXPECT_TRUE(attachments::list_for_draft(d).empty());
}

}  // namespace
}  // namespace vokmar::testing
