// The campaign figures, draft lists, pruning, engagement reports, replies inbox, export and
// attachment downloads of the real executable over a seeded database.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "tests/integration/app_process.h"
#include "tests/integration/installation.h"
#include "tests/support/temp_dir.h"
#include "vokmar/attachments/store.h"
#include "vokmar/campaigns/seed_for_tests.h"
#include "vokmar/config/paths.h"
#include "vokmar/imports/xlsx_reader.h"
#include "vokmar/imports/zip_archive.h"

namespace vokmar::testing {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
using namespace campaigns::testing;

// The CSV file converted to `out`/export.xlsx as a user opens it (`separator`: the field
// separator's character code, formulas evaluated), with a LibreOffice profile under `home`. On a
// loaded machine LibreOffice has once ended at once with status 1, writing nothing: it is tried a
// second time, and when that fails too its output is the error returned (empty on success).
std::string convert_with_soffice(const fs::path& home, const std::string& separator, const fs::path& csv,
                                 const fs::path& out) {
  // The log goes into the output directory, which must exist before the call because the shell's
  // redirection does not create it.
  const fs::path log = out / "soffice.log";
  // Paths stand between single quotes for the shell, so a path that itself holds a single quote
  // would break the command. HOME is set for this command alone and leaves the test process as it
  // is.
  const std::string command = "HOME='" + home.string() + "' soffice --headless --infilter='CSV:" + separator +
                              ",34,76,1,,,,,,,,,true' --convert-to xlsx --outdir '" + out.string() + "' '" +
                              csv.string() + "' >'" + log.string() + "' 2>&1";
  std::string output;
  // Success returns at once and drops what an earlier attempt reported. Each attempt overwrites
  // the log, so it has to be read before the next one starts.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    // On Linux std::system returns a wait status and not the plain exit code, so an exit with 1
    // shows up as 256 in the message.
    const int status = std::system(command.c_str());
    if (status == 0) return "";
    std::ifstream in(log);
    output += "attempt " + std::to_string(attempt) + ": status " + std::to_string(status) + "\n" +
              std::string(std::istreambuf_iterator<char>(in), {});
  }
  return output;
}

// All tests read one seeded campaign, and nothing is reset between them. A test that needs other
// rows adds a campaign of its own; one that changed c_ would alter the figures the others expect.
class CampaignReportRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The export writes clock times in the zone of the computer that runs the server.
    setenv("TZ", "Europe/Rome", 1);
    // This has to follow the setting of TZ, because a child process takes over the environment as
    // it is when it starts.
    inst_ = new Installation();
    ASSERT_TRUE(inst_->ready()) << inst_->app().out() << inst_->app().err();
    inst_->sign_in("acct-owner", "owner");
    // Points this process at the same data directory as the server, so that an attachment stored
    // by a test through the library is found by the download route.
    paths::override_data_root_for_testing(inst_->root());
    seed();
  }
  static void TearDownTestSuite() {
    delete inst_;
    inst_ = nullptr;
  }

  // One campaign with a deleted prospect, a failed send, an automatic reply and a formula in a
  // company name.
  static void seed() {
    // The ids are kept in static members because the tests need them in paths and expected
    // answers.
    c_ = add_campaign();
    // The comma in the category and the formula in the company are there for the export, which
    // must turn the one into a blank and keep the other as text.
    anna_ = add_prospect(c_, {.category = "Hotel, 4 stelle", .full_name = "Anna Bianchi", .company = "=1+1",
                              .email = "anna@rossi.example"});
    luca_ = add_prospect(c_, {.category = "Bar", .full_name = "Luca, Verdi", .company = "Caffè Nero",
                              .email = "luca@nero.example", .status = "contacted"});
    gone_ = add_prospect(c_, {.category = "Bar", .full_name = "Gone"});
    red_ = add_prospect(c_, {.category = "Bar", .full_name = "Rosso"});
    // The link's status, "sent" for all four, is separate from the prospect's own: by_status
    // counts the former, while the export prints "contacted" for Luca and "new" for Anna.
    for (const auto& p : {anna_, luca_, gone_, red_}) add_link(c_, p, "sent");
    const auto da = add_draft(c_, anna_, {.review_status = "sent", .created_at = "2024-05-01 09:00:00", .subject = "Proposta"});
    const auto dl = add_draft(c_, luca_, {.review_status = "sent", .created_at = "2024-05-01 10:00:00"});
    const auto dg = add_draft(c_, gone_, {.review_status = "sent"});
    // The only draft not yet sent, hence the one pending in the figures. Its low score is what the
    // pruning test at the end relies on.
    add_draft(c_, red_, {.created_at = "2024-05-01 11:00:00", .offer_relevance_score = 20});
    ta_ = add_send(da, anna_, "2024-05-02 08:30:00");
    tl_ = add_send(dl, luca_, "2024-05-03 08:30:00");
    const auto tg = add_send(dg, gone_, "2024-05-04 08:30:00");
    // A second send of Luca's draft that failed. It must not raise the total of three sends, and
    // its bounce is left out of the send figures but counted in the inbox.
    const auto failed = add_send(dl, luca_, "2024-05-05 08:30:00", "failed");
    // Two openings of the same send must count as one opened message.
    add_event(ta_, anna_, "open");
    add_event(ta_, anna_, "open");
    add_event(ta_, anna_, "replied", "2024-05-02 12:00:00", R"({"reply_subject": "Re: Proposta"})");
    add_event(tl_, luca_, "auto_replied");
    add_event(tl_, luca_, "click");
    add_event(tg, gone_, "bounced");
    add_event(failed, luca_, "bounced");
    // Deleted last, since the draft, the send and the event above are added for this prospect.
    // They outlive the deletion, which is why three sends are still counted.
    delete_prospect(gone_);
  }

  static HttpResult call(const std::string& method, const std::string& path) {
    return inst_->call(method, "/api/campaigns" + path);
  }
  static json::value body_of(const HttpResult& r) { return json::parse(r.body); }
  // Works only when "detail" is a text; a 422 answer holds a list there and has to be read through
  // body_of.
  static std::string detail_of(const HttpResult& r) { return std::string(body_of(r).at("detail").as_string()); }

  static Installation* inst_;
  static std::string c_, anna_, luca_, gone_, red_, ta_, tl_;
};
Installation* CampaignReportRoutes::inst_ = nullptr;
std::string CampaignReportRoutes::c_, CampaignReportRoutes::anna_, CampaignReportRoutes::luca_,
    CampaignReportRoutes::gone_, CampaignReportRoutes::red_, CampaignReportRoutes::ta_, CampaignReportRoutes::tl_;

TEST_F(CampaignReportRoutes, DashboardFigures) {
  const auto r = call("GET", "/" + c_ + "/stats");
  ASSERT_EQ(r.status, 200u) << r.body;
  const auto stats = body_of(r);
  // The deleted prospect still counts here and in by_status, but not in by_category, where "Bar"
  // has two and not three.
  EXPECT_EQ(stats.at("prospects_total"), 4);
  EXPECT_EQ(stats.at("by_status"), (json::object{{"sent", 4}}));
  EXPECT_EQ(stats.at("by_category").at(0), (json::object{{"category", "Bar"}, {"count", 2}}));
  // Two replies are one by a person, Anna, and one automatic, Luca's. Boost.JSON compares objects
  // without regard to key order, so only names and values matter here.
  EXPECT_EQ(stats.at("counts"), (json::object{{"prospects", 4}, {"drafts_pending", 1}, {"drafts_approved", 0}, {"sent", 3},
                                              {"replied", 2}, {"replied_human", 1}, {"auto_replied", 1}}));
  // The one bounce is that of the deleted prospect; the one on the failed send is not counted.
  EXPECT_EQ(stats.at("send_stats"), (json::object{{"sent_total", 3}, {"opened", 1}, {"clicked", 1}, {"replied", 2},
                                                  {"replied_human", 1}, {"auto_replied", 1}, {"opt_out", 0}, {"bounced", 1}}));
  EXPECT_EQ(stats.at("pipeline_running"), false);
  EXPECT_EQ(call("GET", "/nope/stats").status, 404u);
}

TEST_F(CampaignReportRoutes, EngagementReportWritesPercentagesAsFloats) {
  const auto r = call("GET", "/" + c_ + "/tracking/stats");
  ASSERT_EQ(r.status, 200u) << r.body;
  // The raw body is searched because parsing would hide how a number was written, such as 100.0.
  // Of three sends one was opened, 33.3, and two were answered, 66.7, each rounded to one decimal.
  EXPECT_NE(r.body.find(R"("sent_total":3,"opened":1,"opened_pct":33.3,"clicked":1,"clicked_pct":33.3,"replied":2,"replied_pct":66.7,"replied_human":1,"auto_replied":1,"bounced":1,"opted_out":0)"),
            std::string::npos)
      << r.body;
  const auto report = body_of(r);
  // The report has thirty days in it, although the seeded events fall on only a few.
  EXPECT_EQ(report.at("by_day").as_array().size(), 30u);
  const auto& groups = report.at("by_category").as_array();
  // Hotel, Bar and a third group, named by a dash, for the send whose prospect was deleted. The
  // bytes E2 80 94 below are that dash in UTF-8.
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_NE(r.body.find(R"({"category":"Hotel, 4 stelle","sent":1,"opened":1,"replied":1,"replied_pct":100.0})"), std::string::npos);
  EXPECT_NE(r.body.find("{\"category\":\"\xE2\x80\x94\",\"sent\":1,\"opened\":0,\"replied\":0,\"replied_pct\":0.0}"), std::string::npos);
}

TEST_F(CampaignReportRoutes, TablesListsAndInbox) {
  // Only Anna matches, because an automatic reply is not a reply for this filter. Page 0 is
  // accepted and returned as it is, unlike in the drafts list below.
  const auto table = body_of(call("GET", "/" + c_ + "/tracking/prospects?event_type=reply&page=0"));
  EXPECT_EQ(table.at("total"), 1);
  EXPECT_EQ(table.at("page"), 0);
  EXPECT_EQ(table.at("items").at(0).at("full_name"), "Anna Bianchi");

  // The query is "CAFFÈ" in percent-encoded UTF-8 and must find "Caffè Nero", so the search
  // ignores case for accented letters too. Page 0 is raised to 1 and a page size of 1000 is
  // lowered to 500.
  const auto drafts = call("GET", "/" + c_ + "/drafts?q=CAFF%C3%88&page=0&page_size=1000");
  ASSERT_EQ(drafts.status, 200u) << drafts.body;
  EXPECT_EQ(body_of(drafts).at("total"), 1);
  EXPECT_EQ(body_of(drafts).at("page"), 1);
  EXPECT_EQ(body_of(drafts).at("page_size"), 500);
  EXPECT_EQ(body_of(call("GET", "/" + c_ + "/drafts/ids?status=pending")).at("total"), 1);

  // Numbers out of range are adjusted, but text that is not a whole number is refused, 1.5
  // included.
  for (const char* bad : {"/drafts?page=abc", "/drafts?page_size=1.5", "/tracking/prospects?page_size=x"}) {
    SCOPED_TRACE(bad);
    const auto r = call("GET", "/" + c_ + bad);
    EXPECT_EQ(r.status, 422u);
    EXPECT_EQ(body_of(r).at("detail").at(0).at("type"), "int_parsing");
  }

  // An unknown kind is no error and filters nothing. The count of two bounces includes the deleted
  // prospect's, while the items are Anna's reply and Luca's bounce.
  const auto inbox = body_of(call("GET", "/" + c_ + "/replies-inbox?kind=foo"));
  EXPECT_EQ(inbox.at("counts"), (json::object{{"replied", 1}, {"opted_out", 0}, {"bounced", 2}}));
  EXPECT_EQ(inbox.at("items").as_array().size(), 2u);  // the bounce of the deleted prospect is not listed
  EXPECT_EQ(call("GET", "/nope/replies-inbox").status, 404u);
}

TEST_F(CampaignReportRoutes, ExportBytesAndSpreadsheetRoundTrip) {
  const auto r = call("GET", "/" + c_ + "/tracking/export");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=vokmar_tracking_" + c_.substr(0, 8) + ".csv");
  EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
  // Compared byte by byte, starting with the UTF-8 byte order mark. The newest send comes first,
  // and 08:30 UTC is 10:30 in Rome in May. A comma inside a text becomes a blank, so "Luca, Verdi"
  // has two blanks, and "=1+1" gets an apostrophe in front. The failed send and the deleted
  // prospect have no line, and Luca's automatic reply counts as "No".
  EXPECT_EQ(r.body,
            "\xEF\xBB\xBF"
            "Azienda,Nome,Email,Categoria,Inviata,Aperta,Click,Risposta,Opt-out,Stato\n"
            "\"Caff\xC3\xA8 Nero\",\"Luca  Verdi\",\"luca@nero.example\",\"Bar\",03/05/2024 10:30,No,S\xC3\xAC,No,No,"
            "\"contacted\"\n"
            "\"'=1+1\",\"Anna Bianchi\",\"anna@rossi.example\",\"Hotel  4 stelle\",02/05/2024 10:30,S\xC3\xAC,No,"
            "S\xC3\xAC,No,\"new\"\n");

  // Without sends only the mark and the header remain: 3 bytes, 63 letters and hyphens, 9 commas
  // and the line end make 76.
  const auto empty = add_campaign();
  EXPECT_EQ(call("GET", "/" + empty + "/tracking/export").body.size(), 76u);
  const auto missing = call("GET", "/nope/tracking/export");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(detail_of(missing), "Campagna non trovata");

  // Opened the way a user would: comma-separated UTF-8, formulas evaluated.
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "LibreOffice is not installed";
  // The checks of the bytes are done by now, so a computer without LibreOffice skips only the
  // round trip.
  TempDir dir("export-roundtrip");
  const fs::path csv = dir.path() / "export.csv";
  std::ofstream(csv, std::ios::binary) << r.body;
  // 44 is the character code of the comma.
  ASSERT_EQ(convert_with_soffice(dir.path(), "44", csv, dir.path()), "");
  const fs::path xlsx = dir.path() / "export.xlsx";
  // A status of zero does not prove that a file was written, so this is checked apart.
  ASSERT_TRUE(fs::exists(xlsx));
  const auto table = imports::read_xlsx(xlsx.string(), ".xlsx");
  EXPECT_EQ(table.headers(), (std::vector<std::string>{"Azienda", "Nome", "Email", "Categoria", "Inviata", "Aperta",
                                                       "Click", "Risposta", "Opt-out", "Stato"}));
  ASSERT_EQ(table.row_count(), 2u);
  // Row 1 is Anna's, the older send. The apostrophe comes back as part of the text, which shows
  // that the cell was read as text and not calculated.
  EXPECT_EQ(table.cell(1, 0).value_or("<none>"), "'=1+1");
  EXPECT_EQ(table.cell(1, 3).value_or("<none>"), "Hotel  4 stelle");
  EXPECT_EQ(table.cell(1, 5).value_or("<none>"), "S\xC3\xAC");
  imports::ZipArchive zip(xlsx.string(), ".xlsx");
  // A spreadsheet keeps formulas in elements named "f", so none may begin in the sheet's XML.
  EXPECT_EQ(zip.read_all("xl/worksheets/sheet1.xml", 1 << 20).find("<f"), std::string::npos) << "a formula was evaluated";
}

// The export opened with "," and with ";" as separator, formulas evaluated: whatever the texts
// hold, no cell is a formula and every row stays a row of its own.
TEST_F(CampaignReportRoutes, HostileTextsStayTextWithEitherSeparator) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "LibreOffice is not installed";
  struct Case {
    const char* name;
    std::string company, full_name;
    std::string company_cell;  // the cell read back with "," as separator
  };
  // Expected cells follow two rules. Commas and semicolons become blanks, so "ACME;=2+2" turns
  // into "ACME =2+2", which no longer begins a cell with a formula under either separator. A text
  // whose first character after quotes and blanks starts a formula gets an apostrophe in front, as
  // " @SUM(A1)" does. Quotes are kept, even unbalanced ones.
  const Case cases[] = {
      {"formula behind a quote", "\"=1+1\"", "Uno", "'\"=1+1\""},
      {"link formula", "=HYPERLINK(\"http://x.example\",\"y\")", "Due", "'=HYPERLINK(\"http://x.example\" \"y\")"},
      {"link formula behind quotes and blanks", "\" \" =HYPERLINK(\"http://x.example\")", "Tre",
       "'\" \" =HYPERLINK(\"http://x.example\")"},
      {"formula after a semicolon", "ACME;=2+2", "Quattro", "ACME =2+2"},
      {"unbalanced quote", "Rossi \"SpA", "Cinque \"Bepi", "Rossi \"SpA"},
      {"a lone quote", "\"", "Sei", "\""},
      {"quote after a semicolon", "B;\"", "Sette", "B \""},
      {"blank then at", " @SUM(A1)", "Otto;-1", "' @SUM(A1)"},
      {"plain", "Officina Rossi", "Nove", "Officina Rossi"},
  };
  const auto c = add_campaign();
  // The number goes into the email and, as a single digit, into the day of the send. There is room
  // for nine cases; a tenth would produce the invalid date 2024-05-010.
  int n = 0;
  for (const Case& k : cases) {
    ++n;
    const auto p = add_prospect(c, {.full_name = k.full_name, .company = k.company,
                                    .email = "p" + std::to_string(n) + "@acme.example"});
    add_link(c, p, "sent");
    const auto d = add_draft(c, p, {.review_status = "sent"});
    // Newest sends first: the last case is the first row.
    add_send(d, p, "2024-05-0" + std::to_string(n) + " 08:30:00");
  }
  const auto r = call("GET", "/" + c + "/tracking/export");
  ASSERT_EQ(r.status, 200u) << r.body;
  const std::size_t rows = std::size(cases);

  TempDir dir("export-hostile");
  const fs::path csv = dir.path() / "export.csv";
  std::ofstream(csv, std::ios::binary) << r.body;
  // 44 is the comma and 59 the semicolon, which a spreadsheet program may expect instead,
  // depending on the user's locale.
  for (const char* separator : {"44", "59"}) {
    SCOPED_TRACE(separator);
    // Each separator has its own directory, so the second pass cannot read the workbook left by
    // the first.
    const fs::path out = dir.path() / separator;
    fs::create_directories(out);
    ASSERT_EQ(convert_with_soffice(dir.path(), separator, csv, out), "");
    const fs::path xlsx = out / "export.xlsx";
    ASSERT_TRUE(fs::exists(xlsx));
    imports::ZipArchive zip(xlsx.string(), ".xlsx");
    EXPECT_EQ(zip.read_all("xl/worksheets/sheet1.xml", 1 << 20).find("<f"), std::string::npos)
        << "a formula was evaluated";
    const auto table = imports::read_xlsx(xlsx.string(), ".xlsx");
    // A quote that was not closed would swallow the line end and join two rows, which would lower
    // the count.
    ASSERT_EQ(table.row_count(), rows);
    for (std::size_t i = 0; i < rows; ++i) {
      // Rows run from the newest send to the oldest, so row 0 is the ninth case and row 8 the
      // first.
      const Case& k = cases[rows - 1 - i];
      SCOPED_TRACE(k.name);
      if (std::string(separator) == "44") {
        EXPECT_EQ(table.cell(i, 0).value_or("<none>"), k.company_cell);
        // The tenth column holds the status; finding it in place shows that no text has shifted
        // the columns.
        EXPECT_EQ(table.cell(i, 9).value_or("<none>"), "new");
      } else {
        // The whole line is one cell holding its own prospect's data and no other's.
        const std::string line(table.cell(i, 0).value_or("<none>"));
        // Row 0 belongs to p9 and row 8 to p1, matching the reversed order of the cases.
        const std::string email = "p" + std::to_string(rows - i) + "@acme.example";
        EXPECT_NE(line.find(email), std::string::npos) << line;
        // First and last occurrence are the same only when the line holds a single address, so no
        // other row was drawn into it.
        EXPECT_EQ(line.find("@acme.example"), line.rfind("@acme.example")) << line;
        // No events were added for these prospects, so opened, clicked, replied and opted out all
        // read "No".
        EXPECT_NE(line.find(",No,No,No,No,"), std::string::npos) << line;
        EXPECT_FALSE(table.cell(i, 1).has_value()) << *table.cell(i, 1);
      }
    }
  }
}

TEST_F(CampaignReportRoutes, AttachmentDownloadHeadersAndRemoval) {
  const auto c = add_campaign();
  const auto other = add_campaign();
  EXPECT_EQ(call("GET", "/" + c + "/attachments").body, "[]");
  // Stored through the library in this process and not uploaded. The name has quotes, blanks and
  // an accented letter for the header check below.
  const auto row = attachments::store_campaign_attachment(c, "%PDF-1.4", "Offerta \"finale\" è.pdf", std::nullopt);
  const auto listed = body_of(call("GET", "/" + c + "/attachments"));
  ASSERT_EQ(listed.as_array().size(), 1u);
  const std::string url(listed.at(0).at("url").as_string());
  EXPECT_EQ(url, "/api/campaigns/" + c + "/attachments/" + row.id + "/raw");

  // The url already contains /api/campaigns, so the suite's own call, which adds that prefix,
  // cannot be used.
  const auto got = inst_->call("GET", url);
  ASSERT_EQ(got.status, 200u) << got.body;
  EXPECT_EQ(got.body, "%PDF-1.4");
  EXPECT_EQ(got.header("Content-Type"), "application/pdf");
  // The name is given twice. The plain form escapes the quotes with backslashes and puts one
  // underscore for "è"; the extended form percent-encodes the UTF-8 bytes, so "è" becomes %C3%A8
  // and a blank %20.
  EXPECT_EQ(got.header("Content-Disposition"),
            "attachment; filename=\"Offerta \\\"finale\\\" _.pdf\"; filename*=UTF-8''Offerta%20%22finale%22%20%C3%A8.pdf");
  EXPECT_EQ(got.header("X-Content-Type-Options"), "nosniff");

  // The attachment exists but in the first campaign, so both requests through the other one must
  // miss it. That the deletion did nothing shows below, where the row is still found.
  for (const auto& [method, path] : {std::pair<std::string, std::string>{"GET", "/" + other + "/attachments/" + row.id + "/raw"},
                                     {"DELETE", "/" + other + "/attachments/" + row.id}}) {
    const auto refused = call(method, path);
    EXPECT_EQ(refused.status, 404u);
    EXPECT_EQ(detail_of(refused), "Allegato non trovato");
  }
  // With the file gone and the row left, the download names the file as missing, not the
  // attachment, and the row can still be deleted.
  fs::remove(attachments::stored_file(*row.file_path));
  const auto gone = inst_->call("GET", url);
  EXPECT_EQ(gone.status, 404u);
  EXPECT_EQ(detail_of(gone), "File dell'allegato non trovato");
  const auto removed = call("DELETE", "/" + c + "/attachments/" + row.id);
  EXPECT_EQ(removed.status, 204u);
  EXPECT_EQ(removed.body, "");
  EXPECT_EQ(call("GET", "/" + c + "/attachments").body, "[]");
}

TEST_F(CampaignReportRoutes, AttachmentUploadChecksInOrder) {
  const auto c = add_campaign();
  const auto upload = [&](const std::string& campaign, const std::vector<FormPartFields>& parts) {
    return http_upload(inst_->port(), "POST", "/api/campaigns/" + campaign + "/attachments",
                       {{"Content-Type", FORM_CONTENT_TYPE}}, multipart_body(parts));
  };
  // Exactly the limit of 10485760 bytes; one more character makes the refused case.
  const std::string max(10485760, 'x');
  struct Case {
    const char* name;
    std::string campaign;
    std::vector<FormPartFields> parts;
    unsigned status;
    std::string detail;  // for 201: the stored file_name
    std::string mime;    // for 201
  };
  // Setup.EXE is also empty, yet the refusal names its type, so that check comes before the one
  // for content, and it ignores case. A path in the name is cut to its last part. A declared type
  // is kept; otherwise the extension decides, with application/octet-stream for an unknown one. An
  // empty name becomes "allegato".
  const std::vector<Case> cases = {
      {"unknown_campaign", "nope", {{"file", "a.pdf", "", "x"}}, 404, "Campagna non trovata", ""},
      {"blocked_upper_case", c, {{"file", "Setup.EXE", "", ""}}, 400,
       "Tipo di file non consentito per gli allegati (eseguibili/script).", ""},
      {"empty", c, {{"file", "a.pdf", "", ""}}, 400, "Il file è vuoto.", ""},
      {"one_byte_over", c, {{"file", "big.pdf", "", max + "x"}}, 400, "File troppo grande (massimo 10 MB).", ""},
      {"no_file_field", c, {{"note", std::nullopt, "", "x"}}, 422, "", ""},
      {"exactly_the_limit", c, {{"file", "big.pdf", "", max}}, 201, "big.pdf", "application/pdf"},
      {"directories_dropped", c, {{"file", "../../x/Listino.PDF", "", "x"}}, 201, "Listino.PDF", "application/pdf"},
      {"declared_type_wins", c, {{"file", "data.csv", "text/plain", "a,b"}}, 201, "data.csv", "text/plain"},
      {"unknown_type", c, {{"file", "blob.zzz", "", "x"}}, 201, "blob.zzz", "application/octet-stream"},
      {"empty_name", c, {{"file", "", "", "x"}}, 201, "allegato", "application/octet-stream"},
  };
  // The last five cases are stored in the same campaign and count towards its limit of ten, so a
  // case added or removed there changes what the steps after the loop must upload.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const auto r = upload(k.campaign, k.parts);
    ASSERT_EQ(r.status, k.status) << r.body;
    if (k.status == 201) {
      const auto row = body_of(r);
      EXPECT_EQ(row.at("file_name"), json::value(k.detail));
      EXPECT_EQ(row.at("mime_type"), json::value(k.mime));
      // The place on disk is not to be told to the client.
      EXPECT_FALSE(row.as_object().contains("file_path"));
    } else if (k.status != 422) {
      EXPECT_EQ(detail_of(r), k.detail);
    }
  }
  // Five stored; five more fill the campaign, the eleventh is refused before its name is read.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(upload(c, {{"file", "f.txt", "", "x"}}).status, 201u);
  // The file would be refused for its type and for being empty as well, so the text shows that the
  // limit is checked before both.
  const auto full = upload(c, {{"file", "x.exe", "", ""}});
  EXPECT_EQ(full.status, 400u);
  EXPECT_EQ(detail_of(full), "Massimo 10 allegati per campagna.");
  const auto listed = body_of(call("GET", "/" + c + "/attachments")).as_array();
  ASSERT_EQ(listed.size(), 10u);
  // The list runs from the oldest upload, so the file of exactly the limit comes first, and it
  // must download at full length.
  EXPECT_EQ(listed[0].at("file_name"), "big.pdf");
  EXPECT_EQ(inst_->call("GET", std::string(listed[0].at("url").as_string())).body.size(), 10485760u);
}

// Another operator's campaign is unknown to a member on every route, even where the handler
// never looks the campaign up.
TEST(CampaignReportMemberRoutes, AnotherOperatorsCampaignIsMissing) {
  Installation inst;
  ASSERT_TRUE(inst.ready()) << inst.app().out();
  // The campaign is created for op-other, while the session below is that of a member.
  const auto c = add_campaign("op-other");
  inst.sign_in("acct-member", "member");
  // The attachment "x" does not exist, but the answer must speak of the campaign and not of the
  // attachment, so access is decided before the attachment is looked up.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/stats"}, {"GET", "/drafts"}, {"GET", "/drafts/ids"}, {"POST", "/prune-irrelevant"},
           {"GET", "/tracking/stats"}, {"GET", "/tracking/prospects"}, {"GET", "/replies-inbox"},
           {"GET", "/tracking/export"}, {"GET", "/attachments"}, {"DELETE", "/attachments/x"},
           {"GET", "/attachments/x/raw"}}) {
    SCOPED_TRACE(method + path);
    const auto r = inst.call(method, "/api/campaigns/" + c + path);
    EXPECT_EQ(r.status, 404u) << r.body;
    EXPECT_EQ(r.body, R"({"detail":"Campagna non trovata"})");
  }
  // Sent apart from the table because it needs a multipart body. The file is acceptable, which
  // leaves the campaign as the reason for the 404.
  const auto upload = http_upload(inst.port(), "POST", "/api/campaigns/" + c + "/attachments",
                                  {{"Content-Type", FORM_CONTENT_TYPE}}, multipart_body({{"file", "a.pdf", "", "x"}}));
  EXPECT_EQ(upload.status, 404u) << upload.body;
}

// Runs last in the suite: it removes a prospect from the campaign.
TEST_F(CampaignReportRoutes, ZPruneRemovesTheRedProspect) {
  // GoogleTest runs the tests of a suite in the order they are defined unless told to shuffle. The
  // dashboard test expects four prospects and must come before this one, which leaves three.
  const auto r = call("POST", "/" + c_ + "/prune-irrelevant");
  ASSERT_EQ(r.status, 200u) << r.body;
  // Only Rosso is removed, the one whose draft was seeded with a low score and never sent.
  EXPECT_EQ(body_of(r), (json::object{{"removed", 1}, {"prospect_ids", json::array{json::string(red_)}}}));
  EXPECT_EQ(body_of(call("GET", "/" + c_ + "/stats")).at("prospects_total"), 3);
  EXPECT_EQ(call("POST", "/nope/prune-irrelevant").status, 404u);
}

}  // namespace
}  // namespace vokmar::testing
