#include "vokmar/db/maintenance.h"

#include <algorithm>
#include <filesystem>
#include <unordered_set>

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

template <typename T>
std::int64_t remove_all(db::Session& s, const std::vector<T>& rows) {
  for (const auto& r : rows) s.remove(r);
  return static_cast<std::int64_t>(rows.size());
}

// A stored path that stays inside the uploads directory: relative, without "..".
bool stays_inside(const fs::path& p) {
  if (p.is_absolute() || p.has_root_name() || p.has_root_directory()) return false;
  return std::none_of(p.begin(), p.end(), [](const fs::path& part) { return part == ".."; });
}

}  // namespace

Counts delete_prospect_history(db::Session& s, const std::set<std::string>& prospect_ids) {
  Counts counts{"research", "send_records", "tracking_events"};
  if (prospect_ids.empty()) return counts;
  std::vector<std::string> ids(prospect_ids.begin(), prospect_ids.end());
  auto research = s.select_in<Research>("prospect_id", ids);
  auto records = s.select_in<SendRecord>("prospect_id", ids);
  auto events = s.select_in<TrackingEvent>("prospect_id", ids);
  counts["research"] = remove_all(s, research);
  counts["send_records"] = remove_all(s, records);
  counts["tracking_events"] = remove_all(s, events);
  return counts;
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

Counts delete_campaign(const std::string& campaign_id, bool delete_prospects) {
  Counts counts{"briefs",          "drafts",    "send_runs", "research", "send_records",
                "tracking_events", "prospects", "links",     "campaigns"};
  std::vector<std::string> files;
  db::session_scope([&](db::Session& s) {
    auto campaign = s.get<Campaign>(campaign_id);
    if (!campaign) throw NotFoundError("Campagna " + campaign_id + " non trovata");
    auto links = s.select<CampaignProspect>("WHERE campaign_id = ?", campaign_id);
    std::set<std::string> participants;
    for (const auto& l : links) participants.insert(l.prospect_id.get());

    auto briefs = s.select<Brief>("WHERE campaign_id = ?", campaign_id);
    for (const auto& b : briefs) files.push_back(b.file_path.get());
    counts["briefs"] = remove_all(s, briefs);
    counts["drafts"] = remove_all(s, s.select<Draft>("WHERE campaign_id = ?", campaign_id));
    counts["send_runs"] = remove_all(s, s.select<SendRun>("WHERE campaign_id = ?", campaign_id));

    if (delete_prospects && !participants.empty()) {
      std::set<std::string> exclusive;
      for (const auto& p : participants) {
        auto campaigns =
            s.column<std::string>("SELECT campaign_id FROM campaign_prospect WHERE prospect_id = ?", p);
        if (std::all_of(campaigns.begin(), campaigns.end(),
                        [&](const std::string& c) { return c == campaign_id; }))
          exclusive.insert(p);
      }
      auto history = delete_prospect_history(s, exclusive);
      for (auto& [k, v] : history.items()) counts[k] = v;
      for (const auto& p : exclusive)
        if (auto prospect = s.get<Prospect>(p)) s.remove(*prospect);
      counts["prospects"] = static_cast<std::int64_t>(exclusive.size());
    }
    counts["links"] = remove_all(s, links);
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
    auto links = s.select<CampaignProspect>("WHERE prospect_id = ?", prospect_id);
    auto drafts = s.select<Draft>("WHERE prospect_id = ?", prospect_id);
    counts["links"] = static_cast<std::int64_t>(links.size());
    counts["drafts"] = static_cast<std::int64_t>(drafts.size());
    auto history = delete_prospect_history(s, {prospect_id});
    for (auto& [k, v] : history.items()) counts[k] = v;
    remove_all(s, links);
    remove_all(s, drafts);
    s.remove(*prospect);
    counts["prospects"] = 1;
  });
  core::log::info("maintenance.delete_prospect", with_counts({{"prospect_id", prospect_id}}, counts));
  return counts;
}

Counts purge_orphans() {
  Counts counts{"links", "drafts", "research", "send_records", "tracking_events", "send_runs", "briefs"};
  std::vector<std::string> files;
  db::session_scope([&](db::Session& s) {
    auto campaign_ids = s.column<std::string>("SELECT id FROM campaign");
    auto prospect_ids = s.column<std::string>("SELECT id FROM prospect");
    std::unordered_set<std::string> campaigns(campaign_ids.begin(), campaign_ids.end());
    std::unordered_set<std::string> prospects(prospect_ids.begin(), prospect_ids.end());
    auto orphan_of_prospect = [&](const auto& row) { return !prospects.count(row.prospect_id.get()); };
    auto orphan_of_campaign = [&](const auto& row) { return !campaigns.count(row.campaign_id.get()); };
    auto purge = [&](auto rows, auto orphaned) {
      std::erase_if(rows, [&](const auto& r) { return !orphaned(r); });
      return remove_all(s, rows);
    };
    counts["links"] = purge(s.select<CampaignProspect>(),
                            [&](const auto& r) { return orphan_of_campaign(r) || orphan_of_prospect(r); });
    counts["drafts"] = purge(s.select<Draft>(), orphan_of_prospect);
    counts["research"] = purge(s.select<Research>(), orphan_of_prospect);
    counts["send_records"] = purge(s.select<SendRecord>(), orphan_of_prospect);
    counts["tracking_events"] = purge(s.select<TrackingEvent>(), orphan_of_prospect);
    counts["send_runs"] = purge(s.select<SendRun>(), orphan_of_campaign);
    auto briefs = s.select<Brief>();
    std::erase_if(briefs, [&](const Brief& b) { return !orphan_of_campaign(b); });
    for (const auto& b : briefs) files.push_back(b.file_path.get());
    counts["briefs"] = remove_all(s, briefs);
  });
  delete_brief_files(files);
  core::log::info("maintenance.purge_orphans", with_counts({}, counts));
  return counts;
}

}  // namespace vokmar::maintenance
