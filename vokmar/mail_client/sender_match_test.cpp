// The match of message senders against the address book, on a real SQLite file.

#include <gtest/gtest.h>

#include "tests/support/run_coroutine.h"
#include "tests/support/temp_database.h"
#include "tests/support/temp_dir.h"
#include "vokmar/db/engine.h"
#include "vokmar/mail_client/mail_service.h"
#include "vokmar/mail_client/sender_match.h"
#include "vokmar/models/all.h"

namespace vokmar::mail_client {
namespace {

using core::mail_client::MailMessageSummary;

struct Contact {
  const char* id;
  const char* email;
  const char* name;
  const char* created;             // stored form
  const char* legacy_campaign = "";  // the prospect's own campaign_id
};
struct Participation {
  const char* prospect_id;
  const char* campaign_id;
};
struct Expect {
  const char* prospect_id;  // nullptr: no match
  const char* prospect_name;
  std::vector<std::string> campaign_names;
};

// c1 and c4 share a name, c5 differs from it in letter case only, c3 has none.
void add_campaigns(db::Session& s) {
  const std::pair<const char*, const char*> campaigns[] = {
      {"c1", "Fiera Milano"}, {"c2", "Vendemmia"}, {"c3", ""}, {"c4", "Fiera Milano"}, {"c5", "fiera milano"}};
  for (const auto& [id, name] : campaigns)
    s.insert(models::Campaign{.id = id, .name = std::string(name), .event_reference = std::string("e"),
                              .signature_block = std::string("s"), .opt_out_text = std::string("o"),
                              .sender_account_id = std::string("m1"), .created_by_user_id = std::string("u1")});
}

void add_contacts(db::Session& s, const std::vector<Contact>& contacts, const std::vector<Participation>& parts) {
  for (const Contact& c : contacts)
    s.insert(models::Prospect{.id = c.id, .campaign_id = std::string(c.legacy_campaign),
                              .full_name = std::string(c.name), .email = std::string(c.email),
                              .category = std::string("x"), .created_at = *core::parse_stored_instant(c.created)});
  for (const Participation& p : parts)
    s.insert(models::CampaignProspect{.campaign_id = std::string(p.campaign_id),
                                      .prospect_id = std::string(p.prospect_id)});
}

std::vector<MailMessageSummary> from(const std::vector<std::string>& senders) {
  std::vector<MailMessageSummary> out;
  for (std::size_t i = 0; i < senders.size(); ++i)
    out.push_back({.uid = std::to_string(i + 1), .folder = "INBOX", .from_name = "N", .from_email = senders[i],
                   .to = {"noi@example.org"}, .subject = "s"});
  return out;
}

constexpr const char* JAN = "2024-01-01 10:00:00.000000";
constexpr const char* MAR = "2024-03-01 10:00:00.000000";

TEST(SenderMatch, CasesOnARealDatabase) {
  struct Case {
    const char* name;
    std::vector<Contact> contacts;
    std::vector<Participation> parts;
    std::vector<std::string> senders;
    std::vector<Expect> expected;
  };
  const Case cases[] = {
      {"an empty page", {{"p1", "mario@x.it", "Mario", JAN}}, {}, {}, {}},
      {"capitals and spaces around the sender match a lower-case address",
       {{"p1", "mario@x.it", "Mario", JAN}}, {{"p1", "c2"}}, {" Mario@X.IT\t"}, {{"p1", "Mario", {"Vendemmia"}}}},
      {"a stored address with capitals matches too",
       {{"p1", "Mario@X.it", "Mario", JAN}}, {}, {"mario@x.it"}, {{"p1", "Mario", {}}}},
      {"a stored address with a space around it is not found",
       {{"p1", " mario@x.it", "Mario", JAN}, {"p2", "anna@x.it ", "Anna", JAN}}, {}, {"mario@x.it", "anna@x.it"},
       {{nullptr, nullptr, {}}, {nullptr, nullptr, {}}}},
      {"a stored capital outside ASCII is not folded by the database",
       {{"p1", "\xC3\x89lodie@x.it", "Elodie", JAN}}, {}, {"\xC3\xA9lodie@x.it", "\xC3\x89lodie@x.it"},
       {{nullptr, nullptr, {}}, {nullptr, nullptr, {}}}},
      {"a sent capital outside ASCII matches a lower-case address",
       {{"p1", "\xC3\xA9lodie@x.it", "Elodie", JAN}}, {}, {"\xC3\x89LODIE@X.IT"}, {{"p1", "Elodie", {}}}},
      {"the contact created first wins, with only its own campaigns",
       {{"p-new", "anna@x.it", "Anna nuova", MAR, "c5"}, {"p-old", "ANNA@x.it", "Anna", JAN}},
       {{"p-new", "c2"}, {"p-old", "c1"}}, {"anna@x.it"}, {{"p-old", "Anna", {"Fiera Milano"}}}},
      {"created at the same instant: the first row read wins",
       {{"p-a", "anna@x.it", "A", JAN}, {"p-b", "Anna@x.it", "B", JAN}}, {}, {"anna@x.it"}, {{"p-a", "A", {}}}},
      {"participations first, then the legacy campaign, each once",
       {{"p1", "a@x.it", "A", JAN, "c1"}, {"p2", "b@x.it", "B", JAN, "c1"}},
       {{"p1", "c1"}, {"p1", "c2"}, {"p2", "c2"}}, {"a@x.it", "b@x.it"},
       {{"p1", "A", {"Fiera Milano", "Vendemmia"}}, {"p2", "B", {"Vendemmia", "Fiera Milano"}}}},
      {"campaigns that no longer exist add nothing",
       {{"p1", "a@x.it", "A", JAN, "gone"}}, {{"p1", "gone-too"}}, {"a@x.it"}, {{"p1", "A", {}}}},
      {"an empty campaign name counts from a participation, not from the legacy reference",
       {{"p1", "a@x.it", "A", JAN}, {"p2", "b@x.it", "B", JAN, "c3"}}, {{"p1", "c3"}}, {"a@x.it", "b@x.it"},
       {{"p1", "A", {""}}, {"p2", "B", {}}}},
      {"equal names once, names differing in case both",
       {{"p1", "a@x.it", "A", JAN, "c4"}}, {{"p1", "c1"}, {"p1", "c4"}, {"p1", "c5"}}, {"a@x.it"},
       {{"p1", "A", {"Fiera Milano", "fiera milano"}}}},
      {"an empty stored name stays empty text",
       {{"p1", "a@x.it", "", JAN}}, {}, {"a@x.it"}, {{"p1", "", {}}}},
      {"a page mixing matched, unmatched and blank senders",
       {{"p1", "a@x.it", "A", JAN}}, {{"p1", "c2"}}, {"a@x.it", "", "nobody@x.it", " ", "A@x.it"},
       {{"p1", "A", {"Vendemmia"}}, {nullptr, nullptr, {}}, {nullptr, nullptr, {}}, {nullptr, nullptr, {}},
        {"p1", "A", {"Vendemmia"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDatabase database;
    db::session_scope([&](db::Session& s) {
      add_campaigns(s);
      add_contacts(s, c.contacts, c.parts);
    });
    const auto summaries = from(c.senders);
    const auto dtos = match_prospects_blocking(summaries);
    ASSERT_EQ(dtos.size(), c.expected.size());
    for (std::size_t i = 0; i < dtos.size(); ++i) {
      SCOPED_TRACE(c.senders[i]);
      const Expect& e = c.expected[i];
      EXPECT_EQ(dtos[i].prospect_id, e.prospect_id ? std::optional<std::string>(e.prospect_id) : std::nullopt);
      EXPECT_EQ(dtos[i].prospect_name, e.prospect_name ? std::optional<std::string>(e.prospect_name) : std::nullopt);
      EXPECT_EQ(dtos[i].campaign_names, e.campaign_names);
      // Every other field is the summary's own.
      auto base = dtos[i];
      base.prospect_id.reset();
      base.prospect_name.reset();
      base.campaign_names.clear();
      EXPECT_EQ(base, core::mail_client::summary_dto(summaries[i]));
    }
    EXPECT_EQ(summaries, from(c.senders));
  }
}

TEST(SenderMatch, BlankSendersOpenNoUnitOfWork) {
  testing::TempDir dir("no-db");
  // An engine whose file is a directory: any unit of work fails.
  db::set_engine_for_testing(std::make_shared<db::Engine>(dir.path()));
  const auto dtos = match_prospects_blocking(from({"", " ", "\t\xE3\x80\x80"}));
  ASSERT_EQ(dtos.size(), 3u);
  for (const auto& d : dtos) {
    EXPECT_FALSE(d.prospect_id || d.prospect_name);
    EXPECT_TRUE(d.campaign_names.empty());
  }
  EXPECT_TRUE(match_prospects_blocking({}).empty());
  EXPECT_THROW(match_prospects_blocking(from({"a@x.it"})), db::DatabaseError);
  db::set_engine_for_testing(nullptr);
}

TEST(SenderMatch, RecordsOwnTheirListsAndTheWorkerPoolGivesTheSame) {
  testing::TempDatabase database;
  db::session_scope([&](db::Session& s) {
    add_campaigns(s);
    add_contacts(s, {{"p1", "a@x.it", "A", JAN}}, {{"p1", "c1"}, {"p1", "c2"}});
  });
  auto dtos = match_prospects_blocking(from({"a@x.it", "a@x.it"}));
  dtos[0].campaign_names.push_back("altro");
  dtos[0].to.push_back("altro@x.it");
  EXPECT_EQ(dtos[1].campaign_names, (std::vector<std::string>{"Fiera Milano", "Vendemmia"}));
  EXPECT_EQ(dtos[1].to, (std::vector<std::string>{"noi@example.org"}));
  const auto pooled = testing::run_coroutine(match_prospects(from({"a@x.it", "a@x.it"})));
  ASSERT_EQ(pooled.size(), 2u);
  const SharedPage page = std::make_shared<const MessagePage>(MessagePage{from({"a@x.it", "a@x.it"}), 2});
  EXPECT_EQ(testing::run_coroutine(match_prospects(page)), pooled);
  EXPECT_EQ(pooled[0].campaign_names, dtos[1].campaign_names);
  EXPECT_EQ(pooled[1], dtos[1]);
}

TEST(SenderMatch, TheContactsAreFoundThroughTheLowerEmailIndex) {
  testing::TempDatabase database;
  const auto plan = db::read_scope([](db::Session& s) {
    std::string text;
    s.for_each_row(
        "EXPLAIN QUERY PLAN SELECT id, email, full_name, created_at, campaign_id FROM prospect"
        " WHERE lower(email) IN (?, ?)",
        [&](sqlite3_stmt* st) { text += reinterpret_cast<const char*>(sqlite3_column_text(st, 3)); },
        std::string("a@x.it"), std::string("b@x.it"));
    return text;
  });
  EXPECT_NE(plan.find("USING INDEX ix_prospect_lower_email"), std::string::npos) << plan;
}

}  // namespace
}  // namespace vokmar::mail_client
