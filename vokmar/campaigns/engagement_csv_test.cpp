// The cells, times and lines of the engagement export.
#include "vokmar/campaigns/engagement_csv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace vokmar::campaigns {
namespace {

TEST(EngagementCsv, TextCells) {
  struct Case {
    const char* name;
    std::string value;
    bool free_text;
    std::string expected;
  };
  const Case cases[] = {
      {"plain", "Rossi SpA", true, "Rossi SpA"},
      {"comma_blank_gives_two_blanks", "Rossi, Mario", true, "Rossi  Mario"},
      {"comma_kept_outside_free_text", "a,b@x.example", false, "a,b@x.example"},
      {"formula", "=HYPERLINK(\"http://x\")", true, "'=HYPERLINK(\"http://x\")"},
      {"plus", "+39 02 1234", true, "'+39 02 1234"},
      {"minus", "-1+1", true, "'-1+1"},
      {"at", "@SUM(A1)", true, "'@SUM(A1)"},
      {"tab", "\t=1", true, "'\t=1"},
      {"carriage_return", "\r=1", true, "' =1"},
      {"line_breaks", "Uno\nDue\r\nTre\rQuattro", true, "Uno Due Tre Quattro"},
      {"formula_later_is_text", "A=1", true, "A=1"},
      {"accents_untouched", "Caffè Sì", true, "Caffè Sì"},
      {"empty", "", true, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_text_cell(c.value, c.free_text), c.expected) << c.name;
}

TEST(EngagementCsv, StampsInTheGivenZone) {
  const auto* rome = date::locate_zone("Europe/Rome");
  const auto* utc = date::locate_zone("UTC");
  struct Case {
    std::string iso;
    const date::time_zone* zone;
    std::string expected;
  };
  const Case cases[] = {
      {"2024-05-02T08:30:00+00:00", rome, "02/05/2024 10:30"},
      {"2024-05-02T08:30:00+00:00", utc, "02/05/2024 08:30"},
      {"2024-01-31T23:59:59.999999+00:00", rome, "01/02/2024 00:59"},
      {"2024-05-02T10:30:00+02:00", utc, "02/05/2024 08:30"},
      {"", rome, ""},
      {"not a time", rome, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_stamp(c.iso, c.zone), c.expected) << c.iso;
}

TEST(EngagementCsv, LineHasTenCellsAndALineFeed) {
  EngagementRow row{.prospect_id = "p",
                    .full_name = "Rossi, Mario",
                    .email = "mario@rossi.example",
                    .company = "=cmd|' /C calc'!A0",
                    .category = "Hotel, 4 stelle",
                    .sent_at = "2024-05-02T08:30:00+00:00",
                    .opened = true,
                    .clicked = false,
                    .replied = true,
                    .opted_out = false,
                    .status = "new"};
  EXPECT_EQ(csv_line(row, date::locate_zone("Europe/Rome")),
            "'=cmd|' /C calc'!A0,Rossi  Mario,mario@rossi.example,Hotel  4 stelle,02/05/2024 10:30,S\xC3\xAC,No,"
            "S\xC3\xAC,No,new\n");
  row.sent_at.reset();
  EXPECT_EQ(csv_line(row, date::locate_zone("UTC")).find(",Hotel  4 stelle,,S"), 52u);
  EXPECT_EQ(CSV_BOM.size() + CSV_HEADER.size(), 76u);
}

TEST(EngagementCsv, LocalZoneFollowsTz) {
  const char* before = std::getenv("TZ");
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  struct Case {
    const char* tz;
    std::string expected;
  };
  const Case cases[] = {{"Asia/Tokyo", "Asia/Tokyo"}, {":Europe/Rome", "Europe/Rome"}};
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    EXPECT_EQ(local_zone()->name(), c.expected) << c.tz;
  }
  setenv("TZ", "Not/AZone", 1);
  EXPECT_NE(local_zone(), nullptr);
  if (saved)
    setenv("TZ", saved->c_str(), 1);
  else
    unsetenv("TZ");
}

TEST(EngagementCsv, FileNameTakesTheFirstEightCharactersOfTheId) {
  EXPECT_EQ(csv_disposition("0123456789abcdef"), "attachment; filename=vokmar_tracking_01234567.csv");
  EXPECT_EQ(csv_disposition("abc"), "attachment; filename=vokmar_tracking_abc.csv");
}

}  // namespace
}  // namespace vokmar::campaigns
