// The export workbook as written: one sheet, the bold header row, the widths, every cell a text
// (never a formula), the name fallback, the category, the collection date in UTC, the order,
// and the file name from today's UTC date.
#include "vokmar/scout/contacts_export.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <boost/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "vokmar/core/clock.h"
#include "vokmar/imports/xlsx_reader.h"
#include "vokmar/imports/zip_archive.h"

namespace vokmar::scout {
namespace {

using models::ScoutContact;

// The fixed collection time lies half an hour before midnight UTC, so a date cell written in a
// zone ahead of UTC would show 15 March instead of the 14 March expected below.
ScoutContact contact(std::string company, std::string email, std::string name = "") {
  ScoutContact c;
  c.run_id = "r";
  c.company_name = std::move(company);
  c.email = std::move(email);
  c.full_name = std::move(name);
  c.source_url = "https://x.it/contatti";
  c.found_at = *core::parse_stored_instant("2026-03-14 23:30:00.000000");
  return c;
}

// Holds both forms of one workbook: the raw bytes returned by the builder and the path they were
// saved to. The path is valid only while the test's TempDir lives.
struct Written {
  std::string bytes;
  std::filesystem::path file;
};

// Gives the builder its own "work" folder and saves the result beside it, not in it, so a test can
// check that the builder left that folder empty. The unnamed stream closes at the end of its
// statement, so the bytes are on disk before a reader opens the file; binary mode keeps the zip
// data unaltered.
Written write(const testing::TempDir& dir, const models::ScoutRun& run, std::vector<ScoutContact> contacts) {
  Written w{build_contacts_workbook(run, std::move(contacts), dir.path() / "work"), dir.path() / "out.xlsx"};
  std::ofstream(w.file, std::ios::binary) << w.bytes;
  return w;
}

// Both parts are trimmed first, and the dash appears only when something is left on both sides: a
// zone of two spaces leaves plain "Titolare", and two blank parts give an empty text.
TEST(ScoutExport, Category) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {" Titolare ", " Toscana ", "Titolare \u2014 Toscana"},
      {"Titolare", "  ", "Titolare"},
      {"", "Milano", "Milano"},
      {" ", "", ""},
  };
  for (const auto& [role, zone, want] : cases) EXPECT_EQ(export_category(role, zone), want);
}

TEST(ScoutExport, FileNameTakesTheUtcDateJustAfterLocalMidnightAhead) {
  // 00:30 of the 15th in Rome is 23:30 of the 14th in UTC.
  core::FixedClock clock(core::parse_stored_instant("2025-03-14 23:30:00.000000")->instant());
  // The name is built from core::now_utc(), which the clock above pins, so that clock has to stay
  // in scope until this call.
  EXPECT_EQ(export_file_name(core::now_utc()), "scout_contatti_2025-03-14.xlsx");
}

TEST(ScoutExport, LayoutAndTextCells) {
  testing::TempDir dir("scout-export");
  models::ScoutRun run;
  run.query_text = "q";
  run.target_role = "Titolare";
  // A name of spaces only has to count as missing, so the first cell of this contact's row shows
  // the company "Zeta".
  auto blank_name = contact("Zeta", "z@zeta.it", "   ");
  blank_name.phone = "+39 055 1";
  const auto w = write(dir, run,
                       {blank_name, contact("=SUM(1,2)", "s@x.it", "=HYPERLINK(\"http://evil\")"),
                        contact("beta ", "b@beta.it", "Anna"), contact(" Beta", "a@beta.it")});
  // The writer's folder is gone.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "work"));

  // The reader takes the header row apart from the data, so four contacts give four rows and row 0
  // is the first contact.
  const auto table = imports::read_xlsx(w.file.string(), ".xlsx");
  ASSERT_EQ(table.row_count(), 4u);
  const auto cell = [&](std::size_t r, std::size_t c) { return std::string(table.cell(r, c).value_or("<none>")); };
  EXPECT_EQ(cell(0, 0), "=HYPERLINK(\"http://evil\")");
  EXPECT_EQ(cell(0, 2), "=SUM(1,2)");
  EXPECT_EQ(cell(1, 0), " Beta");  // no name: the company as stored
  EXPECT_EQ(cell(1, 1), "a@beta.it");
  EXPECT_EQ(cell(2, 0), "Anna");
  EXPECT_EQ(cell(3, 0), "Zeta");
  EXPECT_EQ(cell(3, 6), "+39 055 1");
  // The run has a role but no zone, so the category column holds the role alone, without a dash.
  EXPECT_EQ(cell(3, 4), "Titolare");
  EXPECT_EQ(cell(3, 8), "2026-03-14");

  imports::ZipArchive zip(w.file.string(), ".xlsx");
  const std::string workbook = zip.read_all("xl/workbook.xml", 1 << 20);
  EXPECT_NE(workbook.find("name=\"Contatti Scout\""), std::string::npos);
  EXPECT_EQ(workbook.find("<sheet ", workbook.find("<sheet ") + 1), std::string::npos);  // one sheet
  const std::string sheet = zip.read_all("xl/worksheets/sheet1.xml", 1 << 24);
  // A formula in sheet XML sits in an f element; the company and name that begin with "=" must not
  // produce one.
  EXPECT_EQ(sheet.find("<f>"), std::string::npos);
  // Every cell written is a text cell.
  const std::regex cell_tag("<c [^>]*>");
  // Five rows of ten columns make 50 cells. Role and site are empty for all four contacts and the
  // phone for three of them, 4 + 4 + 3 = 11, which leaves 39 tags to count.
  std::size_t cells = 0;
  for (auto it = std::sregex_iterator(sheet.begin(), sheet.end(), cell_tag); it != std::sregex_iterator(); ++it) {
    ++cells;
    EXPECT_NE(it->str().find("t=\"inlineStr\""), std::string::npos) << it->str();
  }
  // The writer leaves an empty text's cell out: 11 of the 50 are empty here (role, site, phone).
  EXPECT_EQ(cells, 39u);
  // Widths within the writer's rounding (it adds the cell padding of the default font).
  const std::regex col("<col min=\"(\\d+)\" max=\"\\d+\" width=\"([0-9.]+)\"");
  // Group 2 of the pattern is the width. A col element spanning several columns would add just one
  // entry, so the size check below also demands one element per column.
  std::vector<double> widths;
  for (auto it = std::sregex_iterator(sheet.begin(), sheet.end(), col); it != std::sregex_iterator(); ++it)
    widths.push_back(std::stod((*it)[2]));
  ASSERT_EQ(widths.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_NEAR(widths[i], EXPORT_COLUMN_WIDTHS[i], 1.0) << i;
  // Row 1 carries the bold style, the other rows none.
  const std::string styles = zip.read_all("xl/styles.xml", 1 << 20);
  EXPECT_NE(styles.find("<b/>"), std::string::npos);
  // Columns A to J of row 1 must all carry style index 1, in exactly this attribute order; a
  // change in how the writer orders attributes breaks the match even if the sheet stays valid.
  const std::regex header_cell("<c r=\"[A-J]1\" s=\"1\" t=\"inlineStr\">");
  EXPECT_EQ(std::distance(std::sregex_iterator(sheet.begin(), sheet.end(), header_cell), std::sregex_iterator()), 10);
  // The search starts at row 2, past the styled header, and so covers the rest of the sheet.
  EXPECT_EQ(sheet.find(" s=\"", sheet.find("<row r=\"2\"")), std::string::npos);
}

// Read back by python3's openpyxl: sheet name, bold header, widths and every cell a string.
TEST(ScoutExport, ReadByOpenpyxl) {
  // A missing openpyxl fails the test instead of skipping it, because a skipped run would hide
  // that the file was not checked by a second reader.
  ASSERT_EQ(std::system((testing::python3() + " -c 'import openpyxl' >/dev/null 2>&1").c_str()), 0)
      << "python3-openpyxl is missing (scripts/install-deps.sh installs it)";
  testing::TempDir dir("scout-export");
  models::ScoutRun run;
  run.query_text = "q";
  const auto w = write(dir, run, {contact("=1+1", "e@x.it", "=HYPERLINK(\"http://evil\")"), contact("Acme", "a@acme.it")});
  const auto report = dir.path() / "report.json";
  // The script takes the workbook and the report path as arguments. Cells without a value are left
  // out of the type set, since omitted empty cells come back as None; chr(65+i) turns 0 to 9 into
  // the column letters A to J.
  const std::string script =
      "import json,sys,openpyxl\n"
      "wb=openpyxl.load_workbook(sys.argv[1])\n"
      "ws=wb.worksheets[0]\n"
      "rows=[[c.value for c in r] for r in ws.iter_rows()]\n"
      "types=sorted({c.data_type for r in ws.iter_rows() for c in r if c.value is not None})\n"
      "json.dump({'sheets':wb.sheetnames,'bold':[c.font.b for c in ws[1]],"
      "'widths':[ws.column_dimensions[chr(65+i)].width for i in range(10)],'types':types,'rows':rows},"
      "open(sys.argv[2],'w'))\n";
  std::ofstream(dir.path() / "read.py") << script;
  const std::string cmd = testing::python3() + " " + (dir.path() / "read.py").string() + " " + w.file.string() + " " +
                          report.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(report);
  std::stringstream text;
  text << in.rdbuf();
  const auto got = boost::json::parse(text.str()).as_object();
  EXPECT_EQ(got.at("sheets"), boost::json::parse(R"(["Contatti Scout"])"));
  for (const auto& b : got.at("bold").as_array()) EXPECT_EQ(b, true);
  const auto& widths = got.at("widths").as_array();
  ASSERT_EQ(widths.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_NEAR(widths[i].to_number<double>(), EXPORT_COLUMN_WIDTHS[i], 1.0) << i;
  // openpyxl marks a formula cell "f" and a text "s", so a set holding just "s" shows that "=1+1"
  // was stored as text.
  EXPECT_EQ(got.at("types"), boost::json::parse(R"(["s"])"));
  const auto& rows = got.at("rows").as_array();
  // Row 0 is the header here, unlike in read_xlsx, so the two contacts are rows 1 and 2; "=1+1"
  // sorts before "Acme".
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].as_array()[0], "=HYPERLINK(\"http://evil\")");
  EXPECT_EQ(rows[1].as_array()[2], "=1+1");
  EXPECT_EQ(rows[2].as_array()[0], "Acme");
}

TEST(ScoutExport, AnOverlongCell) {
  testing::TempDir dir("scout-export");
  models::ScoutRun run;
  run.query_text = "q";
  auto long_page = contact("Acme", "a@acme.it");
  // The prefix is 17 characters long, so the address has 40017, well over the 32767 that a
  // spreadsheet cell can hold.
  long_page.source_url = "https://acme.it/?" + std::string(40000, 'x');
  const auto w = write(dir, run, {long_page});
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "work"));
  const auto table = imports::read_xlsx(w.file.string(), ".xlsx");
  ASSERT_EQ(table.row_count(), 1u);
  // The text is cut to the limit and the export goes on; the row is still there, and the work
  // folder was emptied as usual.
  EXPECT_EQ(std::string(table.cell(0, 7).value_or("")).size(), 32767u);
}

// An empty contact list is valid input and still gives a readable workbook with its ten headings.
TEST(ScoutExport, HeaderOnlyWithoutContacts) {
  testing::TempDir dir("scout-export");
  models::ScoutRun run;
  run.query_text = "q";
  const auto w = write(dir, run, {});
  const auto table = imports::read_xlsx(w.file.string(), ".xlsx");
  EXPECT_EQ(table.headers().size(), 10u);
  EXPECT_EQ(table.row_count(), 0u);
}

}  // namespace
}  // namespace vokmar::scout
