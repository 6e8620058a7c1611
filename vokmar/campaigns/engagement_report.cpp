/*
 * Reads a campaign's sent records and their events in one unit of work and turns them into a JSON
 * object of totals, category groups and a daily series. Opens and replies are added to their local
 * day while the events are being read; totals and groups are counted afterwards from the loaded
 * records, once per message. Both paths ask the same Window for the day, so it and the day
 * counters must exist before the read begins. Categories are read after the sends, because they
 * are stored by the prospect numbers which that read hands out.
 */
#include "vokmar/campaigns/engagement_report.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <date/date.h>
#include <date/tz.h>

#include "vokmar/campaigns/engagement.h"
#include "vokmar/campaigns/local_clock.h"
#include "vokmar/config/settings.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/columns.h"

namespace vokmar::campaigns {

double percentage(std::int64_t n, std::int64_t total) {
  // Returning early keeps a division by zero, which would give NaN or infinity, out of the report.
  if (total == 0) return 0.0;
  const double value = static_cast<double>(n) / static_cast<double>(total) * 100.0;
  // glibc prints the exact binary value rounded half to even, as round(x, 1) does.
  char text[64];
  // Printing and parsing back yields the double nearest to the one-decimal text: 1 of 16 is 6.25,
  // printed as "6.2". Both calls follow the same locale, so the decimal point matches.
  std::snprintf(text, sizeof text, "%.1f", value);
  return std::strtod(text, nullptr);
}

namespace {

// In a category group these count messages, in a day they count events: one message opened three
// times adds one to its group and three to the days.
struct Counts {
  std::int64_t sent = 0, opened = 0, replied = 0;
};

// The days of the window: today - 29 days up to today, and a cheap test of whether an instant
// can fall inside it at all before its local date is worked out.
class Window {
 public:
  Window(date::year_month_day today, const date::time_zone* zone) : clock_(zone) {
    first_ = date::sys_days(today) - date::days(REPORT_DAYS - 1);
    // Every zone's offset is less than a day: an instant outside these bounds is outside the window.
    lo_ = first_ - date::days(2);
    // Exclusive, with room to spare: the last local day ends less than two days after today's
    // midnight in UTC.
    hi_ = date::sys_days(today) + date::days(3);
  }
  // Index of the instant's local day in the window, or -1.
  int index(const core::DateTime& when) {
    const core::Instant at = when.instant();
    if (at < lo_ || at >= hi_) return -1;
    const auto day = clock_.local_day(at);
    const auto i = (day.time_since_epoch() - first_.time_since_epoch()).count();
    // The rough bounds let neighbouring days through, so the exact check is still needed; callers
    // use the result directly as an array index.
    return i >= 0 && i < REPORT_DAYS ? static_cast<int>(i) : -1;
  }
  std::string label(int i) const { return date::format("%F", first_ + date::days(i)); }

 private:
  LocalClock clock_;
  // first_ holds a calendar date of the zone, while lo_ and hi_ are compared with instants.
  date::sys_days first_, lo_, hi_;
};

}  // namespace

boost::json::object tracking_stats(const std::string& campaign_id) {
  const date::time_zone* zone = core::resolve_timezone(get_settings().send_timezone);
  const auto today = core::local_date(core::utc_datetime(core::now_utc()), zone);
  Window window(today, zone);

  // The daily series counts events, not messages; every event read belongs to a sent record.
  std::array<Counts, REPORT_DAYS> days{};
  struct Read {
    CampaignSends sends;
    IdIndex categories;
    std::vector<std::uint32_t> category_of;  // by prospect number; NONE: the prospect is gone
  };
  Read read = db::read_scope([&](db::Session& s) {
    // Comes first so that an unknown id throws and is not reported as a campaign with zero sends.
    require_campaign(s, campaign_id);
    Read r;
    SendsReading reading;
    reading.on_event = [&](std::uint32_t, std::uint8_t kind, sqlite3_stmt* st) {
      const bool open = kind == EVENT_OPEN;
      if (!open && kind != EVENT_REPLIED && kind != EVENT_AUTO_REPLIED) return;
      core::DateTime when{};
      // One unreadable time ends the whole report, so the series is never silently short.
      if (!models::read_value(st, 2, when)) throw db::OperationalError("unreadable instant of a tracking event");
      const int i = window.index(when);
      // Only the series drops such an event; its message still counts in the totals.
      if (i < 0) return;
      if (open)
        ++days[static_cast<std::size_t>(i)].opened;
      else
        ++days[static_cast<std::size_t>(i)].replied;
    };
    r.sends = read_campaign_sends(s, campaign_id, reading);
    // Prospects that the next read doesn't find keep NONE and end up in the missing group.
    r.category_of.assign(r.sends.prospect_ids.size(), IdIndex::NONE);
    for_each_row_among(s, "SELECT id, category FROM prospect", "SELECT coalesce(max(rowid), 0) FROM prospect", "id",
                       r.sends.prospect_ids, [&](std::uint32_t prospect, sqlite3_stmt* st) {
                         r.category_of[prospect] = r.categories.add(column_text(st, 1));
                       });
    return r;
  });
  const CampaignSends& sends = read.sends;

  // Category groups in the order each key first appears among the sent records.
  IdIndex keys;
  std::vector<Counts> groups;
  for (const auto& rec : sends.records) {
    const std::uint32_t c = read.category_of[rec.prospect];
    const std::uint32_t g = keys.add(c == IdIndex::NONE ? std::string_view(MISSING_CATEGORY) : read.categories.text(c));
    // Keys are numbered from 0 as they first appear, so a number equal to the size is a new group:
    // Hotel, Bar, Hotel gives 0, 1, 0.
    if (g == groups.size()) groups.emplace_back();
    Counts& counts = groups[g];
    ++counts.sent;
    if (sends.got(rec, EVENT_OPEN)) ++counts.opened;
    if (sends.got(rec, EVENT_REPLIED | EVENT_AUTO_REPLIED)) ++counts.replied;
    // A record without a send time counts in the total and its group but on no day.
    if (rec.sent_at)
      if (int i = window.index(*rec.sent_at); i >= 0) ++days[static_cast<std::size_t>(i)].sent;
  }
  std::vector<std::uint32_t> order(groups.size());
  for (std::uint32_t g = 0; g < order.size(); ++g) order[g] = g;
  // Indices are sorted, not groups, since the same number finds the key's text. Stability keeps
  // equal groups in order of first appearance.
  std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return groups[a].sent > groups[b].sent; });

  const auto total = static_cast<std::int64_t>(sends.records.size());
  const auto opened = sends.messages_with(EVENT_OPEN);
  const auto clicked = sends.messages_with(EVENT_CLICK);
  // The joint mask counts a message with both kinds of reply once, so this can be less than
  // replied_human plus auto_replied.
  const auto replied = sends.messages_with(EVENT_REPLIED | EVENT_AUTO_REPLIED);

  boost::json::array by_category;
  for (const auto g : order) {
    const Counts& c = groups[g];
    by_category.push_back(boost::json::object{{"category", keys.text(g)},
                                              {"sent", c.sent},
                                              {"opened", c.opened},
                                              {"replied", c.replied},
                                              {"replied_pct", percentage(c.replied, c.sent)}});
  }
  boost::json::array by_day;
  // Days without activity are written too, so the series has REPORT_DAYS entries, oldest first.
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
  out["replied_human"] = sends.messages_with(EVENT_REPLIED);
  out["auto_replied"] = sends.messages_with(EVENT_AUTO_REPLIED);
  out["bounced"] = sends.messages_with(EVENT_BOUNCED);
  out["opted_out"] = sends.messages_with(EVENT_OPT_OUT);
  out["by_category"] = std::move(by_category);
  out["by_day"] = std::move(by_day);
  return out;
}

}  // namespace vokmar::campaigns
