/*
 * Builds the inbox of one campaign inside a single read scope. It loads the campaign's sends keyed
 * by tracking id, then the events of the wanted types, then the prospects those events name, and
 * joins the three in memory into items sorted by time. The totals come from a query of their own,
 * because the items depend on the kind asked and leave out deleted prospects. A campaign with no
 * sends returns early with the same shape.
 */
#include "vokmar/campaigns/replies_inbox.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "vokmar/campaigns/engagement.h"
#include "vokmar/core/text/text.h"
#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"

namespace vokmar::campaigns {

namespace {

struct SendRow {
  std::string draft_id;
  std::optional<core::DateTime> sent_at;
  std::string draft_subject;
};

struct ProspectRow {
  std::string full_name, email, company;
};

// The event types a kind selects; "auto_replied" belongs to none.
std::vector<std::string> wanted_types(const std::string& kind) {
  if (kind == "replied") return {"replied"};
  if (kind == "opted_out") return {"opt_out"};
  if (kind == "bounced") return {"bounced"};
  return {"replied", "opt_out", "bounced"};
}

// The stored metadata as an object: only a text that begins with "{" once trimmed is decoded;
// anything that does not decode to an object is an empty object.
boost::json::object metadata_of(const std::string& raw) {
  const std::string_view text = core::text::strip(raw);
  if (!text.starts_with("{")) return {};
  boost::system::error_code ec;
  // With an error code a malformed text is reported instead of thrown, so one bad row cannot fail
  // the whole inbox.
  boost::json::value v = boost::json::parse(text, ec);
  if (ec || !v.is_object()) return {};
  // The object is a reference into the local value, so without the move it would be copied.
  return std::move(v.as_object());
}

// The value keeps its JSON type, so a stored number 5 is answered as 5 and not as text. A missing
// key becomes null, which gives each item the same set of keys.
boost::json::value member_or_null(const boost::json::object& o, std::string_view key) {
  auto it = o.find(key);
  return it == o.end() ? boost::json::value(nullptr) : it->value();
}

// The send records of the campaign's drafts, of every status, with their draft's subject.
constexpr const char* CAMPAIGN_TRACKING_IDS =
    "SELECT s.tracking_id FROM send_record s JOIN draft d ON d.id = s.draft_id WHERE d.campaign_id = ?";

}  // namespace

boost::json::object replies_inbox(const std::string& campaign_id, const std::string& kind) {
  const auto types = wanted_types(kind);
  return db::read_scope([&](db::Session& s) {
    // Comes first so that an unknown campaign raises an error instead of looking like an empty
    // inbox.
    require_campaign(s, campaign_id);
    // The zeros matter because the grouped count below gives no row for a type that has no events.
    boost::json::object counts{{"replied", 0}, {"opted_out", 0}, {"bounced", 0}};
    boost::json::object out;

    // A later record with the same tracking id replaces an earlier one.
    std::unordered_map<std::string, SendRow> sends;
    for (auto& [tracking_id, draft_id, sent_at, subject] :
         s.rows<std::string, std::string, std::optional<core::DateTime>, std::string>(
             "SELECT s.tracking_id, s.draft_id, s.sent_at, d.subject FROM send_record s JOIN draft d ON d.id = "
             "s.draft_id WHERE d.campaign_id = ?",
             campaign_id))
      sends.insert_or_assign(std::move(tracking_id), SendRow{std::move(draft_id), sent_at, std::move(subject)});
    // Events are reached only through the tracking ids of these sends, so with none of them the
    // later queries could find nothing.
    if (sends.empty()) {
      out["items"] = boost::json::array();
      out["counts"] = std::move(counts);
      return out;
    }

    // The wanted types are at most three; unused places repeat the first.
    const std::string& t0 = types[0];
    // The query has a fixed three places. For "opted_out" all three hold "opt_out", which selects
    // the same rows as one would, since IN does not return a row twice for a repeated value. The
    // references point into types, which outlives this lambda.
    const std::string& t1 = types.size() > 1 ? types[1] : types[0];
    const std::string& t2 = types.size() > 2 ? types[2] : types[0];
    const auto events = s.rows<std::string, std::string, std::string, std::string, core::DateTime, std::string>(
        db::Sql::assembled(std::string("SELECT id, prospect_id, tracking_id, event_type, timestamp, event_metadata "
                                       "FROM tracking_event WHERE event_type IN (?, ?, ?) AND tracking_id IN (") +
                           CAMPAIGN_TRACKING_IDS + ")"),
        t0, t1, t2, campaign_id);

    // The query repeats the event filter as a subselect, so it binds the same four values in the
    // same order and needs no placeholder per prospect. A change to the event filter has to be
    // made here too.
    std::unordered_map<std::string, ProspectRow> prospects;
    if (!events.empty())
      for (auto& [id, full_name, email, company] : s.rows<std::string, std::string, std::string, std::string>(
               db::Sql::assembled(std::string("SELECT id, full_name, email, company_name FROM prospect WHERE id IN "
                                              "(SELECT prospect_id FROM tracking_event WHERE event_type IN (?, ?, ?) "
                                              "AND tracking_id IN (") +
                                  CAMPAIGN_TRACKING_IDS + "))"),
               t0, t1, t2, campaign_id))
        prospects.emplace(std::move(id), ProspectRow{std::move(full_name), std::move(email), std::move(company)});

    struct Item {
      std::string timestamp;
      boost::json::object json;
    };
    std::vector<Item> items;
    for (const auto& [id, prospect_id, tracking_id, event_type, timestamp, raw_metadata] : events) {
      auto p = prospects.find(prospect_id);
      // The prospect has been deleted, so there is nobody to show. The event still enters the
      // totals below.
      if (p == prospects.end()) continue;
      auto send = sends.find(tracking_id);
      const auto meta = metadata_of(raw_metadata);
      Item item{core::isoformat(timestamp), {}};
      // A reference into item, to be used only until item is moved into the list.
      boost::json::object& o = item.json;
      o["id"] = id;
      o["tracking_id"] = tracking_id;
      // The stored type "opt_out" is answered under the name callers use in `kind`; the other two
      // names are the same on both sides.
      o["kind"] = event_type == "opt_out" ? std::string("opted_out") : event_type;
      o["timestamp"] = item.timestamp;
      o["prospect_id"] = prospect_id;
      o["prospect_full_name"] = p->second.full_name;
      o["prospect_email"] = p->second.email;
      o["prospect_company"] = p->second.company;
      o["draft_subject"] = send == sends.end() ? std::string() : send->second.draft_subject;
      if (send != sends.end() && send->second.sent_at)
        o["sent_at"] = core::isoformat(*send->second.sent_at);
      else
        o["sent_at"] = nullptr;
      o["reply_subject"] = member_or_null(meta, "reply_subject");
      o["reply_preview"] = member_or_null(meta, "body_preview");
      o["reply_from"] = member_or_null(meta, "from_email");
      o["received_at"] = member_or_null(meta, "received_at");
      items.push_back(std::move(item));
    }
    // Comparing the written instants gives the order in time because they share one layout and
    // offset. With a fraction, "10:00:00.500000+00:00" ranks above "10:00:00+00:00" since "."
    // sorts after "+". Equal instants keep the order in which the query returned them.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.timestamp > b.timestamp; });

    // The totals count every reply, opt-out and bounce, whatever the kind asked and even when the
    // prospect is gone.
    for (const auto& [event_type, n] : s.rows<std::string, std::int64_t>(
             db::Sql::assembled(std::string("SELECT event_type, count(*) FROM tracking_event WHERE event_type IN "
                                            "('replied', 'opt_out', 'bounced') AND tracking_id IN (") +
                                CAMPAIGN_TRACKING_IDS + ") GROUP BY event_type"),
             campaign_id)) {
      if (event_type == "replied") counts["replied"] = n;
      if (event_type == "opt_out") counts["opted_out"] = n;
      if (event_type == "bounced") counts["bounced"] = n;
    }

    boost::json::array list;
    list.reserve(items.size());
    // Only the JSON part is moved out; the separate timestamp was needed just for sorting.
    for (auto& item : items) list.push_back(std::move(item.json));
    out["items"] = std::move(list);
    out["counts"] = std::move(counts);
    return out;
  });
}

}  // namespace vokmar::campaigns
