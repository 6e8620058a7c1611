// Storing imported rows: new and known addresses, participations, what is left untouched, the
// stored JSON of a row, and two imports of the same new address at the same time.

#include "vokmar/prospects/import_store.h"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "tests/support/temp_database.h"
#include "vokmar/campaigns/participation.h"

namespace vokmar::prospects {
namespace {

using core::ingestion::MappedRow;
using models::CampaignProspect;
using models::Prospect;

MappedRow row(const std::string& name, const std::string& email, const std::string& company = "Acme") {
  MappedRow r;
  r.set("full_name", name);
  r.set("email", email);
  r.set("company_name", company);
  r.set("category", "fiera");
  r.raw_row_data.headers = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"Nome", "Email"});
  r.raw_row_data.values = {name, email};
  return r;
}

StoredCounts store(const std::string& campaign, const std::vector<MappedRow>& rows) {
  return db::session_scope([&](db::Session& s) { return store_valid_rows(s, campaign, rows); });
}

std::vector<Prospect> prospects_with(const std::string& email) {
  return db::read_scope([&](db::Session& s) { return s.select<Prospect>("WHERE email = ?", email); });
}

void expect_counts(const StoredCounts& c, std::size_t imported, std::size_t fresh, std::size_t reused,
                   std::size_t already) {
  EXPECT_EQ(c.imported, imported);
  EXPECT_EQ(c.new_contacts, fresh);
  EXPECT_EQ(c.reused_existing, reused);
  EXPECT_EQ(c.already_in_campaign, already);
}

TEST(StoreValidRows, NewThenRepeatedThenAnotherCampaign) {
  testing::TempDatabase tmp;
  std::vector<MappedRow> rows = {row("Anna Bianchi", "anna@example.it"), row("Bruno Verdi", "bruno@example.it")};
  expect_counts(store("c1", rows), 2, 2, 0, 0);
  expect_counts(store("c1", rows), 0, 0, 0, 2);  // nothing written twice

  // the same addresses under other names in a second campaign: reused as stored
  std::vector<MappedRow> other = {row("Anna B.", "anna@example.it", "Altra"), row("Carla Neri", "carla@example.it")};
  expect_counts(store("c2", other), 2, 1, 1, 0);
  auto anna = prospects_with("anna@example.it");
  ASSERT_EQ(anna.size(), 1u);
  EXPECT_EQ(*anna[0].full_name, "Anna Bianchi");
  EXPECT_EQ(anna[0].company_name, "Acme");
  EXPECT_EQ(*anna[0].campaign_id, "c1");
  db::read_scope([&](db::Session& s) {
    EXPECT_TRUE(campaigns::get_link(s, "c2", anna[0].id).has_value());
    EXPECT_EQ(s.count<CampaignProspect>(), 4);
    EXPECT_EQ(s.count<Prospect>(), 3);
  });
}

TEST(StoreValidRows, AnExistingParticipationIsLeftAsItIs) {
  testing::TempDatabase tmp;
  store("c1", {row("Anna Bianchi", "anna@example.it")});
  db::session_scope([](db::Session& s) { s.execute("UPDATE campaign_prospect SET status = 'opted_out'"); });
  expect_counts(store("c1", {row("Anna Bianchi", "anna@example.it")}), 0, 0, 0, 1);
  auto status = db::read_scope([](db::Session& s) { return s.column<std::string>("SELECT status FROM campaign_prospect"); });
  EXPECT_EQ(status, std::vector<std::string>{"opted_out"});
}

TEST(StoreValidRows, NewProspectTakesTheRowsFields) {
  MappedRow r = row("Anna Bianchi", "anna@example.it");
  r.set("role_from_excel", "CEO");
  r.set("source_url", "https://acme.example/team");
  r.raw_row_data.values = {"Anna Bianchi", "Città \"centro\""};
  Prospect p = prospect_from_row(r, "c9");
  EXPECT_EQ(*p.campaign_id, "c9");
  EXPECT_EQ(*p.full_name, "Anna Bianchi");
  EXPECT_EQ(p.role_from_excel, std::optional<std::string>("CEO"));
  EXPECT_EQ(p.source_url, "https://acme.example/team");
  EXPECT_EQ(p.status, "new");
  EXPECT_EQ(p.raw_row, R"({"Nome": "Anna Bianchi", "Email": "Città \"centro\""})");

  MappedRow bare = row("Bruno Verdi", "bruno@example.it");
  bare.raw_row_data = {};
  Prospect q = prospect_from_row(bare, "c9");
  EXPECT_EQ(q.role_from_excel, std::nullopt);
  EXPECT_EQ(q.source_url, "");
  EXPECT_EQ(q.raw_row, "{}");
}

// Two imports of the same new address into different campaigns, started together, leave one
// prospect taking part in both.
TEST(StoreValidRows, ConcurrentImportsOfTheSameNewAddressCreateOneProspect) {
  testing::TempDatabase tmp;
  for (int round = 0; round < 5; ++round) {
    const std::string email = "nuovo" + std::to_string(round) + "@example.it";
    std::barrier start(2);
    StoredCounts a, b;
    std::thread t1([&] {
      start.arrive_and_wait();
      a = store("c1", {row("Uno", email)});
    });
    std::thread t2([&] {
      start.arrive_and_wait();
      b = store("c2", {row("Due", email)});
    });
    t1.join();
    t2.join();
    EXPECT_EQ(prospects_with(email).size(), 1u);
    EXPECT_EQ(a.new_contacts + b.new_contacts, 1u);
    EXPECT_EQ(a.reused_existing + b.reused_existing, 1u);
  }
}

}  // namespace
}  // namespace vokmar::prospects
