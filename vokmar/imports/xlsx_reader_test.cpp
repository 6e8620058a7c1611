/*
 * Checks the reader from outside, by writing small workbooks to temporary files and comparing the
 * headers, rows or error text that read_xlsx returns. The cell and structure tests pin down how
 * values, gaps and sheet order come out. The parallel test compares one thread with four on the
 * same input. The refusal tests cover damaged archives, bad references, document type declarations
 * and the size limits, and compare messages word for word, so a change of wording in the reader
 * must be made here too.
 */
#include "vokmar/imports/xlsx_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "vokmar/core/ingestion/errors.h"
#include "vokmar/imports/workbook_fixture_for_tests.h"

namespace vokmar::imports {
namespace {

using core::ingestion::SpreadsheetError;
using testing::TempFile;
using testing::WorkbookParts;
using Rows = std::vector<std::vector<std::optional<std::string>>>;
constexpr std::nullopt_t NA = std::nullopt;

core::ingestion::SheetTable read_parts(const WorkbookParts& parts, const XlsxOptions& options = {}) {
  TempFile file("book.xlsx");
  testing::write_zip(file.path(), testing::workbook_entries(parts));
  return read_xlsx(file.str(), ".xlsx", options);
}

// Returns the message of a SpreadsheetError. The fallback text equals no expected message, so a
// call that wrongly succeeds fails the comparison; an exception of another type passes through and
// fails the test.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const SpreadsheetError& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(XlsxCells, EveryKindOfCellBecomesText) {
  WorkbookParts p;
  p.shared_strings =
      "<si><t>Nome</t></si>"
      "<si><r><rPr><b/></rPr><t xml:space=\"preserve\">Mario </t></r><r><t>Rossi</t></r>"
      "<rPh sb=\"0\" eb=\"1\"><t>PHONETIC</t></rPh></si>"
      "<si><t></t></si>"
      "<si><t>riga1_x000D_riga2</t></si>";
  // The xf under cellStyleXfs must not be counted. If it were, the formats would be 14, 0, 14, 164
  // and style 1 would mean format 0, so F2 would come out as a plain number instead of a date.
  p.styles =
      "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"dd/mm/yyyy\\ hh:mm\"/></numFmts>"
      "<cellStyleXfs count=\"1\"><xf numFmtId=\"14\"/></cellStyleXfs>"
      "<cellXfs count=\"3\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/></cellXfs>";
  p.sheet_data =
      // header row: a shared string, a number, an inline string, a gap, a cell without reference
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><v>2024</v></c>"
      "<c r=\"C1\" t=\"inlineStr\"><is><t>Inline</t></is></c><c r=\"E1\" t=\"s\"><v>0</v></c><c t=\"str\"><v>F</v></c></row>"
      "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>1</v></c><c r=\"B2\"><v>42</v></c><c r=\"C2\"><v>3.5</v></c>"
      "<c r=\"D2\" t=\"b\"><v>1</v></c><c r=\"E2\" t=\"e\"><v>#DIV/0!</v></c><c r=\"F2\" s=\"1\"><v>45306</v></c></row>"
      "<row r=\"3\"><c r=\"A3\" t=\"s\"><v>2</v></c><c r=\"B3\" s=\"2\"><v>45306.4375</v></c>"
      "<c r=\"C3\" t=\"b\"><v>0</v></c><c r=\"D3\" s=\"1\"/><c r=\"E3\" t=\"d\"><v>2024-01-15T10:30:00Z</v></c>"
      "<c r=\"F3\" t=\"s\"><v>3</v></c></row>"
      // formula cells give their stored value; a style alone is no value
      "<row r=\"5\"><c r=\"A5\"><f>1+1</f><v>2</v></c><c r=\"B5\" s=\"1\"><f>TODAY()</f></c>"
      "<c r=\"C5\" t=\"inlineStr\"><is><r><t>a</t></r><r><t>b</t></r></is></c><c r=\"D5\" s=\"0\"><v>1E-3</v></c></row>"
      "<row r=\"6\"><c r=\"A6\" s=\"1\"/></row>";
  auto t = read_parts(p);
  // D1 is absent and gets a name from its zero-based position, the second "Nome" gets a suffix,
  // and the cell without a reference follows E1 into column F.
  EXPECT_EQ(t.headers(), (std::vector<std::string>{"Nome", "2024", "Inline", "Unnamed: 3", "Nome.1", "F"}));
  // In the second row, A3 points to an empty shared string and D3 has only a style, and both count
  // as missing. In B3 the fraction 0.4375 of a day gives 10:30. Row 6 holds nothing but a style
  // and is dropped.
  EXPECT_EQ(t.plain_rows(), (Rows{{"Mario Rossi", "42", "3.5", "True", "#DIV/0!", "2024-01-15 00:00:00"},
                                  {NA, "2024-01-15 10:30:00", "False", NA, "2024-01-15 10:30:00", "riga1\rriga2"},
                                  {"2", NA, "ab", "0.001", NA, NA}}));
}

TEST(XlsxCells, DateSystem1904AndColumnsWithoutReferences) {
  WorkbookParts p;
  p.workbook_pr = "date1904=\"1\"";
  p.styles = "<cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs>";
  // Day 43844 of the 1904 system is day 45306 of the usual one, 1462 days apart, so the same date
  // is expected as in the test above. The last row names only B9: its next cell must continue at
  // C, and the row number 9 must have no effect.
  p.sheet_data =
      "<row><c t=\"inlineStr\"><is><t>Data</t></is></c><c t=\"inlineStr\"><is><t>N</t></is></c></row>"
      "<row><c s=\"1\"><v>43844</v></c><c><v>7</v></c></row>"
      "<row><c r=\"B9\"><v>8</v></c><c><v>9</v></c></row>";
  auto t = read_parts(p);
  // No header cell exists for the third column; a data row alone brings it into the table.
  EXPECT_EQ(t.headers(), (std::vector<std::string>{"Data", "N", "Unnamed: 2"}));
  EXPECT_EQ(t.plain_rows(), (Rows{{"2024-01-15 00:00:00", "7", NA}, {NA, "8", "9"}}));
}

// Workbooks saved by LibreOffice (sources in tests/data/spreadsheets/sources/): times and
// date-times are stored with 15 significant digits and read to the millisecond.
TEST(XlsxCells, LibreOfficeDatesAndTimes) {
  const std::string dir = std::string(VOKMAR_TEST_DATA_DIR) + "/spreadsheets/";
  const struct {
    const char* file;
    const char* label;
    const char* text;
  } cases[] = {
      {"cell-kinds.xlsx", "data", "2024-01-15 00:00:00"},
      {"cell-kinds.xlsx", "data e ora", "2024-01-15 10:30:15.250000"},
      {"cell-kinds.xlsx", "fine giornata", "23:59:59.999000"},
      {"cell-kinds.xlsx", "mezzo secondo", "12:00:00.500000"},
      {"cell-kinds.xlsx", "ultimo secondo", "23:59:59"},
      {"cell-kinds.xlsx", "booleano vero", "True"},
      {"cell-kinds.xlsx", "formula booleano", "True"},
      {"dates-1904.xlsx", "data e ora", "2024-01-15 10:30:15.250000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.label);
    // Stays empty when the label is not in the file, so a missing row fails the comparison instead
    // of passing unnoticed.
    std::optional<std::string> found;
    for (const auto& row : read_xlsx(dir + c.file, ".xlsx").plain_rows())
      if (row.at(0) == c.label) found = row.at(1);
    EXPECT_EQ(found, c.text);
  }
}

TEST(XlsxStructure, FirstNonBlankRowIsTheHeader) {
  WorkbookParts p;
  // The first row has no cells and the second has one with an empty text; both must count as
  // blank, leaving row 3 as the header.
  p.sheet_data =
      "<row r=\"1\"/><row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t></t></is></c></row>"
      "<row r=\"3\"><c r=\"B3\" t=\"inlineStr\"><is><t>Titolo</t></is></c></row>"
      "<row r=\"4\"><c r=\"A4\"><v>1</v></c></row>";
  auto t = read_parts(p);
  EXPECT_EQ(t.headers(), (std::vector<std::string>{"Unnamed: 0", "Titolo"}));
  EXPECT_EQ(t.plain_rows(), (Rows{{"1", NA}}));
}

TEST(XlsxStructure, FirstWorksheetInTheWorkbooksOrder) {
  std::string ns = testing::kMainNs, rns = testing::kRelNs;
  auto sheet = [&](const std::string& text) {
    return "<worksheet xmlns=\"" + ns + "\"><sheetData><row><c t=\"inlineStr\"><is><t>" + text +
           "</t></is></c></row></sheetData></worksheet>";
  };
  // The candidates are set against each other: the chart sheet comes first in the workbook but is
  // no worksheet, while s1 comes first among the relationships and has the lower file number. Only
  // the workbook's order leads to s2. The targets also exercise a leading slash and the "." and
  // ".." segments.
  testing::Entries e{
      {"_rels/.rels", "<Relationships><Relationship Id=\"a\" Type=\"" + rns +
                          "/officeDocument\" Target=\"/xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml", "<workbook xmlns=\"" + ns + "\" xmlns:r=\"" + rns +
                              "\"><sheets><sheet name=\"Grafico\" r:id=\"c1\"/><sheet name=\"Prospect\" r:id=\"s2\"/>"
                              "<sheet name=\"Altro\" r:id=\"s1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships><Relationship Id=\"s1\" Type=\"" + rns + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
       "<Relationship Id=\"s2\" Type=\"" + rns + "/worksheet\" Target=\"./worksheets/../worksheets/sheet2.xml\"/>"
       "<Relationship Id=\"c1\" Type=\"" + rns + "/chartsheet\" Target=\"chartsheets/sheet1.xml\"/></Relationships>"},
      {"xl/worksheets/sheet1.xml", sheet("primo file")},
      {"xl/worksheets/sheet2.xml", sheet("primo foglio")},
      {"xl/chartsheets/sheet1.xml", "<chartsheet/>"},
  };
  TempFile file("order.xlsx");
  testing::write_zip(file.path(), e);
  EXPECT_EQ(read_xlsx(file.str(), ".xlsx").headers(), (std::vector<std::string>{"primo foglio"}));
}

// A worksheet of `rows` rows; `extra` goes inside <sheetData> after the first data row.
WorkbookParts many_rows(int rows, const std::string& extra = "", const std::string& prefix = "") {
  WorkbookParts p;
  std::string sd;
  // Every element name goes through this, so a prefix turns <row> into <x:row> throughout the
  // sheet data.
  auto tag = [&](const char* name) { return prefix + name; };
  sd += "<" + tag("row") + "><" + tag("c") + " t=\"inlineStr\"><" + tag("is") + "><" + tag("t") + ">Nome</" + tag("t") +
        "></" + tag("is") + "></" + tag("c") + "></" + tag("row") + ">";
  for (int i = 0; i < rows; ++i) {
    // Each data row fills columns A and C and leaves B out, so column positions depend on the
    // references. The text carries a named and a numeric character reference, which must be
    // decoded the same way in both modes.
    sd += "<" + tag("row") + " r=\"" + std::to_string(i + 2) + "\"><" + tag("c") + " r=\"A" + std::to_string(i + 2) +
          "\" t=\"inlineStr\"><" + tag("is") + "><" + tag("t") + ">n" + std::to_string(i) + " &amp; &#232;</" + tag("t") +
          "></" + tag("is") + "></" + tag("c") + "><" + tag("c") + " r=\"C" + std::to_string(i + 2) + "\"><" + tag("v") +
          ">" + std::to_string(i) + "</" + tag("v") + "></" + tag("c") + "></" + tag("row") + ">\n";
    if (i == 0) sd += extra;
  }
  p.sheet_data = sd;
  return p;
}

TEST(XlsxParallel, PiecesGiveTheSameTableAsOneParser) {
  XlsxOptions one, pieces;
  one.threads = 1;
  pieces.threads = 4;
  // Far below the default, so that cutting starts as soon as 1000 bytes are pending.
  pieces.piece_bytes = 1000;
  // The middle two cases put the bytes "<row" where no row begins. A cut that lands there gives a
  // piece that cannot be parsed alone, and the table must still be the same. With a prefix the
  // plain "<row" search finds nothing, so the outer parser reads everything.
  struct Case {
    const char* name;
    WorkbookParts parts;
  } cases[] = {
      {"plain", many_rows(3000)},
      {"row tag inside a comment", many_rows(3000, "<!-- <row r=\"99\"><c><v>1</v></c></row> -->")},
      {"row tag inside character data", many_rows(300, "<row><c t=\"inlineStr\"><is><t><![CDATA[<row >]]></t></is></c></row>")},
      {"prefixed elements", many_rows(3000, "", "x:")},
  };
  for (const auto& c : cases) {
    auto expected = read_parts(c.parts, one);
    auto got = read_parts(c.parts, pieces);
    EXPECT_EQ(got.headers(), expected.headers()) << c.name;
    EXPECT_EQ(got.plain_rows(), expected.plain_rows()) << c.name;
    // Equality alone would also hold for two empty tables, hence the minimum count and the known
    // first cell.
    EXPECT_GE(got.row_count(), 300u) << c.name;
    EXPECT_EQ(*got.cell(0, 0), "n0 & è") << c.name;
  }
}

TEST(XlsxRefused, DamagedOrForeignFiles) {
  TempFile good("good.xlsx");
  testing::write_zip(good.path(), testing::workbook_entries(many_rows(2000)));
  std::string bytes;
  {
    std::ifstream in(good.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    bytes = ss.str();
  }
  const std::string damaged = "File .xlsx non valido o danneggiato";

  TempFile truncated("truncated.xlsx");
  // A zip archive keeps its central directory at the end, so half of the file has lost it.
  truncated.write(bytes.substr(0, bytes.size() / 2));
  EXPECT_EQ(error_of([&] { read_xlsx(truncated.str(), ".xlsx"); }), damaged);

  TempFile flipped("flipped.xlsx");
  std::string corrupt = bytes;
  auto sheet_at = corrupt.find("xl/worksheets/sheet1.xml");  // the local header of the worksheet
  // Starting 200 bytes after the name skips the header fields and reaches the entry's data. XOR
  // with a nonzero value changes each of the 200 bytes.
  for (std::size_t i = sheet_at + 200; i < sheet_at + 400; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
  flipped.write(corrupt);
  EXPECT_EQ(error_of([&] { read_xlsx(flipped.str(), ".xlsx"); }), damaged);

  TempFile csv("csv.xlsx");
  csv.write("Nome,Email\nAnna,a@b.it\n");
  // The file is named .xlsx but the call passes ".xlsm", which shows that the message takes the
  // extension from the argument.
  EXPECT_EQ(error_of([&] { read_xlsx(csv.str(), ".xlsm"); }), "File .xlsm non valido o danneggiato");

  EXPECT_EQ(error_of([&] { read_xlsx("/nonexistent/x.xlsx", ".xlsx"); }), "Impossibile aprire il file");

  struct Case {
    const char* name;
    std::string sheet_data;
    std::string shared_strings;
    const char* message;
  } cases[] = {
      {"shared string out of range", "<row><c t=\"s\"><v>5</v></c></row>", "<si><t>a</t></si>", "File .xlsx non valido o danneggiato"},
      {"malformed", "<row><c><v>1</v></row>", "", "File .xlsx non valido o danneggiato"},
      {"too many columns", "<row><c r=\"XFE1\"><v>1</v></c></row>", "", "Il file ha troppe colonne (massimo 16384)"},
      {"column reference past any sheet", "<row><c r=\"ZZZZZ1\"><v>1</v></c></row>", "", "Il file ha troppe colonne (massimo 16384)"},
  };
  // Index 5 is past a table of one string. XFE is zero-based column 16384, the first one past the
  // limit, while ZZZZZ is stopped at its fifth letter before any column is worked out.
  for (const auto& c : cases) {
    WorkbookParts p;
    p.sheet_data = c.sheet_data;
    p.shared_strings = c.shared_strings;
    EXPECT_EQ(error_of([&] { read_parts(p); }), c.message) << c.name;
  }

  // No document type declarations (entity expansion) in any part.
  testing::Entries e = testing::workbook_entries(many_rows(1));
  // The declaration replaces whatever stood before <worksheet>. The rows never use the two
  // entities, so it is the declaration alone that must be refused.
  for (auto& [name, data] : e)
    if (name == "xl/worksheets/sheet1.xml")
      data = "<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>" +
             data.substr(data.find("<worksheet"));
  TempFile doctype("doctype.xlsx");
  testing::write_zip(doctype.path(), e);
  EXPECT_EQ(error_of([&] { read_xlsx(doctype.str(), ".xlsx"); }), damaged);
}

TEST(XlsxRefused, ZipBombAndOversizedEntries) {
  // 40 MB of repeated row elements compress about a thousand to one: refused before inflating.
  std::string row = "<row><c><v>1</v></c></row>";
  std::string huge;
  huge.reserve(40u << 20);
  while (huge.size() < (40u << 20)) huge += row;
  testing::Entries e = testing::workbook_entries(many_rows(1));
  for (auto& [name, data] : e)
    if (name == "xl/worksheets/sheet1.xml") data = "<worksheet><sheetData>" + huge + "</sheetData></worksheet>";
  TempFile bomb("bomb.xlsx");
  testing::write_zip(bomb.path(), e);
  // Makes sure that the input is what the test needs: 40 MB of XML in an archive of less than 1
  // MB.
  EXPECT_LT(std::filesystem::file_size(bomb.path()), 1u << 20);
  EXPECT_EQ(error_of([&] { read_xlsx(bomb.str(), ".xlsx"); }), "File sospetto: rapporto di compressione anomalo");

  XlsxOptions small;
  small.zip.max_entry_bytes = 1u << 20;
  TempFile big("big.xlsx");
  // Each data row takes at least 99 bytes, so 40000 rows come to more than 3.9 million bytes and
  // pass the limit of 1 MB per entry.
  testing::write_zip(big.path(), testing::workbook_entries(many_rows(40000)));
  EXPECT_EQ(error_of([&] { read_xlsx(big.str(), ".xlsx", small); }),
            "File troppo grande: il contenuto decompresso supera il limite di 1 MB");

  // Reads the same file with the default archive limits, so only the row count can stop it. The
  // reader does not count rows itself; the error comes from the table builder during a replay and
  // has to pass through the parallel code with its message intact.
  XlsxOptions few_rows;
  few_rows.sheet.max_rows = 100;
  few_rows.threads = 3;
  few_rows.piece_bytes = 1000;
  EXPECT_EQ(error_of([&] { read_xlsx(big.str(), ".xlsx", few_rows); }), "Il file ha troppe righe (massimo 100)");
}

}  // namespace
}  // namespace vokmar::imports
