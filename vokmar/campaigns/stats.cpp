#include "vokmar/campaigns/stats.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vokmar/campaigns/engagement.h"
#include "vokmar/campaigns/participation.h"
#include "vokmar/campaigns/run_state.h"

namespace vokmar::campaigns {

namespace {

// Counts texts in the order in which each first occurs.
class OrderedCounter {
 public:
  void add(const std::string& key) {
    auto [it, fresh] = index_.try_emplace(key, entries_.size());
    if (fresh) entries_.emplace_back(key, 0);
    ++entries_[it->second].second;
  }
  std::vector<std::pair<std::string, std::int64_t>>& entries() { return entries_; }

 private:
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<std::pair<std::string, std::int64_t>> entries_;
};

}  // namespace

boost::json::object campaign_stats(const std::string& campaign_id) {
  return db::read_scope([&](db::Session& s) {
    require_campaign(s, campaign_id);

    const auto links = links_in_campaign(s, campaign_id);
    OrderedCounter by_status;
    for (const auto& link : links) by_status.add(link.status);

    // Each participating prospect once, whatever the number of its participation rows.
    OrderedCounter by_category;
    if (!links.empty())
      for (const auto& category : s.column<std::string>(
               "SELECT category FROM prospect WHERE id IN (SELECT prospect_id FROM campaign_prospect WHERE "
               "campaign_id = ?)",
               campaign_id))
        by_category.add(category);
    auto& categories = by_category.entries();
    std::stable_sort(categories.begin(), categories.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });

    std::int64_t pending = 0, approved = 0;
    std::vector<std::string> draft_ids;
    for (auto& [id, status] :
         s.rows<std::string, std::string>("SELECT id, review_status FROM draft WHERE campaign_id = ?", campaign_id)) {
      draft_ids.push_back(std::move(id));
      if (status == "pending") ++pending;
      if (status == "approved") ++approved;
    }

    const std::vector<SentView> sent = load_sent_records(s, draft_ids);
    const std::vector<EventView> events = load_sent_events(s, sent, false);
    const auto sets = engagement_sets(events);
    const auto sent_total = static_cast<std::int64_t>(sent.size());
    const auto replied = static_cast<std::int64_t>(sets.replied_total());
    const auto replied_human = static_cast<std::int64_t>(sets.replied.size());
    const auto auto_replied = static_cast<std::int64_t>(sets.auto_replied.size());

    boost::json::object status_counts;
    for (auto& [status, n] : by_status.entries()) status_counts[status] = n;
    boost::json::array category_rows;
    for (auto& [category, n] : categories) category_rows.push_back(boost::json::object{{"category", category}, {"count", n}});

    boost::json::object out;
    out["prospects_total"] = static_cast<std::int64_t>(links.size());
    out["by_status"] = std::move(status_counts);
    out["by_category"] = std::move(category_rows);
    out["counts"] = boost::json::object{{"prospects", static_cast<std::int64_t>(links.size())},
                                        {"drafts_pending", pending},
                                        {"drafts_approved", approved},
                                        {"sent", sent_total},
                                        {"replied", replied},
                                        {"replied_human", replied_human},
                                        {"auto_replied", auto_replied}};
    out["send_stats"] = boost::json::object{{"sent_total", sent_total},
                                            {"opened", static_cast<std::int64_t>(sets.open.size())},
                                            {"clicked", static_cast<std::int64_t>(sets.click.size())},
                                            {"replied", replied},
                                            {"replied_human", replied_human},
                                            {"auto_replied", auto_replied},
                                            {"opt_out", static_cast<std::int64_t>(sets.opt_out.size())},
                                            {"bounced", static_cast<std::int64_t>(sets.bounced.size())}};
    out["pipeline_running"] = pipeline_running(campaign_id);
    out["send_running"] = send_running(campaign_id);
    return out;
  });
}

}  // namespace vokmar::campaigns
