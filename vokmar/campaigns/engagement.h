#pragma once
// What a campaign's sent mail got back, as the dashboard, the engagement report and the
// per-prospect table count it. A sent record is a send attempt of one of the campaign's drafts
// that the transport accepted (status "sent"); the campaign's events are the tracking events
// carrying the tracking id of one of its sent records. Failed attempts and their events are never
// read. Engagement is counted per sent message (distinct tracking ids), never per event.
//
// A campaign can hold 100,000 messages and several events each: the ids are kept sorted
// (SortedIds), a table the campaign holds a large share of is read in one pass through an index
// in id order and matched by walking both side by side, and every later test is a lookup by
// number.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "vokmar/campaigns/id_index.h"
#include "vokmar/campaigns/sorted_ids.h"
#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"

namespace vokmar::campaigns {

// The kinds of tracking event, one bit each.
enum EventBit : std::uint8_t {
  EVENT_OPEN = 1,
  EVENT_CLICK = 2,
  EVENT_REPLIED = 4,
  EVENT_AUTO_REPLIED = 8,
  EVENT_BOUNCED = 16,
  EVENT_OPT_OUT = 32,
};
// The bit of an event type ("open", "click", "replied", "auto_replied", "bounced", "opt_out"); 0
// for any other text.
std::uint8_t event_bit(std::string_view event_type);

struct SentRecord {
  std::uint32_t tracking = 0;  // tracking number (CampaignSends::tracking_text)
  std::uint32_t prospect = 0;  // number in CampaignSends::prospect_ids
  std::optional<core::DateTime> sent_at;
};

// The campaign's sent records in the order the store answers a query by draft (by draft id, then
// tracking id, as the index of send attempts by draft holds them), with the kinds of event each
// message got.
struct CampaignSends {
  std::vector<SentRecord> records;
  // The messages' tracking ids when their events were read: tracking numbers are numbers in it.
  // Otherwise a tracking number is the place of its record in reading order, its text in
  // `record_trackings` (a message sent twice then has two numbers).
  SortedIds tracking_ids;
  TextList record_trackings;
  SortedIds prospect_ids;
  std::vector<std::uint8_t> kinds;  // by tracking number: the bits of the kinds of its events

  std::string_view tracking_text(std::uint32_t n) const {
    return record_trackings.empty() ? tracking_ids.text(n) : record_trackings.text(n);
  }

  bool got(const SentRecord& r, std::uint8_t bits) const { return (kinds[r.tracking] & bits) != 0; }
  // Number of messages (distinct tracking ids) with an event of any of the kinds in `bits`.
  std::int64_t messages_with(std::uint8_t bits) const;
};

// Sees each of the campaign's events of a known kind: its message's tracking number, its kind and
// the row, whose column 2 is the event's stored timestamp.
using EventVisitor = std::function<void(std::uint32_t tracking, std::uint8_t kind, sqlite3_stmt* row)>;

// What a reader of the sent records needs besides their messages and events.
struct SendsReading {
  bool prospects = true;  // the records' prospect numbers
  bool sent_at = true;    // the records' send times
  // The kinds of every message's events; without them `kinds` holds zeros, for a reader that
  // needs the events of a few messages only (read_event_kinds).
  bool events = true;
  EventVisitor on_event;  // sees each event, when given
  // Sees each of the campaign's drafts, of every review status, as the row (id, review_status),
  // in id order.
  std::function<void(sqlite3_stmt*)> on_draft;
};

// Reads the sent records of the campaign's drafts and the kinds of their events. The campaign is
// not looked up.
CampaignSends read_campaign_sends(db::Session& s, const std::string& campaign_id, const SendsReading& reading = {});

// Fills `sends.kinds` for the tracking numbers `trackings` alone, looking
// their events up by tracking id.
void read_event_kinds(db::Session& s, CampaignSends& sends, const std::vector<std::uint32_t>& trackings);

// A text column of the current row ("" for NULL); valid until the statement moves on.
inline std::string_view column_text(sqlite3_stmt* st, int i) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
  if (text == nullptr) return {};
  return {text, static_cast<std::size_t>(sqlite3_column_bytes(st, i))};
}

// Calls `f(number, stmt)` for each row of `select` whose first column is one of `ids`, with the
// number of that id. `select` is "SELECT <column>, ... FROM <table>" without a WHERE; `last_rowid`
// asks the table's largest rowid. When the ids are a large share of the table, the table is read
// in one pass (rows in rowid order); otherwise the rows are found through the index of `column`.
void for_each_row_among(db::Session& s, const db::Sql& select, const db::Sql& last_rowid, std::string_view column,
                        const IdIndex& ids, const std::function<void(std::uint32_t, sqlite3_stmt*)>& f);

// The same for ids kept sorted: `select` + " ORDER BY <column>" must come from an index that holds
// every column it reads, so that the one pass reads no table rows; rows arrive in `column` order.
void for_each_row_among(db::Session& s, const db::Sql& select, const db::Sql& last_rowid, std::string_view column,
                        const SortedIds& ids, const std::function<void(std::uint32_t, sqlite3_stmt*)>& f);

// True when the campaign exists.
bool campaign_exists(db::Session& s, const std::string& campaign_id);
// CampaignNotFoundError ("Campagna non trovata") unless the campaign exists.
void require_campaign(db::Session& s, const std::string& campaign_id);

}  // namespace vokmar::campaigns
