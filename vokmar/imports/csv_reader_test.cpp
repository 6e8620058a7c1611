/*
 * Checks the CSV reader from decoded text up to files on disk. The parameterised cases and the
 * error cases call read_csv_text, so they cover separators, quoting, blank lines and headers apart
 * from any encoding. The file tests write bytes to temporary files and go through read_csv_robust,
 * which adds decoding and the size limit. Separator choice is also tested by itself.
 */
#include "vokmar/imports/csv_reader.h"

#include <fstream>
#include <iterator>
#include <string_view>

#include <gtest/gtest.h>

#include "vokmar/core/ingestion/errors.h"
#include "vokmar/imports/workbook_fixture_for_tests.h"

namespace vokmar::imports {
namespace {

using core::ingestion::SpreadsheetError;
using Rows = std::vector<std::vector<std::optional<std::string>>>;
// Stands for a missing cell in the expected rows; the text "NA" in a file is an ordinary value.
constexpr std::nullopt_t NA = std::nullopt;

struct CsvCase {
  // Becomes part of the GoogleTest name, so it has to be unique in the suite and hold just
  // letters, digits and underscores.
  std::string name;
  std::string text;
  std::vector<std::string> headers;
  Rows rows;
};

class CsvText : public ::testing::TestWithParam<CsvCase> {};

// plain_rows() gives optional cells, so an empty field has to compare as missing and not as an
// empty text.
TEST_P(CsvText, ReadsToTable) {
  const auto& c = GetParam();
  auto table = read_csv_text(c.text);
  EXPECT_EQ(table.headers(), c.headers);
  EXPECT_EQ(table.plain_rows(), c.rows);
}

// Several cases hang on a fine point. A row of a lone comma has two missing cells and vanishes,
// while "3," keeps its 3. Unnamed columns carry their zero-based position, so the third header
// becomes "Unnamed: 2", and a repeated "Nome" becomes "Nome.1". In the last two cases the
// semicolon yields 3 fields for 2 headers, so the comma reading takes over, and it keeps the blank
// in " 1;2;3".
INSTANTIATE_TEST_SUITE_P(
    Cases, CsvText,
    ::testing::Values(
        CsvCase{"semicolon_with_bom_stripped_header", "\xEF\xBB\xBFNome;Email;Azienda\r\nAnna;a@b.it;X\r\n",
                {"Nome", "Email", "Azienda"}, {{"Anna", "a@b.it", "X"}}},
        CsvCase{"blank_after_separator_skipped_before_kept", "A;B;C\nuno ;  due;tre \n", {"A", "B", "C"},
                {{"uno ", "due", "tre "}}},
        CsvCase{"comma_wins_over_semicolon", "A;x,B\n1;2,3\n", {"A;x", "B"}, {{"1;2", "3"}}},
        CsvCase{"tab_before_semicolon", "A\tB;C\n1\t2;3\n", {"A", "B;C"}, {{"1", "2;3"}}},
        CsvCase{"one_column_file", "Email\na@b.it\n", {"Email"}, {{"a@b.it"}}},
        CsvCase{"quoted_separators_quotes_and_line_breaks",
                "A,B,C\n\"Rossi, Mario\",\"dice \"\"ciao\"\"\",\"riga1\r\nriga2\"\n", {"A", "B", "C"},
                {{"Rossi, Mario", "dice \"ciao\"", "riga1\r\nriga2"}}},
        CsvCase{"quote_after_skipped_blanks_and_text_after_closing_quote", "A,B\n  \"x,y\"z, \"\"\n", {"A", "B"},
                {{"x,yz", NA}}},
        CsvCase{"quote_inside_unquoted_field_is_text", "A,B\nab\"c,d\n", {"A", "B"}, {{"ab\"c", "d"}}},
        CsvCase{"short_rows_have_missing_cells", "A,B,C\n1\n2,3\n", {"A", "B", "C"}, {{"1", NA, NA}, {"2", "3", NA}}},
        CsvCase{"blank_lines_and_empty_rows_dropped", "A,B\n\n1,2\n,\n\r\n3,\n", {"A", "B"}, {{"1", "2"}, {"3", NA}}},
        CsvCase{"header_line_only", "A,B\n", {"A", "B"}, {}},
        CsvCase{"no_final_line_break_and_cr_only_lines", "A,B\r1,2\r3,4", {"A", "B"}, {{"1", "2"}, {"3", "4"}}},
        // trimmed first, then leading byte-order marks go: a mark before a blank leaves the blank
        CsvCase{"headers_cleaned_then_unnamed_and_unique",
                "\xEF\xBB\xBF Nome , Nome,,  ,\xEF\xBB\xBF ,Nome \n1,2,3,4,5,6\n",
                {" Nome", "Nome", "Unnamed: 2", "Unnamed: 3", "Unnamed: 4", "Nome.1"}, {{"1", "2", "3", "4", "5", "6"}}},
        CsvCase{"markers_of_missing_values_stay_text", "A,B,C\nNA,null,n/a\n", {"A", "B", "C"}, {{"NA", "null", "n/a"}}},
        CsvCase{"too_many_fields_read_again_with_comma", "A;B\n1;2;3\n", {"A;B"}, {{"1;2;3"}}},
        CsvCase{"second_reading_keeps_blanks", "A;B\n 1;2;3\n", {"A;B"}, {{" 1;2;3"}}}),
    [](const ::testing::TestParamInfo<CsvCase>& info) { return info.param.name; });

TEST(CsvErrors, ReportedForTheOperator) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"empty", "", "File CSV vuoto"},
      {"blank lines only", "\n\r\n", "File CSV vuoto"},
      {"too many fields with comma too", "A,B\n1,2,3\n", "File CSV non valido: attesi 2 campi alla riga 2, trovati 3"},
      {"quote left open", "A,B\n\"1,2\n3,4\n", "File CSV non valido: virgolette non chiuse alla riga 2"},
  };
  for (const auto& c : cases) {
    try {
      read_csv_text(c.text);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const SpreadsheetError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
  }
}

TEST(CsvFile, EncodingsAndSize) {
  testing::TempFile latin("latin.csv");
  // 0xE0 before a line break is no complete UTF-8 sequence, so the whole file falls back to
  // ISO-8859-1.
  latin.write("Nome;Citt\xE0\nNiccol\xF2;Cant\xF9\n");
  auto t = read_csv_robust(latin.str());
  EXPECT_EQ(t.headers(), (std::vector<std::string>{"Nome", "Città"}));
  EXPECT_EQ(t.plain_rows(), (Rows{{"Niccolò", "Cantù"}}));

  // A byte-order mark in a file that is not UTF-8 stays as its three ISO-8859-1 characters.
  testing::TempFile bom_latin("bom_latin.csv");
  // The lone 0xE0 in the row spoils the file as UTF-8, which changes how the header's first three
  // bytes are read too.
  bom_latin.write("\xEF\xBB\xBFNome\n\xE0\n");
  EXPECT_EQ(read_csv_robust(bom_latin.str()).headers(), (std::vector<std::string>{"ï»¿Nome"}));

  testing::TempFile big("big.csv");
  // 2003 bytes in all against a limit of 1000; the refusal comes from the file size, before any
  // content is read.
  big.write("A\n" + std::string(2000, 'x') + "\n");
  CsvOptions small;
  small.max_file_bytes = 1000;
  EXPECT_THROW(read_csv_robust(big.str(), small), SpreadsheetError);
  EXPECT_THROW(read_csv_robust("/nonexistent/x.csv"), SpreadsheetError);
}

// UTF-16 code units as bytes, after the byte-order mark of their order.
std::string utf16(std::u16string_view units, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t u : units) {
    // Splits the unit into its two bytes: "N", U+004E, is written 00 4E in big-endian order and 4E
    // 00 in little-endian.
    const char high = static_cast<char>(u >> 8), low = static_cast<char>(u & 0xFF);
    out += big_endian ? high : low;
    out += big_endian ? low : high;
  }
  return out;
}

// Files saved as "Unicode text": UTF-16 with a byte-order mark, in either byte order, tab or
// comma separated by the usual rule.
TEST(CsvFile, Utf16WithByteOrderMark) {
  const std::string dir = std::string(VOKMAR_TEST_DATA_DIR) + "/spreadsheets/";
  // Returns the stored file's bytes, so that saved and hand-made cases share the same loop and
  // temporary file.
  auto file_bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // U+1F600 takes two UTF-16 units that must join into one character. A surrogate without its
  // partner and a single byte left at the end each become U+FFFD, and the text around them is
  // kept.
  const struct {
    const char* label;
    std::string bytes;
    std::vector<std::string> headers;
    Rows rows;
  } cases[] = {
      {"little-endian, tabs (saved by iconv)", file_bytes(dir + "unicode-text-utf16le.csv"),
       {"Nome", "Email", "Azienda"},
       {{"Mario", "mario.rossi@acme.it", "Acme Società"}, {"Giulia", "giulia@beta.com", "Beta ☃"}}},
      {"big-endian, commas (saved by iconv)", file_bytes(dir + "unicode-text-utf16be.csv"),
       {"Nome", "Email"},
       {{"Luca", "luca@gamma.eu"}}},
      {"pair of surrogates", utf16(u"Nome\r\n\U0001F600 Ugo\r\n", false), {"Nome"}, {{"\U0001F600 Ugo"}}},
      {"lone surrogate", utf16(u"Nome\n\xD800x\n", true), {"Nome"}, {{"\uFFFDx"}}},
      {"odd last byte", utf16(u"Nome\nEva", false) + "\x41", {"Nome"}, {{"Eva\uFFFD"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::TempFile file("unicode.csv");
    file.write(c.bytes);
    const auto t = read_csv_robust(file.str());
    EXPECT_EQ(t.headers(), c.headers);
    EXPECT_EQ(t.plain_rows(), c.rows);
  }
}

// Commas, then tabs, then semicolons are dropped from the samples, so each line shows the next
// separator in rank winning, and finally the comma as fallback.
TEST(CsvFile, DetectSeparator) {
  EXPECT_EQ(detect_separator("a;b\tc,d"), ',');
  EXPECT_EQ(detect_separator("a;b\tc"), '\t');
  EXPECT_EQ(detect_separator("a;b"), ';');
  EXPECT_EQ(detect_separator("ab"), ',');
}

}  // namespace
}  // namespace vokmar::imports
