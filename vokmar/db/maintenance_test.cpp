// The three maintenance deletes over one shared scenario.

#include "vokmar/db/maintenance.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_database.h"
#include "vokmar/config/paths.h"
#include "vokmar/models/all.h"

namespace vokmar::maintenance {
namespace {

using namespace models;
using testing::LogCapture;
using testing::TempDatabase;

Campaign campaign(const std::string& id) {
  return Campaign{.id = id,
                  .name = id,
                  .event_reference = "e",
                  .signature_block = "s",
                  .opt_out_text = "o",
                  .sender_account_id = "m",
                  .created_by_user_id = "u"};
}
Prospect prospect(const std::string& id) {
  return Prospect{
      .id = id, .campaign_id = "c1", .full_name = id, .email = id + "@example.it", .category = "k"};
}
CampaignProspect link(const std::string& c, const std::string& p) {
  return CampaignProspect{.campaign_id = c, .prospect_id = p};
}
Draft draft(const std::string& id, std::optional<std::string> c, const std::string& p) {
  return Draft{.id = id, .prospect_id = p, .campaign_id = c, .subject = "s", .body = "b"};
}
Brief brief(const std::string& id, const std::string& c, const std::string& path) {
  return Brief{.id = id,
               .campaign_id = c,
               .title = "t",
               .file_name = "f",
               .file_path = path,
               .file_type = "pdf",
               .extracted_text = "x"};
}

// c1 is the campaign to delete; c2 another one. pa and pc take part in c1 only (pc also has a
// draft in c2), pb in both, "ghost" has a participation in c1 but no prospect row.
class Maintenance : public ::testing::Test {
 protected:
  void SetUp() override {
    paths::override_data_root_for_testing(tmp_.dir() / "data");
    uploads_ = paths::uploads_dir();
    std::filesystem::create_directories(uploads_ / "briefs" / "dir.md" / "inside");
    std::ofstream(uploads_ / "briefs" / "b1.pdf") << "pdf";
    std::ofstream(uploads_ / "outside.txt") << "keep";
    db::session_scope([](db::Session& s) {
      s.insert(campaign("c1"));
      s.insert(campaign("c2"));
      for (auto id : {"pa", "pb", "pc"}) s.insert(prospect(id));
      for (auto [c, p] :
           {std::pair{"c1", "pa"}, {"c1", "pa"}, {"c1", "pb"}, {"c2", "pb"}, {"c1", "pc"}, {"c1", "ghost"}})
        s.insert(link(c, p));
      s.insert(brief("b1", "c1", "briefs/b1.pdf"));
      s.insert(brief("b2", "c1", ""));
      s.insert(brief("b3", "c1", "briefs/gone.txt"));
      s.insert(brief("b4", "c1", "briefs/dir.md"));
      s.insert(brief("b5", "c2", "../outside.txt"));
      s.insert(draft("d-a1", "c1", "pa"));
      s.insert(draft("d-b1", "c1", "pb"));
      s.insert(draft("d-b2", "c2", "pb"));
      s.insert(draft("d-bx", std::nullopt, "pb"));
      s.insert(draft("d-c2", "c2", "pc"));
      s.insert(SendRun{.campaign_id = "c1"});
      s.insert(SendRun{.campaign_id = "c2"});
      for (auto p : {"pa", "pb", "ghost"}) s.insert(Research{.prospect_id = p, .company_summary = "s"});
      for (auto p : {"pa", "pb"})
        s.insert(SendRecord{.prospect_id = p, .draft_id = "d", .sender_account_id = "m"});
      for (auto p : {"pa", "ghost"}) s.insert(TrackingEvent{.prospect_id = p, .event_type = "open"});
      s.insert(
          AuditLog{.actor_user_id = "u", .action = "approve", .entity_type = "prospect", .entity_id = "pa"});
    });
  }

  template <typename T>
  std::int64_t count(const char* where = "") {
    return db::read_scope([&](db::Session& s) { return s.count<T>(db::Sql::assembled(where)); });
  }
  bool exists(const std::string& table_id_prospect) {
    return db::read_scope([&](db::Session& s) { return s.get<Prospect>(table_id_prospect).has_value(); });
  }

  TempDatabase tmp_;
  std::filesystem::path uploads_;
};

std::vector<std::pair<std::string, std::int64_t>> kv(std::initializer_list<std::pair<const char*, int>> l) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (auto [k, v] : l) out.emplace_back(k, v);
  return out;
}

TEST_F(Maintenance, DeleteCampaignKeepingContacts) {
  LogCapture logs;
  auto counts = delete_campaign("c1", false);
  EXPECT_EQ(counts.items(), kv({{"briefs", 4},
                                {"drafts", 2},
                                {"send_runs", 1},
                                {"research", 0},
                                {"send_records", 0},
                                {"tracking_events", 0},
                                {"prospects", 0},
                                {"links", 5},
                                {"campaigns", 1}}));
  EXPECT_EQ(count<Campaign>(), 1);
  EXPECT_EQ(count<Prospect>(), 3);
  EXPECT_EQ(count<Research>(), 3);
  EXPECT_EQ(count<CampaignProspect>(), 1);
  EXPECT_FALSE(std::filesystem::exists(uploads_ / "briefs" / "b1.pdf"));
  // Only the directory that cannot be removed warns; the empty and the missing path do not.
  auto entries = logs.events();
  ASSERT_EQ(logs.names(), (std::vector<std::string>{"maintenance.brief_file_unlink_failed",
                                                    "maintenance.delete_campaign"}));
  EXPECT_EQ(entries[0].level, "warning");
  EXPECT_EQ(entries[0].value("path")->as<std::string>(), "briefs/dir.md");
  EXPECT_EQ(entries[1].value("campaign_id")->as<std::string>(), "c1");
  EXPECT_EQ(entries[1].value("delete_prospects")->as<bool>(), false);
  EXPECT_EQ(entries[1].value("links")->as<std::int64_t>(), 5);
}

TEST_F(Maintenance, DeleteCampaignWithItsExclusiveContacts) {
  auto counts = delete_campaign("c1", true);
  EXPECT_EQ(counts.items(), kv({{"briefs", 4},
                                {"drafts", 2},
                                {"send_runs", 1},
                                {"research", 2},
                                {"send_records", 1},
                                {"tracking_events", 2},
                                {"prospects", 3},
                                {"links", 5},
                                {"campaigns", 1}}));
  EXPECT_FALSE(exists("pa"));
  EXPECT_FALSE(exists("pc"));
  EXPECT_TRUE(exists("pb"));  // shared with c2: kept with its history
  EXPECT_EQ(count<Research>("WHERE prospect_id = 'pb'"), 1);
  EXPECT_EQ(count<SendRecord>("WHERE prospect_id = 'pb'"), 1);
  EXPECT_EQ(count<Draft>("WHERE id = 'd-c2'"), 1);  // pc's draft in c2 waits for a purge
  EXPECT_EQ(count<AuditLog>(), 1);
}

TEST_F(Maintenance, MissingRowsFailWithoutChangingAnything) {
  LogCapture logs;
  try {
    delete_campaign("nope", true);
    FAIL();
  } catch (const NotFoundError& e) {
    EXPECT_STREQ(e.what(), "Campagna nope non trovata");
  }
  try {
    delete_prospect("nope");
    FAIL();
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), "Prospect nope non trovato");
  }
  EXPECT_TRUE(logs.names().empty());
  EXPECT_EQ(count<Campaign>(), 2);
  EXPECT_EQ(count<Prospect>(), 3);
}

TEST_F(Maintenance, DeleteProspectEverywhere) {
  LogCapture logs;
  auto counts = delete_prospect("pb");
  EXPECT_EQ(counts.items(), kv({{"links", 2},
                                {"drafts", 3},
                                {"research", 1},
                                {"send_records", 1},
                                {"tracking_events", 0},
                                {"prospects", 1}}));
  EXPECT_FALSE(exists("pb"));
  EXPECT_EQ(count<Draft>("WHERE prospect_id = 'pb'"), 0);
  EXPECT_EQ(count<AuditLog>(), 1);
  EXPECT_EQ(logs.names(), std::vector<std::string>{"maintenance.delete_prospect"});
  EXPECT_TRUE(std::filesystem::exists(uploads_ / "briefs" / "b1.pdf"));
}

TEST_F(Maintenance, PurgeOrphans) {
  {
    LogCapture logs;
    auto none = purge_orphans();
    // The ghost participation and the ghost's history are orphans from the start.
    EXPECT_EQ(none.items(), kv({{"links", 1},
                                {"drafts", 0},
                                {"research", 1},
                                {"send_records", 0},
                                {"tracking_events", 1},
                                {"send_runs", 0},
                                {"briefs", 0}}));
    auto again = purge_orphans();
    for (auto& [k, v] : again.items()) EXPECT_EQ(v, 0) << k;
    EXPECT_EQ(logs.names(),
              (std::vector<std::string>{"maintenance.purge_orphans", "maintenance.purge_orphans"}));
  }
  db::session_scope([](db::Session& s) {
    s.execute("DELETE FROM campaign WHERE id = 'c1'");
    s.execute("DELETE FROM prospect WHERE id = 'pa'");
    s.execute("UPDATE brief SET campaign_id = 'c-gone' WHERE id = 'b5'");
  });
  LogCapture logs;
  auto counts = purge_orphans();
  EXPECT_EQ(counts.items(), kv({{"links", 4},
                                {"drafts", 1},
                                {"research", 1},
                                {"send_records", 1},
                                {"tracking_events", 1},
                                {"send_runs", 1},
                                {"briefs", 5}}));
  EXPECT_EQ(count<Prospect>(), 2);                  // never deletes a contact
  EXPECT_EQ(count<Draft>("WHERE id = 'd-b1'"), 1);  // campaign gone, contact there: kept
  EXPECT_FALSE(std::filesystem::exists(uploads_ / "briefs" / "b1.pdf"));
  // A stored path leading out of the uploads directory is refused with the warning.
  EXPECT_TRUE(std::filesystem::exists(uploads_ / "outside.txt"));
  auto names = logs.names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "maintenance.brief_file_unlink_failed"), 2);
  EXPECT_EQ(names.back(), "maintenance.purge_orphans");
  EXPECT_EQ(counts.to_json().begin()->key(), "links");
}

// A campaign of many contacts: with and without its contacts, every dependent row of the exclusive
// ones goes and nothing of the shared ones; the emptied set leaves a later purge exact.
TEST(MaintenanceAtScale, DeleteCampaignOfManyContacts) {
  constexpr int N = 1500;  // every third one also takes part in "other"
  for (bool with_contacts : {false, true}) {
    SCOPED_TRACE(with_contacts);
    TempDatabase tmp;
    db::session_scope([&](db::Session& s) {
      s.insert(campaign("big"));
      s.insert(campaign("other"));
      for (int i = 0; i < N; ++i) {
        const std::string p = "p" + std::to_string(i);
        s.insert(prospect(p));
        s.insert(link("big", p));
        if (i % 3 == 0) s.insert(link("other", p));
        s.insert(draft("d" + p, "big", p));
        s.insert(Research{.prospect_id = p, .company_summary = "s"});
        s.insert(SendRecord{.prospect_id = p, .draft_id = "d" + p, .sender_account_id = "m"});
        if (i % 2 == 0) s.insert(TrackingEvent{.prospect_id = p, .event_type = "open"});
      }
      s.insert(draft("d-other", "other", "p0"));
    });
    const int shared = (N + 2) / 3, exclusive = N - shared;
    int exclusive_events = 0;
    for (int i = 0; i < N; ++i) exclusive_events += i % 3 != 0 && i % 2 == 0;
    auto counts = delete_campaign("big", with_contacts);
    EXPECT_EQ(counts.items(), kv({{"briefs", 0},
                                  {"drafts", N},
                                  {"send_runs", 0},
                                  {"research", with_contacts ? exclusive : 0},
                                  {"send_records", with_contacts ? exclusive : 0},
                                  {"tracking_events", with_contacts ? exclusive_events : 0},
                                  {"prospects", with_contacts ? exclusive : 0},
                                  {"links", N},
                                  {"campaigns", 1}}));
    const auto count_of = [](const char* sql) {
      return db::read_scope([&](db::Session& s) { return *s.scalar<std::int64_t>(db::Sql::assembled(sql)); });
    };
    EXPECT_EQ(count_of("SELECT count(*) FROM prospect"), with_contacts ? shared : N);
    EXPECT_EQ(count_of("SELECT count(*) FROM campaign_prospect"), shared);
    EXPECT_EQ(count_of("SELECT count(*) FROM draft"), 1);
    // Every remaining contact still has its history.
    EXPECT_EQ(count_of("SELECT count(*) FROM research WHERE prospect_id IN (SELECT id FROM prospect)"),
              count_of("SELECT count(*) FROM research"));
    auto purged = purge_orphans();
    for (auto& [k, v] : purged.items()) EXPECT_EQ(v, 0) << k;
    // Contacts gone behind the maintenance's back are orphans of a purge, in one statement each.
    db::session_scope([](db::Session& s) { s.execute("DELETE FROM prospect WHERE id IN ('p3', 'p6')"); });
    purged = purge_orphans();
    EXPECT_EQ(purged.items(), kv({{"links", 2},
                                  {"drafts", 0},
                                  {"research", 2},
                                  {"send_records", 2},
                                  {"tracking_events", 1},
                                  {"send_runs", 0},
                                  {"briefs", 0}}));
  }
}

TEST_F(Maintenance, HistoryOfManyContactsInTheCallersUnit) {
  std::set<std::string> ids{"pa", "ghost", "nobody"};
  for (int i = 0; i < 1200; ++i) ids.insert("x" + std::to_string(i));
  auto counts = db::session_scope([&](db::Session& s) {
    auto first = delete_prospect_history(s, ids);
    // The caller's unit goes on with its own statements, and a second call finds nothing more.
    EXPECT_EQ(delete_prospect_history(s, ids), (Counts{"research", "send_records", "tracking_events"}));
    EXPECT_EQ(delete_prospect_history(s, {}), (Counts{"research", "send_records", "tracking_events"}));
    return first;
  });
  EXPECT_EQ(counts.items(), kv({{"research", 2}, {"send_records", 1}, {"tracking_events", 2}}));
  EXPECT_EQ(count<Research>(), 1);
  EXPECT_EQ(count<SendRecord>(), 1);
  EXPECT_EQ(count<TrackingEvent>(), 0);
}

}  // namespace
}  // namespace vokmar::maintenance
