/*
 * Checks the campaign records through their public functions, mostly against a temporary database
 * seeded with two mailboxes of different owners. The cases cover creation defaults, the language
 * and signature rules, the limits of a member and partial updates, and after a refused write they
 * look at the store to see that nothing changed. The last test uses no database and holds the two
 * JSON writers to the same bytes.
 */
#include "vokmar/campaigns/records.h"

#include <gtest/gtest.h>

#include "tests/support/temp_database.h"
#include "vokmar/core/text/json_text.h"
#include "vokmar/campaigns/errors.h"
#include "vokmar/campaigns/seed_for_tests.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/users.h"

namespace vokmar::campaigns {
namespace {

using models::Campaign;
using campaigns::testing::campaign_row;

// box-m belongs to op-m and box-o to op-o, so each operator has one mailbox of his own and one
// that is foreign to him. The database member is built before the constructor's body runs, which
// the seeding there relies on.
class CampaignRecords : public ::testing::Test {
 protected:
  CampaignRecords() {
    db::session_scope([](db::Session& s) {
      s.insert(models::SenderAccount{.id = "box-m", .owner_user_id = "op-m", .mailbox_email = "m@example.com",
                                     .display_name = "M"});
      s.insert(models::SenderAccount{.id = "box-o", .owner_user_id = "op-o", .mailbox_email = "o@example.com",
                                     .display_name = "O"});
    });
  }
  // Fills just the fields that CreateCampaignRequest does not list as optional. The mailbox is
  // op-m's while the creator is op-o: without a scope that pair is accepted, and with scope op-m
  // the creator is replaced.
  static CreateCampaignRequest minimal() {
    CreateCampaignRequest r;
    r.name = "Fiera";
    r.signature_block = "Mario";
    r.opt_out_text = "Rispondi STOP";
    r.sender_account_id = "box-m";
    r.created_by_user_id = "op-o";
    return r;
  }
  std::int64_t campaigns() {
    return db::read_scope([](db::Session& s) { return s.count<Campaign>(); });
  }
  vokmar::testing::TempDatabase database;
};

TEST_F(CampaignRecords, MinimalCreationFillsTheDefaultsInKeyOrder) {
  auto c = create_campaign(minimal(), std::nullopt);
  auto j = campaign_json(c);
  std::vector<std::string> keys;
  for (auto& kv : j) keys.emplace_back(kv.key());
  // Comparing the keys as a list makes a moved key fail as well as a missing one.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "event_reference", "signature_block",
                                            "signature_html", "opt_out_text", "sender_account_id",
                                            "created_by_user_id", "style_guide_version", "created_at",
                                            "scheduled_send_at", "default_email_language", "formality"}));
  EXPECT_EQ(j["description"], "");
  EXPECT_EQ(j["event_reference"], "");
  EXPECT_EQ(j["signature_html"], "");
  EXPECT_EQ(j["style_guide_version"], "v1");
  EXPECT_TRUE(j["scheduled_send_at"].is_null());
  EXPECT_EQ(j["created_by_user_id"], "op-o");
  // The request carries no creation time, so this instant comes from the stored row, written with
  // its UTC offset.
  EXPECT_TRUE(j["created_at"].as_string().ends_with("+00:00"));
  EXPECT_EQ(j["id"].as_string().size(), 36u);
}

struct LanguageCase {
  std::string value;
  bool accepted;
};

// Each case gets its own fixture and so an empty campaign table, which lets the refused cases
// expect a count of zero.
class DefaultLanguage : public CampaignRecords, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(DefaultLanguage, AcceptedValuesAreStoredAsSent) {
  auto r = minimal();
  r.default_email_language = GetParam().value;
  if (GetParam().accepted) {
    EXPECT_EQ(create_campaign(r, std::nullopt).default_email_language, GetParam().value);
  } else {
    // EXPECT_THROW would not give access to the message, which has to name the refused value.
    try {
      create_campaign(r, std::nullopt);
      FAIL() << "accepted " << GetParam().value;
    } catch (const UnsupportedLanguageError& e) {
      EXPECT_NE(std::string(e.what()).find(GetParam().value), std::string::npos) << e.what();
    }
    EXPECT_EQ(campaigns(), 0);
  }
}

// "EN-us" and " de " show that case, region and outer blanks do not matter. "it_IT" fails because
// an underscore does not end the primary code, "-it" because nothing stands before the hyphen, and
// "   " because blanks are not the empty value. The cases are named by index since test names
// cannot hold such characters.
INSTANTIATE_TEST_SUITE_P(Cases, DefaultLanguage,
                         ::testing::Values(LanguageCase{"", true}, LanguageCase{"it", true},
                                           LanguageCase{"EN-us", true}, LanguageCase{" de ", true},
                                           LanguageCase{"xx", false}, LanguageCase{"   ", false},
                                           LanguageCase{"it_IT", false}, LanguageCase{"-it", false}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(CampaignRecords, SignatureIsCleanedBeforeStoring) {
  auto r = minimal();
  r.signature_html = "   \n ";
  EXPECT_EQ(create_campaign(r, std::nullopt).signature_html, "");
  // This text is not blank, so the empty result comes from the sanitizer, which drops both
  // elements with their contents.
  r.signature_html = "<script>alert(1)</script><style>x</style>";
  EXPECT_EQ(create_campaign(r, std::nullopt).signature_html, "");
  // The outer blanks and the script go, while the blank before "Rossi" stays.
  r.signature_html = "  <b>Mario</b><script>steal()</script> Rossi ";
  EXPECT_EQ(create_campaign(r, std::nullopt).signature_html, "<b>Mario</b> Rossi");
  // The reference &#x09; is a tab that splits the word "javascript". The link loses its whole href
  // and the onclick, and keeps its text.
  r.signature_html = "<a href=\"jav&#x09;ascript:alert(1)\" onclick=\"x()\">sito</a>";
  EXPECT_EQ(create_campaign(r, std::nullopt).signature_html, "<a rel=\"noopener noreferrer\">sito</a>");
}

TEST_F(CampaignRecords, MemberOwnsWhatHeCreatesAndUsesOnlyHisMailboxes) {
  auto r = minimal();
  r.created_by_user_id = "op-o";
  auto c = create_campaign(r, std::string("op-m"));
  // The scope wins over the op-o named in the request.
  EXPECT_EQ(*c.created_by_user_id, "op-m");

  // One mailbox exists but is op-o's, the other does not exist, and both must give the same error.
  for (std::string box : {"box-o", "no-such-box"}) {
    auto bad = minimal();
    bad.sender_account_id = box;
    EXPECT_THROW(create_campaign(bad, std::string("op-m")), SenderAccountNotFoundError) << box;
    // This scope owns neither seeded mailbox.
    EXPECT_THROW(create_campaign(bad, std::string("__vokmar_no_local_operator__")), SenderAccountNotFoundError);
    UpdateCampaignRequest u;
    u.sender_account_id = box;
    u.name = "changed";
    EXPECT_THROW(update_campaign(c.id, u, std::string("op-m")), SenderAccountNotFoundError);
  }
  // Only the first creation was stored, and the new name sent along with each refused mailbox was
  // not applied.
  EXPECT_EQ(campaigns(), 1);
  EXPECT_EQ(*get_campaign(c.id).name, "Fiera");

  // Without a scope even an unknown mailbox is stored as given.
  auto any = minimal();
  any.sender_account_id = "no-such-box";
  EXPECT_EQ(*create_campaign(any, std::nullopt).sender_account_id, "no-such-box");
}

TEST_F(CampaignRecords, ListIsScopedToTheMember) {
  auto mine = minimal();
  // The request still names op-o, so this campaign appears in op-m's list only because creation
  // replaced the owner.
  create_campaign(mine, std::string("op-m"));
  create_campaign(minimal(), std::nullopt);
  EXPECT_EQ(list_campaigns(std::nullopt).size(), 2u);
  auto scoped = list_campaigns(std::string("op-m"));
  ASSERT_EQ(scoped.size(), 1u);
  EXPECT_EQ(*scoped[0].created_by_user_id, "op-m");
  EXPECT_TRUE(list_campaigns(std::string("__vokmar_no_local_operator__")).empty());
}

TEST_F(CampaignRecords, PartialUpdateChangesOnlyGivenFields) {
  auto c = create_campaign(minimal(), std::nullopt);
  UpdateCampaignRequest none;
  // An update with no fields must return the same record, compared through its whole JSON form.
  EXPECT_EQ(campaign_json(update_campaign(c.id, none, std::nullopt)), campaign_json(c));

  UpdateCampaignRequest u;
  // Empty texts count as given, so the name really becomes "".
  u.description = "";
  u.name = "";
  u.default_email_language = "FR";
  u.signature_html = "<p>Ciao</p>";
  u.formality = "tu";
  auto after = update_campaign(c.id, u, std::nullopt);
  EXPECT_EQ(*after.name, "");
  EXPECT_EQ(after.default_email_language, "FR");
  EXPECT_EQ(after.signature_html, "<p>Ciao</p>");
  EXPECT_EQ(after.formality, "tu");
  EXPECT_EQ(*after.signature_block, "Mario");
  EXPECT_EQ(campaign_json(get_campaign(c.id)), campaign_json(after));

  UpdateCampaignRequest clear;
  // An empty language is accepted and clears the stored "FR".
  clear.default_email_language = "";
  EXPECT_EQ(update_campaign(c.id, clear, std::nullopt).default_email_language, "");

  UpdateCampaignRequest bad;
  bad.default_email_language = "zz";
  // The name alone would be valid, and it must not be stored when the language beside it is
  // refused.
  bad.name = "x";
  EXPECT_THROW(update_campaign(c.id, bad, std::nullopt), UnsupportedLanguageError);
  EXPECT_EQ(*get_campaign(c.id).name, "");
  // The request still holds the unsupported language, so this error shows that the campaign is
  // looked up before the fields are checked.
  EXPECT_THROW(update_campaign("missing", bad, std::nullopt), CampaignNotFoundError);
  EXPECT_THROW(get_campaign("missing"), CampaignNotFoundError);
}

// The list's text is the array of what campaign_json gives for each campaign, byte for byte,
// whatever the texts hold and whichever optional columns are empty.
TEST(CampaignListText, IsTheArrayOfEachCampaignsJson) {
  Campaign plain = campaign_row("Campagna");
  // Mixes what an escaper can get wrong: quotes, a backslash, a tab, a control character, two-byte
  // and four-byte UTF-8, a broken sequence (C3 followed by FF) and markup characters.
  Campaign odd = campaign_row("\"virgolette\" \\ \t\x01 caff\xC3\xA8 \xF0\x9F\x98\x80 rotto \xC3\xFF <b>&");
  odd.description = std::nullopt;
  odd.signature_html = "<p>Ciao</p>";
  odd.default_email_language = "it";
  odd.formality = "lei";
  // The instants vary in both fraction and offset: this one ends in 123456 microseconds with no
  // offset, the next is a whole second with offset zero, and the last is one microsecond past a
  // whole second.
  odd.created_at = core::DateTime{date::local_time<core::Micros>{core::Micros{1'700'000'000'123'456}}, std::nullopt};
  odd.scheduled_send_at = core::DateTime{date::local_time<core::Micros>{core::Micros{1'800'000'000'000'000}},
                                         std::chrono::minutes{0}};
  Campaign scheduled = campaign_row("Programmata");
  scheduled.description = "Offerta";
  scheduled.scheduled_send_at =
      core::DateTime{date::local_time<core::Micros>{core::Micros{1'800'000'000'000'001}}, std::nullopt};

  // No campaign, one and three cover the empty array, a lone element and the commas between
  // elements.
  const std::vector<std::vector<Campaign>> cases = {{}, {plain}, {plain, odd, scheduled}};
  for (const auto& list : cases) {
    boost::json::array expected;
    for (const auto& c : list) expected.push_back(campaign_json(c));
    EXPECT_EQ(campaigns_json_text(list), core::text::json::dumps_compact_utf8(expected)) << list.size() << " campaigns";
  }
}

}  // namespace
}  // namespace vokmar::campaigns
