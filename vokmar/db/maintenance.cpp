#include "vokmar/db/maintenance.h"

#include <algorithm>
#include <filesystem>

#include "vokmar/config/paths.h"
#include "vokmar/core/log/log.h"
#include "vokmar/models/all.h"

namespace vokmar::maintenance {

namespace fs = std::filesystem;
using namespace models;

Counts::Counts(std::initializer_list<std::string_view> keys) {
  for (auto k : keys) items_.emplace_back(std::string(k), 0);
}

std::int64_t& Counts::operator[](std::string_view key) {
  for (auto& [k, v] : items_)
    if (k == key) return v;
  throw core::LookupError("no count named " + std::string(key));
}

std::int64_t Counts::at(std::string_view key) const { return const_cast<Counts&>(*this)[key]; }

boost::json::object Counts::to_json() const {
  boost::json::object out;
  for (auto& [k, v] : items_) out[k] = v;
  return out;
}

namespace {

core::log::Event with_counts(core::log::Event fields, const Counts& counts) {
  for (auto& [k, v] : counts.items()) fields.emplace_back(k, v);
  return fields;
}

// A stored path that stays inside the uploads directory: relative, without "..".
bool stays_inside(const fs::path& p) {
  if (p.is_absolute() || p.has_root_name() || p.has_root_directory()) return false;
  return std::none_of(p.begin(), p.end(), [](const fs::path& part) { return part == ".."; });
}

// Research, send records and tracking events of the contacts in the unit's id set. Each kind goes
// in one statement, however many contacts there are.
Counts delete_history_of_id_set(db::Session& s) {
  Counts counts{"research", "send_records", "tracking_events"};
  counts["research"] = s.execute("DELETE FROM research WHERE prospect_id IN (SELECT id FROM temp.id_set)");
  counts["send_records"] = s.execute("DELETE FROM send_record WHERE prospect_id IN (SELECT id FROM temp.id_set)");
  counts["tracking_events"] =
      s.execute("DELETE FROM tracking_event WHERE prospect_id IN (SELECT id FROM temp.id_set)");
  return counts;
}

}  // namespace

Counts delete_prospect_history(db::Session& s, const std::set<std::string>& prospect_ids) {
  if (prospect_ids.empty()) return Counts{"research", "send_records", "tracking_events"};
  db::IdSet ids(s);
  for (const auto& id : prospect_ids) ids.add(id);
  return delete_history_of_id_set(s);
}

void delete_brief_files(const std::vector<std::string>& file_paths) {
  for (const auto& stored : file_paths) {
    if (stored.empty()) continue;
    try {
      fs::path relative(stored);
      if (!stays_inside(relative))
        throw fs::filesystem_error("path outside the uploads directory", relative,
                                   std::make_error_code(std::errc::operation_not_permitted));
      fs::remove(paths::uploads_dir() / relative);  // false (no error) when already gone
    } catch (const fs::filesystem_error& e) {
      core::log::warning("maintenance.brief_file_unlink_failed", {{"path", stored}, {"error", e.what()}});
    } catch (const core::OSError& e) {
      core::log::warning("maintenance.brief_file_unlink_failed", {{"path", stored}, {"error", e.what()}});
    }
  }
}

// Every dependent kind of row goes in one statement (a campaign may have a million
// participations): the unit of work holds the write lock for as short a time as it can.
Counts delete_campaign(const std::string& campaign_id, bool delete_prospects) {
  Counts counts{"briefs",          "drafts",    "send_runs", "research", "send_records",
                "tracking_events", "prospects", "links",     "campaigns"};
  std::vector<std::string> files;
  db::session_scope([&](db::Session& s) {
    auto campaign = s.get<Campaign>(campaign_id);
    if (!campaign) throw NotFoundError("Campagna " + campaign_id + " non trovata");

    files = s.column<std::string>("SELECT file_path FROM brief WHERE campaign_id = ?", campaign_id);
    counts["briefs"] = s.execute("DELETE FROM brief WHERE campaign_id = ?", campaign_id);
    counts["drafts"] = s.execute("DELETE FROM draft WHERE campaign_id = ?", campaign_id);
    counts["send_runs"] = s.execute("DELETE FROM send_run WHERE campaign_id = ?", campaign_id);

    if (delete_prospects) {
      // The contacts taking part in this campaign and in no other one (a participation without
      // its contact row included).
      db::IdSet exclusive(s);
      s.execute(
          "INSERT OR IGNORE INTO temp.id_set (id) SELECT cp.prospect_id FROM campaign_prospect AS cp "
          "WHERE cp.campaign_id = ? AND NOT EXISTS (SELECT 1 FROM campaign_prospect AS o "
          "WHERE o.prospect_id = cp.prospect_id AND o.campaign_id != ?)",
          campaign_id, campaign_id);
      auto history = delete_history_of_id_set(s);
      for (auto& [k, v] : history.items()) counts[k] = v;
      s.execute("DELETE FROM prospect WHERE id IN (SELECT id FROM temp.id_set)");
      counts["prospects"] = exclusive.size();
    }
    counts["links"] = s.execute("DELETE FROM campaign_prospect WHERE campaign_id = ?", campaign_id);
    s.remove(*campaign);
    counts["campaigns"] = 1;
  });
  delete_brief_files(files);
  core::log::info(
      "maintenance.delete_campaign",
      with_counts({{"campaign_id", campaign_id}, {"delete_prospects", delete_prospects}}, counts));
  return counts;
}

Counts delete_prospect(const std::string& prospect_id) {
  Counts counts{"links", "drafts", "research", "send_records", "tracking_events", "prospects"};
  db::session_scope([&](db::Session& s) {
    auto prospect = s.get<Prospect>(prospect_id);
    if (!prospect) throw NotFoundError("Prospect " + prospect_id + " non trovato");
    auto history = delete_prospect_history(s, {prospect_id});
    for (auto& [k, v] : history.items()) counts[k] = v;
    counts["links"] = s.execute("DELETE FROM campaign_prospect WHERE prospect_id = ?", prospect_id);
    counts["drafts"] = s.execute("DELETE FROM draft WHERE prospect_id = ?", prospect_id);
    s.remove(*prospect);
    counts["prospects"] = 1;
  });
  core::log::info("maintenance.delete_prospect", with_counts({{"prospect_id", prospect_id}}, counts));
  return counts;
}

// One statement per kind of row: a row is an orphan when the campaign or contact it names is not
// there (compared as the stored texts are).
Counts purge_orphans() {
  Counts counts{"links", "drafts", "research", "send_records", "tracking_events", "send_runs", "briefs"};
  std::vector<std::string> files;
  db::session_scope([&](db::Session& s) {
    counts["links"] = s.execute(
        "DELETE FROM campaign_prospect WHERE "
        "NOT EXISTS (SELECT 1 FROM campaign AS c WHERE c.id = campaign_prospect.campaign_id) OR "
        "NOT EXISTS (SELECT 1 FROM prospect AS p WHERE p.id = campaign_prospect.prospect_id)");
    counts["drafts"] =
        s.execute("DELETE FROM draft WHERE NOT EXISTS (SELECT 1 FROM prospect AS p WHERE p.id = draft.prospect_id)");
    counts["research"] = s.execute(
        "DELETE FROM research WHERE NOT EXISTS (SELECT 1 FROM prospect AS p WHERE p.id = research.prospect_id)");
    counts["send_records"] = s.execute(
        "DELETE FROM send_record WHERE NOT EXISTS (SELECT 1 FROM prospect AS p WHERE p.id = send_record.prospect_id)");
    counts["tracking_events"] = s.execute(
        "DELETE FROM tracking_event WHERE "
        "NOT EXISTS (SELECT 1 FROM prospect AS p WHERE p.id = tracking_event.prospect_id)");
    counts["send_runs"] = s.execute(
        "DELETE FROM send_run WHERE NOT EXISTS (SELECT 1 FROM campaign AS c WHERE c.id = send_run.campaign_id)");
    files = s.column<std::string>(
        "SELECT file_path FROM brief WHERE NOT EXISTS (SELECT 1 FROM campaign AS c WHERE c.id = brief.campaign_id)");
    counts["briefs"] = s.execute(
        "DELETE FROM brief WHERE NOT EXISTS (SELECT 1 FROM campaign AS c WHERE c.id = brief.campaign_id)");
  });
  delete_brief_files(files);
  core::log::info("maintenance.purge_orphans", with_counts({}, counts));
  return counts;
}

}  // namespace vokmar::maintenance
