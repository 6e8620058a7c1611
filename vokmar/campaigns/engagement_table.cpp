#include "vokmar/campaigns/engagement_table.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include <boost/json.hpp>

#include "vokmar/campaigns/engagement.h"
#include "vokmar/campaigns/paging.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/campaigns.h"

namespace vokmar::campaigns {

boost::json::object EngagementRow::to_json() const {
  boost::json::object o;
  o["prospect_id"] = prospect_id;
  o["full_name"] = full_name;
  o["email"] = email;
  o["company"] = company;
  o["category"] = category;
  if (sent_at)
    o["sent_at"] = *sent_at;
  else
    o["sent_at"] = nullptr;
  o["opened"] = opened;
  o["clicked"] = clicked;
  o["replied"] = replied;
  o["opted_out"] = opted_out;
  o["status"] = status;
  return o;
}

boost::json::object EngagementPage::to_json() const {
  boost::json::array rows;
  rows.reserve(items.size());
  for (const auto& r : items) rows.push_back(r.to_json());
  boost::json::object o;
  o["items"] = std::move(rows);
  o["total"] = total;
  o["page"] = page;
  o["page_size"] = page_size;
  return o;
}

namespace {

struct ProspectRow {
  std::string full_name, email, company, category, status;
};

bool kept(const EngagementRow& row, const std::string& filter) {
  if (filter == "open") return row.opened;
  if (filter == "click") return row.clicked;
  if (filter == "reply") return row.replied;
  if (filter == "opt_out") return row.opted_out;
  return false;
}

}  // namespace

EngagementPage tracking_prospects(const std::string& campaign_id, const std::optional<std::string>& event_type,
                                  std::int64_t page, std::int64_t page_size) {
  struct Read {
    std::vector<SentView> sent;
    std::vector<EventView> events;
    std::unordered_map<std::string, ProspectRow> prospects;
  };
  Read read = db::read_scope([&](db::Session& s) {
    require_campaign(s, campaign_id);
    Read r;
    r.sent = load_sent_records(s, campaign_draft_ids(s, campaign_id));
    if (r.sent.empty()) return r;
    r.events = load_sent_events(s, r.sent, false);
    for (auto& p : s.select_in<models::Prospect>("id", sent_prospect_ids(r.sent)))
      r.prospects.emplace(std::move(p.id), ProspectRow{std::move(p.full_name.get()), std::move(p.email.get()),
                                                       std::move(p.company_name), std::move(p.category.get()),
                                                       std::move(p.status)});
    return r;
  });

  const auto sets = engagement_sets(read.events);
  const bool filtering = event_type && !event_type->empty();
  std::vector<EngagementRow> rows;
  rows.reserve(read.sent.size());
  for (auto& r : read.sent) {
    auto p = read.prospects.find(r.prospect_id);
    if (p == read.prospects.end()) continue;
    EngagementRow row{.prospect_id = r.prospect_id,
                      .full_name = p->second.full_name,
                      .email = p->second.email,
                      .company = p->second.company,
                      .category = p->second.category,
                      .sent_at = r.sent_at ? std::optional<std::string>(core::isoformat(*r.sent_at)) : std::nullopt,
                      .opened = sets.open.contains(r.tracking_id),
                      .clicked = sets.click.contains(r.tracking_id),
                      .replied = sets.replied.contains(r.tracking_id),
                      .opted_out = sets.opt_out.contains(r.tracking_id),
                      .status = p->second.status};
    if (filtering && !kept(row, *event_type)) continue;
    rows.push_back(std::move(row));
  }
  // Newest send first by the UTC texts; a row without a send time sorts as "" (last).
  std::stable_sort(rows.begin(), rows.end(), [](const EngagementRow& a, const EngagementRow& b) {
    static const std::string none;
    return (a.sent_at ? *a.sent_at : none) > (b.sent_at ? *b.sent_at : none);
  });

  EngagementPage out;
  out.total = static_cast<std::int64_t>(rows.size());
  out.page = page;
  out.page_size = page_size;
  const auto bounds = page_bounds(page, page_size, rows.size());
  out.items.assign(std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(bounds.begin)),
                   std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(bounds.end)));
  return out;
}

}  // namespace vokmar::campaigns
