#include "vokmar/core/ingestion/cell_text.h"

#include <gtest/gtest.h>

namespace vokmar::core::ingestion {
namespace {

TEST(CellText, NumbersAsADataFrameWritesThemAsText) {
  struct Case {
    const char* raw;
    const char* text;
  } cases[] = {
      {"42", "42"},           {"42.0", "42"},        {"4.2E+1", "42"},     {"-7", "-7"},
      {"-0.0", "0"},          {"3.5", "3.5"},        {"0.1", "0.1"},       {"1E-5", "1e-05"},
      {"0.30000000000000004", "0.30000000000000004"},
      {"1E+20", "1e+20"},  {"9007199254740993.0", "9007199254740992"},           {"12345678901234567890", "12345678901234567890"},
      {"00123", "123"},       {" 7 ", "7"},          {"abc", "abc"},       {"", ""},
      {"1.5e308", "1.5e+308"}, {"3932100000", "3932100000"},
  };
  for (const auto& c : cases) EXPECT_EQ(number_text(std::string_view(c.raw)), c.text) << c.raw;
}

TEST(CellText, DateFormats) {
  struct Case {
    int id;
    const char* code;
    bool date;
  } cases[] = {
      {0, "", false},          {14, "", true},           {22, "", true},           {49, "", false},
      {164, "General", false}, {164, "0.00", false},     {164, "dd/mm/yyyy", true}, {165, "[$-410]d mmmm yyyy", true},
      {166, "hh:mm", true},    {167, "[h]:mm:ss", true}, {168, "\"d\"0", false},    {169, "[Red]0.00", false},
      {170, "#,##0 \\d", false}, {171, "0.00E+00", false}, {172, "@", false},       {173, "_-* #,##0_-", false},
      {174, "[$€-410] #,##0.00", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_date_format(c.id, c.code), c.date) << c.id << " " << c.code;
}

TEST(CellText, SerialDates) {
  struct Case {
    double serial;
    bool date1904;
    std::optional<std::string> text;
  } cases[] = {
      {45306, false, "2024-01-15 00:00:00"},
      {45306.4375, false, "2024-01-15 10:30:00"},
      {0.5 + 0.5 / 86400, false, "12:00:00.500000"},
      {0.75, false, "18:00:00"},
      {1, false, "1900-01-01 00:00:00"},
      {59, false, "1900-02-28 00:00:00"},
      {61, false, "1900-03-01 00:00:00"},
      {43844, true, "2024-01-15 00:00:00"},
      {0.999999999999, false, "1900-01-01 00:00:00"},
      {0.9999999, false, "23:59:59.991000"},
      // to the millisecond: the serials as a workbook stores them (15 significant digits) carry
      // microsecond noise, and a time never reads "24:00:00"
      {45306.4376765046, false, "2024-01-15 10:30:15.250000"},
      {0.999988425925926, false, "23:59:59"},
      {45306.9999884259, false, "2024-01-15 23:59:59"},
      {0.999999988425926, false, "23:59:59.999000"},
      {0.500005787037037, false, "12:00:00.500000"},
      {0.9999999999, false, "1900-01-01 00:00:00"},
      {45306.999999999, false, "2024-01-16 00:00:00"},
      {0.0000000058, false, "00:00:00.001000"},
      {2958465, false, "9999-12-31 00:00:00"},
      {2958466, false, std::nullopt},
      {-1, false, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(serial_date_text(c.serial, c.date1904), c.text) << c.serial;
}

TEST(CellText, IsoDatesStoredAsText) {
  EXPECT_EQ(iso_date_text("2024-01-15"), "2024-01-15 00:00:00");
  EXPECT_EQ(iso_date_text("2024-01-15T10:30:00Z"), "2024-01-15 10:30:00");
  EXPECT_EQ(iso_date_text("15/01/2024"), "15/01/2024");
}

}  // namespace
}  // namespace vokmar::core::ingestion
