// The prospect import road of the real executable: import from the input directory (counts,
// reasons, participations, re-import, path escapes, the missing campaign), the manual addition,
// and the upload, preview and import of spreadsheets saved by LibreOffice.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "tests/integration/installation.h"
#include "tests/support/http_client.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/all.h"

namespace vokmar::testing {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// VOKMAR_TEST_DATA_DIR has to be a string supplied by the build. The formula workbooks live in a
// sibling directory, so their test builds its own path from the same macro.
const fs::path DATA = fs::path(VOKMAR_TEST_DATA_DIR) / "imports";

// One installation serves every test of the suite, so contacts and campaigns pile up from test to
// test. A test therefore works in a campaign of its own, and compares the size of the contact
// table before and after instead of expecting a fixed number.
class ProspectImport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The pointer is set before the readiness check, so the teardown can release the installation
    // when the assertion leaves this function early. In that case the sign-in is skipped and the
    // output of the process goes into the failure message.
    inst_ = new Installation();
    ASSERT_TRUE(inst_->ready()) << inst_->app().out() << inst_->app().err();
    inst_->sign_in("acct-owner", "owner");
  }
  // googletest calls the pair of suite functions once more for the derived upload suite. Clearing
  // the pointer here lets that suite begin with its own installation and none of the rows left by
  // this one.
  static void TearDownTestSuite() {
    delete inst_;
    inst_ = nullptr;
  }

  static fs::path input_dir() { return inst_->root() / "input"; }
  // Parsing throws on a body that is not JSON, so the tests mostly assert the status first, with
  // the raw body as the message.
  static json::value body_of(const HttpResult& r) { return json::parse(r.body); }
  // A refusal by the application carries its detail as text, which is returned without quotes. Any
  // other kind of detail is serialized, so that a failed comparison prints what came back instead
  // of throwing on the wrong type.
  static std::string detail_of(const HttpResult& r) {
    auto v = body_of(r);
    return v.at("detail").is_string() ? std::string(v.at("detail").as_string()) : json::serialize(v.at("detail"));
  }
  // The row goes straight into the database, past the campaign routes, and the id is read from the
  // model after the insert. Each call gives a campaign without participants, which is why the
  // tests can compare the participant count directly with the imported count.
  static std::string new_campaign() {
    models::Campaign c;
    c.name = "Fiera";
    c.event_reference = "Fiera 2030";
    c.signature_block = "Mario";
    c.opt_out_text = "STOP";
    c.sender_account_id = "box-1";
    c.created_by_user_id = "op-1";
    db::session_scope([&](db::Session& s) { s.insert(c); });
    return c.id;
  }
  // The path is pasted into the query as it stands. A caller that wants a slash or another special
  // character encoded must do it himself, as the path cases do with %2F.
  static HttpResult ingest(const std::string& file_path, const std::string& body) {
    return inst_->call("POST", "/api/prospects/ingest-from-db?file_path=" + file_path, body);
  }
  // Counts the rows in the database and not through the API, so the check does not depend on the
  // counters that the import itself reports.
  static std::int64_t participants(const std::string& campaign) {
    return db::read_scope(
        [&](db::Session& s) { return s.count<models::CampaignProspect>("WHERE campaign_id = ?", campaign); });
  }
  // Covers the contacts of all campaigns, including those of earlier tests, so only the difference
  // between two calls means something.
  static std::int64_t prospects() {
    return db::read_scope([](db::Session& s) { return s.count<models::Prospect>(); });
  }

  static Installation* inst_;
};
Installation* ProspectImport::inst_ = nullptr;

// The same list saved as CSV, XLSX and XLS gives the same import; importing it again writes
// nothing and answers the same rejected rows.
TEST_F(ProspectImport, InputDirectoryImportOfTheSameListInEveryFormat) {
  // The files go one level below the input directory, so the test also shows that a relative path
  // with a folder in it is accepted.
  fs::create_directories(input_dir() / "liste");
  // The first file of the loop sets the reference and the other three are compared with it. The
  // errors are compared whole, so the rejected rows, their order and the wording of the reasons
  // must agree between the formats.
  std::optional<json::value> first_errors;
  std::optional<std::int64_t> first_imported;
  for (const char* name : {"prospects-a-200-utf8.csv", "prospects-a-200-utf8.xlsx", "prospects-a-200-utf8.xls",
                           "prospects-a-200-cp1252-semicolon.csv"}) {
    SCOPED_TRACE(name);
    fs::copy_file(DATA / name, input_dir() / "liste" / name, fs::copy_options::overwrite_existing);
    // From the second file on the contacts are already stored, yet a new campaign still has to
    // report the same imported count. That number therefore stands for participations added to the
    // campaign, not for contacts created.
    const std::string campaign = new_campaign();
    const std::string body = R"({"campaign_id": ")" + campaign + R"("})";
    auto r = ingest(std::string("liste/") + name, body);
    ASSERT_EQ(r.status, 200u) << r.body;
    auto answer = body_of(r).as_object();
    // A Boost.JSON object iterates in insertion order, and a parsed one keeps the order of the
    // text. Comparing vectors thus checks the order of the keys as well as their names.
    std::vector<std::string> keys;
    for (auto& kv : answer) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"imported", "skipped", "errors"}));
    const auto imported = answer["imported"].as_int64();
    EXPECT_GT(imported, 150);
    // Each skipped row has exactly one entry in the errors, so the two numbers have to move
    // together.
    EXPECT_EQ(answer["skipped"].as_int64(), static_cast<std::int64_t>(answer["errors"].as_array().size()));
    EXPECT_GT(answer["skipped"].as_int64(), 0);  // the list holds malformed and repeated addresses
    EXPECT_EQ(participants(campaign), imported);
    for (auto& e : answer["errors"].as_array()) {
      const std::string reason(e.at("reason").as_string());
      EXPECT_TRUE(reason.starts_with("email invalida: ") || reason.starts_with("duplicato: ")) << reason;
    }
    if (!first_errors) {
      first_errors = answer["errors"];
      first_imported = imported;
    } else {
      EXPECT_EQ(answer["errors"], *first_errors);
      EXPECT_EQ(imported, *first_imported);
    }

    // Taken after the first import, so the second one must leave the table at exactly this size.
    const auto before = prospects();
    auto again = ingest(std::string("liste/") + name, body);
    ASSERT_EQ(again.status, 200u) << again.body;
    EXPECT_EQ(body_of(again).at("imported"), 0);
    // Rows that are already in the campaign are not listed as errors. The second answer has zero
    // imported and the same errors as the first, so imported plus skipped no longer adds up to the
    // rows of the file.
    EXPECT_EQ(body_of(again).at("errors"), answer["errors"]);
    EXPECT_EQ(prospects(), before);
    EXPECT_EQ(participants(campaign), imported);
  }
}

TEST_F(ProspectImport, InputDirectoryImportFiltersCategories) {
  fs::copy_file(DATA / "prospects-a-200-utf8.csv", input_dir() / "filtro.csv", fs::copy_options::overwrite_existing);
  const std::string campaign = new_campaign();
  auto r = ingest("filtro.csv", R"({"campaign_id": ")" + campaign + R"(", "category_filter": ["Servizi"]})");
  ASSERT_EQ(r.status, 200u) << r.body;
  bool excluded = false;
  // The answer needs a name of its own: body_of returns by value, and looping over an array inside
  // that temporary would leave the loop with a dangling reference. One excluded row is enough for
  // the test.
  const auto answer = body_of(r);
  for (auto& e : answer.at("errors").as_array())
    excluded = excluded || std::string(e.at("reason").as_string()).starts_with("categoria esclusa: ");
  EXPECT_TRUE(excluded);
}

TEST_F(ProspectImport, InputDirectoryImportRefusesPathsOutsideAndMissingCampaigns) {
  // This file exists and is a readable list, placed next to the input directory. A refusal can
  // then come only from where it lies, not from a missing file or a bad format.
  fs::copy_file(DATA / "prospects-a-200-utf8.csv", inst_->root() / "fuori.csv", fs::copy_options::overwrite_existing);
  fs::create_directories(input_dir());
  // Creating a symbolic link throws when the name is taken, so an old link is removed first;
  // removing a name that does not exist is no error. The link lies inside the input directory but
  // leads out of it, so a check of the written path alone would let it through.
  fs::remove(input_dir() / "link.csv");
  fs::create_symlink(inst_->root() / "fuori.csv", input_dir() / "link.csv");
  // A directory with an accepted extension passes the checks of place and kind, so the 404 shows
  // that the import also wants a regular file.
  fs::create_directories(input_dir() / "cartella.csv");
  const std::string campaign = new_campaign();
  const std::string body = R"({"campaign_id": ")" + campaign + R"("})";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the first request. The content is a proper list, so the refusal rests on the extension
  // alone.
  std::ofstream(input_dir() / "appunti.txt") << "Nome,Email\nAnna,anna@example.com\n";
  std::ofstream(input_dir() / "senza_estensione") << "Nome,Email\nAnna,anna@example.com\n";
  const std::string outside = "Percorso del file non consentito: il file deve trovarsi nella cartella di input.";
  const std::string accepted = " (ammessi: .xlsx, .xlsm, .xls, .csv)";
  struct Case {
    std::string path;
    unsigned status;
    std::string detail;
  };
  // The place is judged before existence and kind. A missing file outside gets the same 400 as the
  // existing one, so the answer does not tell which files are there. In sub/../../fuori.csv the
  // first step up returns to the input directory and the second leaves it. The empty path and "."
  // mean the input directory itself, which is refused too. Without an extension the message has a
  // single space between the colon and the bracket.
  const std::vector<Case> cases = {
      {"", 400, outside},
      {".", 400, outside},
      {"..%2Ffuori.csv", 400, outside},
      {"sub%2F..%2F..%2Ffuori.csv", 400, outside},
      {(inst_->root() / "fuori.csv").string(), 400, outside},
      {input_dir().string(), 400, outside},
      {"link.csv", 400, outside},
      {"%2Fetc%2Fpasswd", 400, outside},
      {"..%2Fmancante.csv", 400, outside},
      // Inside the input directory, but no file there: the user's mistake, not the server's.
      {"mancante.csv", 404, "File non trovato"},
      {"sotto%2Fmancante.csv", 404, "File non trovato"},
      {"cartella.csv", 404, "File non trovato"},
      {(input_dir() / "mancante.xlsx").string(), 404, "File non trovato"},
      // A file of a kind that is not read.
      {"appunti.txt", 400, "Formato file non supportato: .txt" + accepted},
      {"senza_estensione", 400, "Formato file non supportato:" + accepted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = ingest(c.path, body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(detail_of(r), c.detail);
  }
  EXPECT_EQ(participants(campaign), 0);

  // Now the file is good, so the 404 can come only from the campaign. The count that follows makes
  // sure no participation is stored under an id that belongs to no campaign.
  fs::copy_file(DATA / "prospects-a-200-utf8.csv", input_dir() / "ok.csv", fs::copy_options::overwrite_existing);
  auto missing = ingest("ok.csv", R"({"campaign_id": "no-such-campaign"})");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(detail_of(missing), "Campagna non trovata");
  EXPECT_EQ(participants("no-such-campaign"), 0);

  // Sent without the helper, because that one puts a file_path into every query. The two calls
  // after it leave out the campaign and give a column map whose value is a number instead of text.
  EXPECT_EQ(inst_->call("POST", "/api/prospects/ingest-from-db", body).status, 422u);  // no file_path
  EXPECT_EQ(ingest("ok.csv", "{}").status, 422u);                                      // no campaign_id
  EXPECT_EQ(ingest("ok.csv", R"({"campaign_id": ")" + campaign + R"(", "column_map": {"Nome": 3}})").status, 422u);
}

TEST_F(ProspectImport, ManualAddition) {
  const std::string c1 = new_campaign();
  const std::string c2 = new_campaign();
  auto add = [](const std::string& campaign, const std::string& body) {
    return inst_->call("POST", "/api/campaigns/" + campaign + "/prospects", body);
  };
  // An empty detail means that only the status is compared, as for the 422 of a missing field.
  struct Refusal {
    std::string body;
    unsigned status;
    std::string detail;
  };
  // The first body has both a blank name and a bad address and must be refused for the name, which
  // fixes the order of the checks. The address is quoted in the message: in double quotes when it
  // holds an apostrophe, and with a tab written as a backslash and a t.
  for (const auto& [body, status, detail] : std::vector<Refusal>{
           {R"({"full_name": "   ", "email": "not an address"})", 400, "Il nome è obbligatorio"},
           {R"({"full_name": "Anna", "email": ""})", 400, "Email non valida: ''"},
           {R"({"full_name": "Anna", "email": "it's@bad"})", 400, "Email non valida: \"it's@bad\""},
           {R"({"full_name": "Anna", "email": "a\tb"})", 400, "Email non valida: 'a\\tb'"},
           {R"({"full_name": "Anna"})", 422, ""},
       }) {
    SCOPED_TRACE(body);
    auto r = add(c1, body);
    EXPECT_EQ(r.status, status) << r.body;
    if (!detail.empty()) {
      EXPECT_EQ(detail_of(r), detail);
    }
  }
  auto missing = add("no-such-campaign", R"({"full_name": "Anna", "email": "anna@example.it"})");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(detail_of(missing), "Campagna non trovata");

  // Every text has spaces around it and the address has capitals, so the answer shows which values
  // are trimmed and that the address is lowered.
  auto created = add(c1, R"({"full_name": " Anna Bianchi ", "email": " Anna.Manuale@Example.IT ",
                             "company_name": " Acme ", "category": " fiera ", "role_from_excel": "  CEO "})");
  ASSERT_EQ(created.status, 201u) << created.body;
  auto p = body_of(created).as_object();
  std::vector<std::string> keys;
  for (auto& kv : p) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "campaign_id", "full_name", "email", "company_name",
                                            "role_from_excel", "category", "raw_row", "status", "created_at",
                                            "updated_at", "email_language_override", "detected_language",
                                            "detected_language_confidence", "source_url"}));
  EXPECT_EQ(p["full_name"], "Anna Bianchi");
  EXPECT_EQ(p["email"], "anna.manuale@example.it");
  EXPECT_EQ(p["role_from_excel"], "CEO");
  // raw_row is compared as exact text, key order and spacing included. The role keeps its outer
  // spaces here although the role_from_excel field is trimmed to "CEO", and its key is role.
  EXPECT_EQ(p["raw_row"],
            R"({"full_name": "Anna Bianchi", "email": "anna.manuale@example.it", "company_name": "Acme", )"
            R"("category": "fiera", "role": "  CEO ", "_source": "manual"})");
  EXPECT_EQ(participants(c1), 1);

  // The address differs from the stored one only in case. It is normalised before the lookup, so
  // the result is a conflict, and the message shows the lowered form.
  auto twice = add(c1, R"({"full_name": "Altra", "email": "ANNA.manuale@example.it"})");
  EXPECT_EQ(twice.status, 409u);
  EXPECT_EQ(detail_of(twice), "Prospect con email anna.manuale@example.it già presente in questa campagna");

  // In another campaign the same address links the stored contact. The new name and the blank role
  // are dropped, and the answer equals the first one field by field, campaign_id included.
  auto reused = add(c2, R"({"full_name": "Altro Nome", "email": "anna.manuale@example.it", "role_from_excel": ""})");
  ASSERT_EQ(reused.status, 201u) << reused.body;
  EXPECT_EQ(body_of(reused), json::value(p));  // the stored record, unchanged
  EXPECT_EQ(participants(c2), 1);

  // A null role stays null in the field but becomes an empty text in raw_row, so the two have to
  // be checked apart.
  auto no_role = add(c2, R"({"full_name": "Bruno", "email": "bruno.manuale@example.it", "role_from_excel": null})");
  ASSERT_EQ(no_role.status, 201u);
  EXPECT_TRUE(body_of(no_role).at("role_from_excel").is_null());
  EXPECT_TRUE(std::string(body_of(no_role).at("raw_row").as_string()).find(R"("role": "")") != std::string::npos);
}

// Binary mode keeps the bytes of a workbook as they are. A file that cannot be opened gives an
// empty string and no exception; in the upload tests that shows up as the 400 for an empty file.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ProspectUpload : public ProspectImport {
 protected:
  // The form's content type has to name the boundary that multipart_body writes between the parts.
  // Without a filename the part goes out as a plain field, which the route does not accept as a
  // file.
  static HttpResult upload(const std::string& campaign, const std::optional<std::string>& filename,
                           const std::string& data) {
    return http_upload(inst_->port(), "POST", "/api/campaigns/" + campaign + "/upload",
                       {{"Content-Type", FORM_CONTENT_TYPE}},
                       multipart_body({{"file", filename, "application/octet-stream", data}}));
  }
  static HttpResult import(const std::string& campaign, const std::string& body) {
    return inst_->call("POST", "/api/campaigns/" + campaign + "/import", body);
  }
  // Sends back the token and the suggested mapping of a preview unchanged, as a user who accepts
  // the suggestion would. The extra text lands just before the closing brace, so it must begin
  // with a comma.
  static std::string import_body(const json::value& preview, const std::string& extra = "") {
    return R"({"upload_token": )" + json::serialize(preview.at("upload_token")) +
           R"(, "column_mapping": )" + json::serialize(preview.at("suggested_mapping")) + extra + "}";
  }
  // Counts the stored uploads on disk. The directory may not exist before the first upload, and
  // iterating over a missing one would throw, so that case counts as zero.
  static std::size_t uploads() {
    std::size_t n = 0;
    if (!fs::exists(inst_->root() / "uploads")) return n;
    for (auto& e : fs::directory_iterator(inst_->root() / "uploads"))
      n += e.is_regular_file() ? 1 : 0;
    return n;
  }
};

// Every LibreOffice file of the two lists: preview, import, and a second upload of the same file
// imported again writes nothing.
TEST_F(ProspectUpload, PreviewImportAndReimportOfLibreOfficeFiles) {
  for (const char* name : {"prospects-a-200-utf8.xlsx", "prospects-a-200-utf8.xls", "prospects-b-200-utf8.xlsm",
                           "prospects-a-200-cp1252-semicolon.csv"}) {
    SCOPED_TRACE(name);
    const std::string campaign = new_campaign();
    const std::string data = read_file(DATA / name);
    auto up = upload(campaign, name, data);
    ASSERT_EQ(up.status, 200u) << up.body;
    auto preview = body_of(up).as_object();
    std::vector<std::string> keys;
    for (auto& kv : preview) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"upload_token", "headers", "sample_rows", "total_rows",
                                              "suggested_mapping", "categories_detected"}));
    EXPECT_EQ(preview["upload_token"].as_string().size(), 22u);
    EXPECT_EQ(preview["sample_rows"].as_array().size(), 10u);
    for (auto& row : preview["sample_rows"].as_array())
      EXPECT_EQ(row.as_array().size(), preview["headers"].as_array().size());
    EXPECT_GE(preview["total_rows"].as_int64(), 190);
    // The mapping leads from a header of the file to a field name, so the fields are its values.
    // The import can work only when both the name and the address were recognised.
    std::set<std::string> fields;
    for (auto& kv : preview["suggested_mapping"].as_object()) fields.insert(std::string(kv.value().as_string()));
    EXPECT_TRUE(fields.count("email") && fields.count("full_name")) << preview["suggested_mapping"];
    const json::array categories = preview["categories_detected"].as_array();
    EXPECT_FALSE(categories.empty());
    // A set drops repeated values, so equal sizes mean that no category is listed twice.
    std::set<std::string> distinct;
    for (auto& c : categories) distinct.insert(std::string(c.as_string()));
    EXPECT_EQ(distinct.size(), categories.size());

    const auto before = prospects();
    auto imported = import(campaign, import_body(preview));
    ASSERT_EQ(imported.status, 200u) << imported.body;
    auto counts = body_of(imported).as_object();
    keys.clear();
    for (auto& kv : counts) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"imported", "new_contacts", "reused_existing", "already_in_campaign",
                                              "skipped", "errors"}));
    const auto n = counts["imported"].as_int64();
    EXPECT_GT(n, 150);
    // A contact stored by an earlier file of the loop is reused and not created again. Both kinds
    // count as imported, while only the new ones may enlarge the contact table.
    EXPECT_EQ(counts["new_contacts"].as_int64() + counts["reused_existing"].as_int64(), n);
    EXPECT_EQ(counts["already_in_campaign"], 0);
    EXPECT_EQ(counts["skipped"].as_int64(), static_cast<std::int64_t>(counts["errors"].as_array().size()));
    EXPECT_EQ(prospects() - before, counts["new_contacts"].as_int64());
    EXPECT_EQ(participants(campaign), n);
    // the upload is gone after the import
    EXPECT_EQ(import(campaign, import_body(preview)).status, 404u);

    // The first import used up its token, so the same bytes are uploaded once more to get another.
    // This route counts the rows already in the campaign, a number the import from the input
    // directory does not give.
    auto again = upload(campaign, name, data);
    ASSERT_EQ(again.status, 200u);
    auto second = import(campaign, import_body(body_of(again)));
    ASSERT_EQ(second.status, 200u) << second.body;
    EXPECT_EQ(body_of(second).at("imported"), 0);
    EXPECT_EQ(body_of(second).at("already_in_campaign"), n);
    EXPECT_EQ(participants(campaign), n);
  }
}

// A legacy workbook whose e-mail column is a formula imports every row, like its .xlsx copy:
// the formulas' stored results are read.
TEST_F(ProspectUpload, WorkbookWithFormulaEmails) {
  const fs::path spreadsheets = fs::path(VOKMAR_TEST_DATA_DIR) / "spreadsheets";
  for (const char* name : {"formula-emails.xls", "formula-emails.xlsx"}) {
    SCOPED_TRACE(name);
    // Each file gets its own campaign, otherwise the contacts of the first would count as already
    // present when the second is imported.
    const std::string campaign = new_campaign();
    auto up = upload(campaign, name, read_file(spreadsheets / name));
    ASSERT_EQ(up.status, 200u) << up.body;
    const auto preview = body_of(up);
    EXPECT_EQ(preview.at("total_rows"), 4);
    auto imported = import(campaign, import_body(preview));
    ASSERT_EQ(imported.status, 200u) << imported.body;
    const auto counts = body_of(imported);
    EXPECT_EQ(counts.at("imported"), 4) << imported.body;
    EXPECT_EQ(counts.at("skipped"), 0);
    EXPECT_EQ(participants(campaign), 4);
  }
}

TEST_F(ProspectUpload, RefusalsKeepNothingOrKeepTheUploadAsTheyShould) {
  const std::string campaign = new_campaign();
  const std::string csv = read_file(DATA / "prospects-a-200-utf8.csv");

  auto empty = upload(campaign, std::string("vuoto.csv"), "");
  EXPECT_EQ(empty.status, 400u);
  EXPECT_EQ(detail_of(empty), "File vuoto");

  // Taken just before the refused upload, so the comparison after it is about this one file. The
  // message also shows that the extension is lowered: ODS comes back as .ods.
  const std::size_t before = uploads();
  auto odd = upload(campaign, std::string("lista.ODS"), "abc");
  EXPECT_EQ(odd.status, 400u);
  EXPECT_EQ(detail_of(odd), "Errore parsing file: Formato file non supportato: .ods");
  EXPECT_EQ(uploads(), before);  // deleted again

  auto nameless = upload(campaign, std::nullopt, csv);  // no file name: not a file part
  EXPECT_EQ(nameless.status, 422u) << nameless.body;
  auto no_extension = upload(campaign, std::string("lista"), csv);  // read as a workbook
  EXPECT_EQ(no_extension.status, 400u);
  EXPECT_TRUE(detail_of(no_extension).starts_with("Errore parsing file: ")) << no_extension.body;

  auto missing = upload("no-such-campaign", std::string("a.csv"), csv);
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(detail_of(missing), "Campagna non trovata");

  auto unknown = import(campaign, R"({"upload_token": "AAAAAAAAAAAAAAAAAAAAAA", "column_mapping": {}})");
  EXPECT_EQ(unknown.status, 404u);
  EXPECT_EQ(detail_of(unknown), "Upload token sconosciuto o scaduto. Ri-uploada il file.");

  auto up = upload(campaign, std::string("a.csv"), csv);
  ASSERT_EQ(up.status, 200u);
  auto preview = body_of(up);
  // The mapping names only a phone column, so no row has an address and nothing can be imported.
  // This refusal must keep the upload, because the corrected call after it uses the same token.
  auto nothing = import(campaign, R"({"upload_token": )" + json::serialize(preview.at("upload_token")) +
                                      R"(, "column_mapping": {"E-mail": "phone"}})");
  EXPECT_EQ(nothing.status, 400u);
  EXPECT_TRUE(detail_of(nothing).starts_with("Nessun contatto importabile: ")) << nothing.body;
  // the upload stayed: the corrected mapping imports it
  auto fixed = import(campaign, import_body(preview));
  EXPECT_EQ(fixed.status, 200u) << fixed.body;
  EXPECT_EQ(import(campaign, R"({"column_mapping": {}})").status, 422u);
}

TEST_F(ProspectUpload, MalformedAndOversizedBodiesAreRefusedCleanly) {
  const std::string campaign = new_campaign();
  const std::string whole = multipart_body({{"file", std::string("a.csv"), "text/csv", "Nome,Email\nA,a@b.it\n"}});

  // Half of the body ends before the closing boundary. The route has to answer 400 and not take
  // the part received so far for a whole file.
  auto cut = http_upload(inst_->port(), "POST", "/api/campaigns/" + campaign + "/upload",
                         {{"Content-Type", FORM_CONTENT_TYPE}}, whole.substr(0, whole.size() / 2));
  EXPECT_EQ(cut.status, 400u) << cut.body;
  auto no_boundary = http_upload(inst_->port(), "POST", "/api/campaigns/" + campaign + "/upload",
                                 {{"Content-Type", "multipart/form-data"}}, whole);
  EXPECT_GE(no_boundary.status, 400u);
  EXPECT_LT(no_boundary.status, 500u);

  // 70 shifted left by 20 bits is 73400320 bytes, above the limit of 64 times 1048576, which is
  // 67108864. The client must still receive a readable 413 with its detail, not just a dropped
  // connection.
  const std::string huge(70u << 20, 'x');
  auto big = upload(campaign, std::string("grande.csv"), huge);
  EXPECT_EQ(big.status, 413u) << big.body;
  EXPECT_EQ(detail_of(big), "File troppo grande: il limite è di 64 MB.");
  // the server is still there
  EXPECT_EQ(inst_->call("GET", "/api/health").status, 200u);
}

}  // namespace
}  // namespace vokmar::testing
