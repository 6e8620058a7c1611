/*
 * Gathers the sent messages of one campaign and folds their tracking events into one byte of bits
 * per tracking number. read_campaign_sends goes from drafts to send records to tracking events,
 * each stage giving the next a sorted id list, and for_each_row_among chooses how the table is
 * scanned. A caller that turns events off gets zeroed kinds and can pass the same CampaignSends to
 * read_event_kinds for chosen numbers. A campaign id without drafts yields an empty result, so
 * callers that must reject an unknown campaign use require_campaign.
 */
#include "vokmar/campaigns/engagement.h"

#include <algorithm>
#include <utility>

#include "vokmar/campaigns/errors.h"
#include "vokmar/models/columns.h"

namespace vokmar::campaigns {

// The match is exact, case included, so "Open" gives 0.
std::uint8_t event_bit(std::string_view event_type) {
  if (event_type == "open") return EVENT_OPEN;
  if (event_type == "click") return EVENT_CLICK;
  if (event_type == "replied") return EVENT_REPLIED;
  if (event_type == "auto_replied") return EVENT_AUTO_REPLIED;
  if (event_type == "bounced") return EVENT_BOUNCED;
  if (event_type == "opt_out") return EVENT_OPT_OUT;
  return 0;
}

// A message with several matching kinds counts once: kinds {1, 3, 4} with bits 3 (open or click)
// give 2.
std::int64_t CampaignSends::messages_with(std::uint8_t bits) const {
  std::int64_t n = 0;
  for (const std::uint8_t k : kinds)
    if ((k & bits) != 0) ++n;
  return n;
}

void for_each_row_among(db::Session& s, const db::Sql& select, const db::Sql& last_rowid, std::string_view column,
                        const IdIndex& ids, const std::function<void(std::uint32_t, sqlite3_stmt*)>& f) {
  if (ids.empty()) return;
  // Both routes need this lookup: the full pass also delivers rows of other ids, which must be
  // dropped.
  const auto visit = [&](sqlite3_stmt* st) {
    const std::uint32_t n = ids.find(column_text(st, 0));
    if (n != IdIndex::NONE) f(n, st);
  };
  // One pass costs about as much as eight index lookups per wanted row.
  const auto rows = s.scalar<std::int64_t>(last_rowid).value_or(0);
  // With 1,000 ids, a largest rowid of 8,000 still means one pass and 8,001 means lookups. Gaps in
  // the rowids make the table look bigger than it is, which affects cost and row order but not
  // which rows match.
  if (static_cast<std::int64_t>(ids.size()) * 8 >= rows)
    s.for_each_row(select, visit);
  else
    s.for_each_row_in(select, column, ids.texts(), visit);
}

void for_each_row_among(db::Session& s, const db::Sql& select, const db::Sql& last_rowid, std::string_view column,
                        const SortedIds& ids, const std::function<void(std::uint32_t, sqlite3_stmt*)>& f) {
  if (ids.empty()) return;
  const auto rows = s.scalar<std::int64_t>(last_rowid).value_or(0);
  if (static_cast<std::int64_t>(ids.size()) * 8 >= rows) {
    SortedWalk walk(ids);
    // The walk moves through ids and rows side by side, so both must be in the same order. The
    // clause is appended to the text, so `select` must not end in an ORDER BY of its own.
    s.for_each_row(db::Sql::assembled(std::string(select.text()) + " ORDER BY " + std::string(column)),
                   [&](sqlite3_stmt* st) {
                     const std::uint32_t n = walk.match(column_text(st, 0));
                     if (n != SortedIds::NONE) f(n, st);
                   });
  } else {
    s.for_each_row_in(select, column, ids.texts(), [&](sqlite3_stmt* st) {
      const std::uint32_t n = ids.find(column_text(st, 0));
      if (n != SortedIds::NONE) f(n, st);
    });
  }
}

CampaignSends read_campaign_sends(db::Session& s, const std::string& campaign_id, const SendsReading& reading) {
  CampaignSends out;
  TextList draft_list;
  if (reading.on_draft)
    s.for_each_row(
        "SELECT id, review_status FROM draft WHERE campaign_id = ? ORDER BY id",
        [&](sqlite3_stmt* st) {
          draft_list.add(column_text(st, 0));
          reading.on_draft(st);
        },
        campaign_id);
  else
    s.for_each_row(
        "SELECT id FROM draft WHERE campaign_id = ? ORDER BY id",
        [&](sqlite3_stmt* st) { draft_list.add(column_text(st, 0)); }, campaign_id);
  if (draft_list.empty()) return out;
  // Numbers follow id order, so comparing two draft numbers below is the same as comparing their
  // ids.
  const SortedIds drafts(std::move(draft_list));

  // The sent records of these drafts, in the order the index of send attempts by draft holds them.
  struct Found {
    std::uint32_t draft = 0;
    std::int64_t rowid = 0;
    std::optional<core::DateTime> sent_at;
  };
  // found[i], text i of `trackings` and, when asked for, text i of `prospects` belong to the same
  // record.
  std::vector<Found> found;
  found.reserve(drafts.size());
  TextList trackings, prospects;
  trackings.reserve(drafts.size(), drafts.size() * 36);
  if (reading.prospects) prospects.reserve(drafts.size(), drafts.size() * 36);
  for_each_row_among(s, "SELECT draft_id, status, rowid, tracking_id, prospect_id, sent_at FROM send_record",
                     "SELECT coalesce(max(rowid), 0) FROM send_record", "draft_id", drafts,
                     [&](std::uint32_t draft, sqlite3_stmt* st) {
                       // Tested before anything is added, so a skipped row cannot shift the
                       // parallel lists against each other.
                       if (column_text(st, 1) != "sent") return;
                       Found f{.draft = draft, .rowid = sqlite3_column_int64(st, 2), .sent_at = std::nullopt};
                       trackings.add(column_text(st, 3));
                       if (reading.prospects) prospects.add(column_text(st, 4));
                       // A NULL time stays empty, while one that cannot be parsed aborts the whole
                       // read.
                       if (reading.sent_at && sqlite3_column_type(st, 5) != SQLITE_NULL) {
                         f.sent_at = core::parse_stored_instant(column_text(st, 5));
                         if (!f.sent_at) throw db::OperationalError("unreadable send time of a send record");
                       }
                       found.push_back(f);
                     });
  std::vector<std::uint32_t> tracking_of, prospect_of;
  // `trackings` is moved from here when events are read, so later code may use its texts only when
  // they are not.
  if (reading.events) out.tracking_ids = SortedIds(std::move(trackings), &tracking_of);
  if (reading.prospects) out.prospect_ids = SortedIds(std::move(prospects), &prospect_of);

  // By draft, then by tracking id: the order in which the store answers a query by draft. A pass
  // over that index gives it already; lookups by id list are put in it.
  std::vector<std::uint32_t> order(found.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // The rowid breaks the last ties, such as one tracking id sent twice for a draft, so the result
  // does not depend on the order rows were read in.
  const auto before = [&](std::uint32_t a, std::uint32_t b) {
    if (found[a].draft != found[b].draft) return found[a].draft < found[b].draft;
    if (reading.events) {
      if (tracking_of[a] != tracking_of[b]) return tracking_of[a] < tracking_of[b];
    } else if (const int c = trackings.text(a).compare(trackings.text(b)); c != 0) {
      return c < 0;
    }
    return found[a].rowid < found[b].rowid;
  };
  if (!std::is_sorted(order.begin(), order.end(), before)) std::sort(order.begin(), order.end(), before);
  out.records.reserve(found.size());
  // Sorting moves records, not numbers. With events off and order {2, 0, 1}, records[0].tracking
  // is 2 and its text is still record_trackings.text(2).
  for (const std::uint32_t i : order)
    out.records.push_back(SentRecord{.tracking = reading.events ? tracking_of[i] : i,
                                     .prospect = reading.prospects ? prospect_of[i] : 0,
                                     .sent_at = found[i].sent_at});

  if (!reading.events) {
    out.kinds.assign(found.size(), 0);
    out.record_trackings = std::move(trackings);
    return out;
  }
  out.kinds.assign(out.tracking_ids.size(), 0);
  for_each_row_among(s, "SELECT tracking_id, event_type, timestamp FROM tracking_event",
                     "SELECT coalesce(max(rowid), 0) FROM tracking_event", "tracking_id", out.tracking_ids,
                     [&](std::uint32_t tracking, sqlite3_stmt* st) {
                       const std::uint8_t kind = event_bit(column_text(st, 1));
                       if (kind == 0) return;
                       // Repeated events change nothing here: open, open, click ends as 3. The
                       // visitor below still sees all three.
                       out.kinds[tracking] |= kind;
                       if (reading.on_event) reading.on_event(tracking, kind, st);
                     });
  return out;
}

void read_event_kinds(db::Session& s, CampaignSends& sends, const std::vector<std::uint32_t>& trackings) {
  // (text, number) by text: one text may stand for several numbers.
  std::vector<std::pair<std::string_view, std::uint32_t>> wanted;
  wanted.reserve(trackings.size());
  // The views point into the texts held by `sends`, which must stay unchanged until the query
  // ends; only `kinds` is written.
  for (const std::uint32_t t : trackings) wanted.emplace_back(sends.tracking_text(t), t);
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  std::vector<std::string> ids;
  for (const auto& [text, t] : wanted)
    if (ids.empty() || ids.back() != text) ids.emplace_back(text);
  if (ids.empty()) return;
  s.for_each_row_in("SELECT tracking_id, event_type FROM tracking_event", "tracking_id", ids, [&](sqlite3_stmt* st) {
    const std::string_view text = column_text(st, 0);
    const std::uint8_t kind = event_bit(column_text(st, 1));
    // 0 is the smallest number, so the search lands on the first pair with this text and the loop
    // reaches the rest.
    auto it = std::lower_bound(wanted.begin(), wanted.end(), std::pair<std::string_view, std::uint32_t>(text, 0));
    // Bits are added to what `kinds` already holds, never cleared, and each requested number must
    // be within its size.
    for (; it != wanted.end() && it->first == text; ++it) sends.kinds[it->second] |= kind;
  });
}

bool campaign_exists(db::Session& s, const std::string& campaign_id) {
  return s.scalar<std::int64_t>("SELECT 1 FROM campaign WHERE id = ?", campaign_id).has_value();
}

void require_campaign(db::Session& s, const std::string& campaign_id) {
  if (!campaign_exists(s, campaign_id)) throw CampaignNotFoundError(CAMPAIGN_NOT_FOUND_TEXT);
}

}  // namespace vokmar::campaigns
