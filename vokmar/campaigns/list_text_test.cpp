/*
 * Checks the list text written straight from the rows against the text built from the records,
 * using rows in a temporary database. Rows go in through the model, some are then changed with raw
 * SQL to forms that older data may hold, and both routes read the same table, so a difference
 * shows as a failed string comparison. The parameterized cases call append_stored_instant
 * directly, with no database behind them.
 */
#include "vokmar/campaigns/list_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_database.h"
#include "vokmar/campaigns/records.h"
#include "vokmar/campaigns/seed_for_tests.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/campaigns.h"
#include "vokmar/models/table.h"

namespace vokmar::campaigns {
namespace {

using models::Campaign;
using campaigns::testing::campaign_row;

// The microseconds are the clock reading itself and the offset is set beside it without shifting
// it. No offset leaves the value naive, while 0 makes it aware, so at(x) and at(x, 0) are two
// different inputs.
core::DateTime at(std::int64_t micros, std::optional<int> offset_minutes = std::nullopt) {
  core::DateTime v{date::local_time<core::Micros>{core::Micros{micros}}, std::nullopt};
  if (offset_minutes) v.offset = std::chrono::minutes{*offset_minutes};
  return v;
}

// Puts raw text into one column of a stored row, past the model. The statement must take the new
// value as its first parameter and the id as its second; an absent text binds NULL.
void set_stored(const std::string& id, const char* column_update, const std::optional<std::string>& text) {
  db::session_scope([&](db::Session& s) {
    // Two calls are needed: a conditional expression over *text and nullptr would have std::string
    // as its type and could not bind NULL.
    if (text)
      s.execute(db::Sql::assembled(column_update), *text, id);
    else
      s.execute(db::Sql::assembled(column_update), nullptr, id);
  });
}

// GoogleTest builds a new fixture for each test, so each starts from its own database and no
// campaign is carried over.
class CampaignsListAnswer : public ::testing::Test {
 protected:
  // Gives back the id so that a test can change or delete the stored row later.
  std::string add(const Campaign& c) {
    db::session_scope([&](db::Session& s) { s.insert(c); });
    return c.id;
  }
  vokmar::testing::TempDatabase database;
};

// The text must be what the records give, whatever the rows hold: escapes, broken UTF-8, instants
// with and without fraction, aware and naive, and the older stored forms of an instant.
TEST_F(CampaignsListAnswer, MatchesTheRecordsForEveryScope) {
  add(campaign_row("Campagna", "op-1"));
  // Holds a quote, a backslash, a tab, two more control characters, a two-byte and a four-byte
  // character, and C3 FF, which is broken because FF can never continue a sequence. The space
  // after \x7F ends the escape; without it the letters of "caff" would be read as hex digits.
  Campaign odd = campaign_row("\"virgolette\" \\ \t\x01\x7F caff\xC3\xA8 \xF0\x9F\x98\x80 rotto \xC3\xFF <b>&", "op-2");
  odd.signature_html = "<p>Ciao</p>";
  odd.default_email_language = "it";
  odd.formality = "lei";
  // The last six digits are the fraction, .123456, on a naive value; the next line is a whole
  // second on an aware one.
  odd.created_at = at(1'700'000'000'123'456);
  odd.scheduled_send_at = at(1'800'000'000'000'000, 0);
  add(odd);
  Campaign scheduled = campaign_row("Programmata", "op-1");
  // One microsecond past a whole second: the fraction is .000001, so its leading zeros have to
  // survive.
  scheduled.scheduled_send_at = at(1'800'000'000'000'001);
  add(scheduled);
  const std::string legacy = add(campaign_row("Vecchia", "op-2"));
  // At 19 and 21 characters these texts are shorter than the 26 that the direct copy in
  // append_stored_instant reads from, so they go through parse_stored_instant and isoformat.
  set_stored(legacy, "UPDATE campaign SET created_at = ? WHERE id = ?", std::string("2024-02-29T23:59:59"));
  set_stored(legacy, "UPDATE campaign SET scheduled_send_at = ? WHERE id = ?", std::string("2026-01-01 08:00:00.5"));

  // Covers no scope with four rows, two owners with two rows each, and an owner with none, so the
  // commas between rows are exercised as well.
  for (const std::optional<std::string>& scope :
       {std::optional<std::string>(), std::optional<std::string>("op-1"), std::optional<std::string>("op-2"),
        std::optional<std::string>("nobody")}) {
    // The whole strings are compared, so row order, key order and spacing must agree too, not just
    // the values.
    EXPECT_EQ(campaigns_list_text(scope), campaigns_json_text(list_campaigns(scope))) << scope.value_or("(all)");
  }
  // A fixed expected text, since the comparison above would also pass if both routes were wrong in
  // the same way.
  EXPECT_EQ(campaigns_list_text(std::string("nobody")), "[]");
}

// Databases from before the description was required may hold NULL there: it is written as "".
TEST(CampaignsListAnswerLegacy, NullDescriptionIsEmptyText) {
  // The CREATE TABLE below has no IF NOT EXISTS, so the database must not hold a campaign table
  // yet.
  vokmar::testing::TempDatabase database(false);
  db::session_scope([](db::Session& s) {
    s.execute(
        "CREATE TABLE campaign (id VARCHAR NOT NULL PRIMARY KEY, name VARCHAR NOT NULL, description VARCHAR, "
        "event_reference VARCHAR NOT NULL, signature_block VARCHAR NOT NULL, signature_html VARCHAR NOT NULL, "
        "opt_out_text VARCHAR NOT NULL, sender_account_id VARCHAR NOT NULL, created_by_user_id VARCHAR NOT NULL, "
        "style_guide_version VARCHAR NOT NULL, created_at DATETIME NOT NULL, scheduled_send_at DATETIME, "
        "default_email_language VARCHAR NOT NULL, formality VARCHAR NOT NULL)");
    // There is no column list, so the 14 values follow the order of the CREATE TABLE: the third,
    // NULL, is the description and the twelfth, also NULL, is scheduled_send_at.
    s.execute(
        "INSERT INTO campaign VALUES ('c-1', 'Vecchia', NULL, '', 'Mario', '', 'STOP', 'box', 'op-1', 'v1', "
        "'2020-05-01 09:00:00.000000', NULL, '', '')");
  });
  const std::string text = campaigns_list_text(std::nullopt);
  EXPECT_EQ(text, campaigns_json_text(list_campaigns(std::nullopt)));
  // Equality alone would also hold if both routes wrote null, so the empty string is looked for by
  // itself.
  EXPECT_NE(text.find("\"description\":\"\""), std::string::npos) << text;
}

TEST_F(CampaignsListAnswer, EmptyStoreIsAnEmptyList) { EXPECT_EQ(campaigns_list_text(std::nullopt), "[]"); }

// A stored value the records cannot hold is refused the same way, not written as something else.
TEST_F(CampaignsListAnswer, RefusesWhatTheRecordsRefuse) {
  struct Case {
    const char* update;
    std::optional<std::string> text;
  };
  // The last two have the shape of an instant but name none: 2023 has no 29 February and hours end
  // at 23.
  const std::vector<Case> cases = {
      {"UPDATE campaign SET created_at = ? WHERE id = ?", std::string("ieri")},
      {"UPDATE campaign SET created_at = ? WHERE id = ?", std::string("2023-02-29 10:00:00.000000")},
      {"UPDATE campaign SET scheduled_send_at = ? WHERE id = ?", std::string("2026-01-01 24:00:00")},
  };
  for (const auto& c : cases) {
    const std::string id = add(campaign_row("Campagna", "op-1"));
    set_stored(id, c.update, c.text);
    EXPECT_THROW(list_campaigns(std::nullopt), models::ColumnValueError) << *c.text;
    EXPECT_THROW(campaigns_list_text(std::nullopt), models::ColumnValueError) << *c.text;
    // Without this the bad row would stay in the table and make the next case throw whatever its
    // own value was.
    db::session_scope([&](db::Session& s) { s.execute("DELETE FROM campaign WHERE id = ?", id); });
  }
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
struct InstantCase {
  std::string name;
  std::string stored;
  std::optional<std::string> written;  // none: not a readable instant
};

class StoredInstant : public ::testing::TestWithParam<InstantCase> {};

TEST_P(StoredInstant, WritesTheUtcIsoText) {
  // Starting from a non-empty text shows that the function appends instead of replacing, and that
  // a refusal leaves the text as it was.
  std::string out = "x";
  const bool ok = append_stored_instant(out, GetParam().stored);
  if (!GetParam().written) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, "x");
    return;
  }
  ASSERT_TRUE(ok);
  EXPECT_EQ(out, "x\"" + *GetParam().written + "\"");
}

// A zero fraction is dropped, .5 is filled up to .500000, and .1234567 is cut to .123456, where
// rounding would give .123457. A text with an offset is refused although it names a real moment.
INSTANTIATE_TEST_SUITE_P(
    Forms, StoredInstant,
    ::testing::Values(
        InstantCase{"whole_second", "2026-03-01 10:20:30.000000", "2026-03-01T10:20:30+00:00"},
        InstantCase{"one_micro", "2026-03-01 10:20:30.000005", "2026-03-01T10:20:30.000005+00:00"},
        InstantCase{"leap_day", "2024-02-29 23:59:59.999999", "2024-02-29T23:59:59.999999+00:00"},
        InstantCase{"year_zero", "0000-01-01 00:00:00.100000", "0000-01-01T00:00:00.100000+00:00"},
        InstantCase{"t_separator", "2026-03-01T10:20:30", "2026-03-01T10:20:30+00:00"},
        InstantCase{"no_fraction", "2026-03-01 10:20:30", "2026-03-01T10:20:30+00:00"},
        InstantCase{"short_fraction", "2026-03-01 10:20:30.5", "2026-03-01T10:20:30.500000+00:00"},
        InstantCase{"long_fraction", "2026-03-01 10:20:30.1234567", "2026-03-01T10:20:30.123456+00:00"},
        InstantCase{"not_leap", "2023-02-29 10:20:30.000000", std::nullopt},
        InstantCase{"month_13", "2026-13-01 10:20:30.000000", std::nullopt},
        InstantCase{"hour_24", "2026-03-01 24:00:00.000000", std::nullopt},
        InstantCase{"offset", "2026-03-01 10:20:30.000000+01:00", std::nullopt},
        InstantCase{"words", "ieri", std::nullopt}, InstantCase{"empty", "", std::nullopt}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vokmar::campaigns
