// The cells, times and lines of the engagement export.
#include "vokmar/campaigns/engagement_csv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "tests/support/temp_database.h"
#include "vokmar/campaigns/seed_for_tests.h"

namespace vokmar::campaigns {
namespace {

// Traces of the less obvious cases: "Rossi, Mario" turns its comma into a blank beside the one
// already there, hence two. In "ACME;=2+2" the first character is "A", so no leading quote is
// added, and the blank in place of ";" keeps "=2+2" from starting a piece of its own. A tab
// triggers the leading quote and stays as it is, while a carriage return triggers it first and is
// then written as a blank.
TEST(EngagementCsv, TextCells) {
  struct Case {
    const char* name;
    std::string value;
    bool free_text;
    std::string expected;
  };
  const Case cases[] = {
      {"plain", "Rossi SpA", true, R"c("Rossi SpA")c"},
      {"comma_blank_gives_two_blanks", "Rossi, Mario", true, R"c("Rossi  Mario")c"},
      {"comma_kept_outside_free_text", "a,b@x.example", false, R"c("a,b@x.example")c"},
      {"semicolon_becomes_a_blank", "ACME;=2+2", true, R"c("ACME =2+2")c"},
      {"semicolon_becomes_a_blank_outside_free_text", "a;b", false, R"c("a b")c"},
      {"formula", "=HYPERLINK(\"http://x\")", true, R"c("'=HYPERLINK(""http://x"")")c"},
      {"plus", "+39 02 1234", true, R"c("'+39 02 1234")c"},
      {"minus", "-1+1", true, R"c("'-1+1")c"},
      {"at", "@SUM(A1)", true, R"c("'@SUM(A1)")c"},
      {"tab", "\t=1", true, "\"'\t=1\""},
      {"carriage_return", "\r=1", true, R"c("' =1")c"},
      {"formula_behind_a_quote", "\"=1+1\"", true, R"c("'""=1+1""")c"},
      {"formula_behind_quotes_and_blanks", "\" \"  =HYPERLINK(\"http://x\")", true,
       R"c("'"" ""  =HYPERLINK(""http://x"")")c"},
      {"formula_behind_a_single_quote", "' +1", true, R"c("'' +1")c"},
      {"formula_behind_a_line_break", "\n@SUM(A1)", true, R"c("' @SUM(A1)")c"},
      {"unbalanced_quote", "Rossi \"SpA", false, R"c("Rossi ""SpA")c"},
      {"only_quotes_and_blanks", "\" '", true, R"c(""" '")c"},
      {"line_breaks", "Uno\nDue\r\nTre\rQuattro", true, R"c("Uno Due Tre Quattro")c"},
      {"formula_later_is_text", "A=1", true, R"c("A=1")c"},
      {"accents_untouched", "Caffè Sì", true, R"c("Caffè Sì")c"},
      {"empty", "", true, R"c("")c"},
  };
  // The case name goes into the failure message, because several values differ only in characters
  // that are hard to see when printed.
  for (const auto& c : cases) EXPECT_EQ(csv_text_cell(c.value, c.free_text), c.expected) << c.name;
}

// Stamps are cut to the minute, not rounded: 23:59:59.999999 UTC on 31 January is 00:59 on 1
// February in Rome, where rounding would give 01:00. A written offset is subtracted before the
// zone is applied, so 10:30 at +02:00 reads 08:30 in UTC. Text that can't be parsed gives an empty
// stamp and no exception.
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

// Commas inside the name and the category become blanks, so the commas left in this line are the
// nine that separate its ten cells. The time and the four flags are written without quotes.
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
            R"("'=cmd|' /C calc'!A0","Rossi  Mario","mario@rossi.example","Hotel  4 stelle",02/05/2024 10:30,)"
            "S\xC3\xAC,No,S\xC3\xAC,No,\"new\"\n");
  row.sent_at.reset();
  // A row without a send time keeps its cell, empty between two commas, so later columns don't
  // shift. The quoted company, name and email take 21, 14 and 21 bytes, which with two commas puts
  // the comma before the category at 58.
  EXPECT_EQ(csv_line(row, date::locate_zone("UTC")).find(R"(,"Hotel  4 stelle",,S)"), 58u);
  // Three bytes of mark and 73 of headings, the line feed included.
  EXPECT_EQ(CSV_BOM.size() + CSV_HEADER.size(), 76u);
}

TEST(EngagementCsv, LocalZoneFollowsTz) {
  const char* before = std::getenv("TZ");
  // The value is copied because the setenv calls below may invalidate the pointer from getenv. An
  // empty optional means TZ was unset, which differs from set but empty.
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  struct Case {
    const char* tz;
    std::string expected;
  };
  // The second case has the leading colon that TZ may carry; it is dropped before the zone is
  // looked up.
  const Case cases[] = {{"Asia/Tokyo", "Asia/Tokyo"}, {":Europe/Rome", "Europe/Rome"}};
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    EXPECT_EQ(local_zone()->name(), c.expected) << c.tz;
  }
  // An unknown name falls back to the system's zone, or to UTC if that fails too. Which one
  // depends on the machine, so only a non-null result can be expected.
  setenv("TZ", "Not/AZone", 1);
  EXPECT_NE(local_zone(), nullptr);
  // The environment belongs to the whole process, so TZ is put back for the tests that run later.
  if (saved)
    setenv("TZ", saved->c_str(), 1);
  else
    unsetenv("TZ");
}

// An id shorter than eight characters is used whole, without padding.
TEST(EngagementCsv, FileNameTakesTheFirstEightCharactersOfTheId) {
  EXPECT_EQ(csv_disposition("0123456789abcdef"), "attachment; filename=vokmar_tracking_01234567.csv");
  EXPECT_EQ(csv_disposition("abc"), "attachment; filename=vokmar_tracking_abc.csv");
}


// The export's body is the table's rows written line by line: the same bytes, whatever the
// pieces. The campaign holds more rows than one piece, a prospect sent three times, equal times,
// a deleted prospect, sends on both sides of the end of summer time and a prospect whose texts
// need quoting.
TEST(EngagementCsv, BodyIsTheTableRowLineByLine) {
  vokmar::testing::TempDatabase db;
  using namespace campaigns::testing;
  const auto c = add_campaign();
  const auto tricky = add_prospect(c, {.category = "Hotel, 4 stelle", .full_name = "\"Luca\"; Verdi",
                                       .company = "=1+1", .email = "l@x.example", .status = "contacted"});
  const auto d = add_draft(c, tricky, {.review_status = "sent"});
  // In Rome 00:30 UTC is 02:30 at +2 and 01:30 UTC is 02:30 again at +1, so these sends print the
  // same stamp under different rules. The body keeps a zone rule from row to row, and this pair
  // makes it look up a new one.
  const auto twice = add_send(d, tricky, "2024-10-27 00:30:00");
  add_send(d, tricky, "2024-10-27 01:30:00");
  add_send(d, tricky, "2024-10-27 01:30:00");  // the same time again
  // Both events belong to the first of the three sends; flags are read per sent record, so the
  // prospect's other two lines must not show them.
  add_event(twice, tricky, "open");
  add_event(twice, tricky, "opt_out");
  const auto gone = add_prospect(c, {.full_name = "Gone"});
  add_send(add_draft(c, gone, {.review_status = "sent"}), gone, "2024-05-09 08:00:00");
  delete_prospect(gone);
  // The 200 filler letters alone make 80,000 bytes over 400 rows, more than the 65,536 at which a
  // piece is closed.
  for (int i = 0; i < 400; ++i) {
    const auto p = add_prospect(c, {.category = i % 2 ? "Bar" : "Enoteca",
                                    .full_name = "Niccol\xC3\xB2 " + std::to_string(i),
                                    .company = "Azienda " + std::to_string(i % 7) + " " + std::string(200, 'x'),
                                    .email = std::to_string(i) + "@x.example"});
    // Day and hour repeat every 20 prospects, so each time is shared by 20 sends and the order
    // among equal times is compared as well.
    const auto t = add_send(add_draft(c, p, {.review_status = "sent"}), p,
                            "2024-03-" + std::to_string(10 + i % 20) + " 0" + std::to_string(i % 10) + ":15:00");
    if (i % 3 == 0) add_event(t, p, i % 2 ? "click" : "replied");
  }
  for (const char* zone_name : {"Europe/Rome", "UTC"}) {
    const auto* zone = date::locate_zone(zone_name);
    std::string expected;
    for (const auto& row : tracking_prospects(c, std::nullopt, 1, CSV_MAX_ROWS).items) expected += csv_line(row, zone);
    const auto pieces = csv_body(c, zone);
    // With a single piece the joins between pieces would go untested, so the test stops here.
    ASSERT_GT(pieces.size(), 1u);
    std::string body;
    for (const auto& piece : pieces) {
      EXPECT_FALSE(piece.empty());
      body += piece;
    }
    EXPECT_EQ(body, expected) << zone_name;
  }
  // A campaign without sends gives no pieces at all, not one empty piece.
  EXPECT_TRUE(csv_body(add_campaign(), date::locate_zone("UTC")).empty());
}

}  // namespace
}  // namespace vokmar::campaigns
