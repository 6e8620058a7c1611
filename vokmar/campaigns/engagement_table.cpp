#include "vokmar/campaigns/engagement_table.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>

#include <boost/json.hpp>

#include "vokmar/campaigns/engagement.h"
#include "vokmar/campaigns/paging.h"
#include "vokmar/db/engine.h"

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

// The longest page whose events are looked up by tracking id.
constexpr std::int64_t LOOKED_UP_PAGE_MAX = 1000;

// The kinds of event that keep a row under the filter `event_type`; 0 keeps none.
std::uint8_t filter_bits(const std::string& event_type) {
  if (event_type == "open") return EVENT_OPEN;
  if (event_type == "click") return EVENT_CLICK;
  if (event_type == "reply") return EVENT_REPLIED;
  if (event_type == "opt_out") return EVENT_OPT_OUT;
  return 0;
}

}  // namespace

std::int64_t walk_tracking_prospects(db::Session& s, const std::string& campaign_id,
                                     const std::optional<std::string>& event_type, std::int64_t page,
                                     std::int64_t page_size, const TableWalk& walk) {
  require_campaign(s, campaign_id);
  const bool filtering = event_type && !event_type->empty();
  const std::uint8_t wanted = filtering ? filter_bits(*event_type) : 0;
  if (filtering && wanted == 0) return 0;  // a value that is no filter keeps no row
  // Without a filter only the page's rows need their flags: the events of an ordinary page are
  // read by its tracking ids once the page is known. A long page (the export's) reads them all in
  // one pass, cheaper than that many lookups.
  const bool every_event = filtering || page_size > LOOKED_UP_PAGE_MAX;
  CampaignSends sends = read_campaign_sends(s, campaign_id, {.events = every_event});
  if (sends.records.empty()) return 0;

  // A record whose prospect no longer exists yields no row. Where each prospect lies in the store
  // is kept for reading the page's prospects.
  std::vector<char> exists(sends.prospect_ids.size(), 0);
  std::vector<std::int64_t> rowid_of(sends.prospect_ids.size(), 0);
  for_each_row_among(s, "SELECT id, rowid FROM prospect", "SELECT coalesce(max(rowid), 0) FROM prospect", "id",
                     sends.prospect_ids, [&](std::uint32_t prospect, sqlite3_stmt* st) {
                       exists[prospect] = 1;
                       rowid_of[prospect] = sqlite3_column_int64(st, 1);
                     });
  std::vector<std::uint32_t> kept;
  kept.reserve(sends.records.size());
  for (std::uint32_t i = 0; i < sends.records.size(); ++i) {
    const SentRecord& r = sends.records[i];
    if (!exists[r.prospect] || (filtering && !sends.got(r, wanted))) continue;
    kept.push_back(i);
  }

  const auto total = static_cast<std::int64_t>(kept.size());
  const auto bounds = page_bounds(page, page_size, kept.size());
  if (bounds.begin == bounds.end) return total;
  // Newest send first, a row without a send time last, equal times in reading order: each row's
  // key is its time's complement (larger times come first, a missing one, the least, last) beside
  // its place, sorted together so that the sort reads no other memory.
  std::vector<std::pair<std::int64_t, std::uint32_t>> order;
  order.reserve(kept.size());
  for (const auto i : kept) {
    const auto& at = sends.records[i].sent_at;
    order.emplace_back(~(at ? at->instant().time_since_epoch().count() : INT64_MIN), i);
  }
  // Only the rows up to the page's end need their places.
  if (bounds.end * 4 < order.size()) {
    const auto end = order.begin() + static_cast<std::ptrdiff_t>(bounds.end);
    std::nth_element(order.begin(), end, order.end());
    std::sort(order.begin(), end);
  } else {
    std::sort(order.begin(), order.end());
  }
  for (std::size_t k = 0; k < bounds.end; ++k) kept[k] = order[k].second;
  if (!every_event) {
    std::vector<std::uint32_t> shown;
    shown.reserve(bounds.end - bounds.begin);
    for (std::size_t k = bounds.begin; k < bounds.end; ++k) shown.push_back(sends.records[kept[k]].tracking);
    read_event_kinds(s, sends, shown);
  }

  // Only the page's prospects are read whole: by id when they are few, otherwise in one pass over
  // the table in store order, matched by their place in it.
  std::vector<std::pair<std::int64_t, std::uint32_t>> on_page;  // (rowid, prospect number), in rowid order
  on_page.reserve(bounds.end - bounds.begin);
  for (std::size_t k = bounds.begin; k < bounds.end; ++k) {
    const std::uint32_t p = sends.records[kept[k]].prospect;
    on_page.emplace_back(rowid_of[p], p);
  }
  std::sort(on_page.begin(), on_page.end());
  on_page.erase(std::unique(on_page.begin(), on_page.end()), on_page.end());
  std::vector<std::uint32_t> slot_of(sends.prospect_ids.size(), 0);
  for (std::uint32_t i = 0; i < on_page.size(); ++i) slot_of[on_page[i].second] = i;
  if (walk.sized) walk.sized(on_page.size(), bounds.end - bounds.begin);
  const auto rows = s.scalar<std::int64_t>("SELECT coalesce(max(rowid), 0) FROM prospect").value_or(0);
  if (static_cast<std::int64_t>(on_page.size()) * 8 >= rows) {
    std::size_t next = 0;
    s.for_each_row("SELECT rowid, full_name, email, company_name, category, status FROM prospect ORDER BY rowid",
                   [&](sqlite3_stmt* st) {
                     const std::int64_t rowid = sqlite3_column_int64(st, 0);
                     while (next < on_page.size() && on_page[next].first < rowid) ++next;
                     if (next < on_page.size() && on_page[next].first == rowid)
                       walk.prospect(static_cast<std::uint32_t>(next), st);
                   });
  } else {
    std::vector<std::string> ids;
    ids.reserve(on_page.size());
    for (const auto& [rowid, p] : on_page) ids.emplace_back(sends.prospect_ids.text(p));
    s.for_each_row_in("SELECT id, full_name, email, company_name, category, status FROM prospect", "id", ids,
                      [&](sqlite3_stmt* st) {
                        const std::uint32_t p = sends.prospect_ids.find(column_text(st, 0));
                        if (p != SortedIds::NONE) walk.prospect(slot_of[p], st);
                      });
  }
  for (std::size_t k = bounds.begin; k < bounds.end; ++k) {
    const SentRecord& r = sends.records[kept[k]];
    walk.row(r, slot_of[r.prospect], sends);
  }
  return total;
}

EngagementPage tracking_prospects(const std::string& campaign_id, const std::optional<std::string>& event_type,
                                  std::int64_t page, std::int64_t page_size) {
  EngagementPage out;
  out.page = page;
  out.page_size = page_size;
  db::read_scope([&](db::Session& s) {
    std::vector<ProspectRow> prospects;
    const TableWalk walk{
        .sized =
            [&](std::size_t count, std::size_t rows) {
              prospects.resize(count);
              out.items.reserve(rows);
            },
        .prospect =
            [&](std::uint32_t slot, sqlite3_stmt* st) {
              prospects[slot] = ProspectRow{std::string(column_text(st, 1)), std::string(column_text(st, 2)),
                                            std::string(column_text(st, 3)), std::string(column_text(st, 4)),
                                            std::string(column_text(st, 5))};
            },
        .row =
            [&](const SentRecord& r, std::uint32_t slot, const CampaignSends& sends) {
              const ProspectRow& p = prospects[slot];
              out.items.push_back(EngagementRow{
                  .prospect_id = std::string(sends.prospect_ids.text(r.prospect)),
                  .full_name = p.full_name,
                  .email = p.email,
                  .company = p.company,
                  .category = p.category,
                  .sent_at = r.sent_at ? std::optional<std::string>(core::isoformat(*r.sent_at)) : std::nullopt,
                  .opened = sends.got(r, EVENT_OPEN),
                  .clicked = sends.got(r, EVENT_CLICK),
                  .replied = sends.got(r, EVENT_REPLIED),
                  .opted_out = sends.got(r, EVENT_OPT_OUT),
                  .status = p.status});
            }};
    out.total = walk_tracking_prospects(s, campaign_id, event_type, page, page_size, walk);
  });
  return out;
}

}  // namespace vokmar::campaigns
