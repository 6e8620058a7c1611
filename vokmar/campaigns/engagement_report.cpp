#include "vokmar/campaigns/engagement_report.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>
#include <utility>

#include <boost/json.hpp>

#include "vokmar/config/settings.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/campaigns.h"

namespace vokmar::campaigns {

double percentage(std::int64_t n, std::int64_t total) {
  if (total == 0) return 0.0;
  const double value = static_cast<double>(n) / static_cast<double>(total) * 100.0;
  // glibc prints the exact binary value rounded half to even, as round(x, 1) does.
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return std::strtod(text, nullptr);
}

namespace {

struct Counts {
  std::int64_t sent = 0, opened = 0, replied = 0;
};

// The days of the window: today - 29 days up to today, and a cheap test of whether an instant
// can fall inside it at all before its local date is worked out.
class Window {
 public:
  Window(date::year_month_day today, const date::time_zone* zone) : zone_(zone) {
    first_ = date::sys_days(today) - date::days(REPORT_DAYS - 1);
    // Every zone's offset is less than a day: an instant outside these bounds is outside the window.
    lo_ = first_ - date::days(2);
    hi_ = date::sys_days(today) + date::days(3);
  }
  // Index of the instant's local day in the window, or -1.
  int index(const core::DateTime& when) const {
    const core::Instant at = when.instant();
    if (at < lo_ || at >= hi_) return -1;
    const auto day = date::sys_days(core::local_date(when, zone_));
    const auto i = (day - first_).count();
    return i >= 0 && i < REPORT_DAYS ? static_cast<int>(i) : -1;
  }
  std::string label(int i) const { return date::format("%F", first_ + date::days(i)); }

 private:
  const date::time_zone* zone_;
  date::sys_days first_, lo_, hi_;
};

}  // namespace

boost::json::object engagement_report(const std::vector<SentView>& sent, const std::vector<EventView>& events,
                                      const std::unordered_map<std::string, std::string>& categories,
                                      date::year_month_day today, const date::time_zone* zone) {
  const auto sets = engagement_sets(events);
  const auto total = static_cast<std::int64_t>(sent.size());
  const auto opened = static_cast<std::int64_t>(sets.open.size());
  const auto clicked = static_cast<std::int64_t>(sets.click.size());
  const auto replied = static_cast<std::int64_t>(sets.replied_total());

  // Category groups in the order each key first appears among the sent records.
  std::vector<std::pair<std::string, Counts>> groups;
  std::unordered_map<std::string, std::size_t> group_index;
  for (const auto& r : sent) {
    auto c = categories.find(r.prospect_id);
    const std::string key = c == categories.end() ? std::string(MISSING_CATEGORY) : c->second;
    auto [it, fresh] = group_index.try_emplace(key, groups.size());
    if (fresh) groups.emplace_back(key, Counts{});
    Counts& g = groups[it->second].second;
    ++g.sent;
    if (sets.open.contains(r.tracking_id)) ++g.opened;
    if (sets.any_reply(r.tracking_id)) ++g.replied;
  }
  std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.second.sent > b.second.sent; });

  // The daily series counts events, not messages.
  const Window window(today, zone);
  std::array<Counts, REPORT_DAYS> days{};
  std::unordered_set<std::string> sent_ids;
  sent_ids.reserve(sent.size());
  for (const auto& r : sent) {
    sent_ids.insert(r.tracking_id);
    if (!r.sent_at) continue;
    if (int i = window.index(*r.sent_at); i >= 0) ++days[static_cast<std::size_t>(i)].sent;
  }
  for (const auto& e : events) {
    const bool open = e.event_type == "open";
    const bool reply = e.event_type == "replied" || e.event_type == "auto_replied";
    if (!open && !reply) continue;
    const int i = window.index(e.timestamp);
    if (i < 0 || !sent_ids.contains(e.tracking_id)) continue;
    if (open)
      ++days[static_cast<std::size_t>(i)].opened;
    else
      ++days[static_cast<std::size_t>(i)].replied;
  }

  boost::json::array by_category;
  for (const auto& [key, g] : groups)
    by_category.push_back(boost::json::object{{"category", key},
                                              {"sent", g.sent},
                                              {"opened", g.opened},
                                              {"replied", g.replied},
                                              {"replied_pct", percentage(g.replied, g.sent)}});
  boost::json::array by_day;
  for (int i = 0; i < REPORT_DAYS; ++i) {
    const Counts& d = days[static_cast<std::size_t>(i)];
    by_day.push_back(
        boost::json::object{{"date", window.label(i)}, {"sent", d.sent}, {"opened", d.opened}, {"replied", d.replied}});
  }

  boost::json::object out;
  out["sent_total"] = total;
  out["opened"] = opened;
  out["opened_pct"] = percentage(opened, total);
  out["clicked"] = clicked;
  out["clicked_pct"] = percentage(clicked, total);
  out["replied"] = replied;
  out["replied_pct"] = percentage(replied, total);
  out["replied_human"] = static_cast<std::int64_t>(sets.replied.size());
  out["auto_replied"] = static_cast<std::int64_t>(sets.auto_replied.size());
  out["bounced"] = static_cast<std::int64_t>(sets.bounced.size());
  out["opted_out"] = static_cast<std::int64_t>(sets.opt_out.size());
  out["by_category"] = std::move(by_category);
  out["by_day"] = std::move(by_day);
  return out;
}

boost::json::object tracking_stats(const std::string& campaign_id) {
  const date::time_zone* zone = core::resolve_timezone(get_settings().send_timezone);
  struct Read {
    std::vector<SentView> sent;
    std::vector<EventView> events;
    std::unordered_map<std::string, std::string> categories;
  };
  Read read = db::read_scope([&](db::Session& s) {
    require_campaign(s, campaign_id);
    Read r;
    r.sent = load_sent_records(s, campaign_draft_ids(s, campaign_id));
    if (r.sent.empty()) return r;
    r.events = load_sent_events(s, r.sent);
    for (auto& p : s.select_in<models::Prospect>("id", sent_prospect_ids(r.sent)))
      r.categories.emplace(std::move(p.id), std::move(p.category.get()));
    return r;
  });
  const auto today = core::local_date(core::utc_datetime(core::now_utc()), zone);
  return engagement_report(read.sent, read.events, read.categories, today, zone);
}

}  // namespace vokmar::campaigns
