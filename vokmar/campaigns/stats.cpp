/*
 * Builds one campaign's figures as a JSON object from three reads made inside one read scope. The
 * participations come first, because they give both the status counts and the sorted prospect ids
 * that the second read, of the prospects, is matched against. Both reads group texts through
 * FirstRowCounter, so the order of the groups does not depend on the order of reading. The third
 * read counts drafts in a callback and returns the send records, whose event bits are then counted
 * per message. The two running flags are asked for by campaign id, without the session.
 */
#include "vokmar/campaigns/stats.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "vokmar/campaigns/engagement.h"
#include "vokmar/campaigns/id_index.h"
#include "vokmar/campaigns/run_state.h"

namespace vokmar::campaigns {

namespace {

// Counts texts; the entries come out in the order of each text's first row in the store (its
// smallest rowid), whatever order the rows are read in.
class FirstRowCounter {
 public:
  void add(std::string_view key, std::int64_t rowid) {
    // A text not seen before gets the next free number, which equals the size of counts_. Both
    // vectors then grow by one entry, so a number indexes the same text in all three members.
    const std::uint32_t n = keys_.add(key);
    if (n == counts_.size()) {
      counts_.push_back(0);
      first_.push_back(rowid);
    }
    ++counts_[n];
    // Rows arrive in key order, so a later one can have a smaller rowid: "new" read at rowid 9 and
    // then at 4 ends with 4.
    first_[n] = std::min(first_[n], rowid);
  }
  // (text, count) in first-row order.
  std::vector<std::pair<std::string, std::int64_t>> entries() const {
    std::vector<std::uint32_t> order(counts_.size());
    for (std::uint32_t n = 0; n < order.size(); ++n) order[n] = n;
    // Sorts the numbers and leaves the members alone, so the method can stay const. With first_
    // {7, 2, 5} the order becomes 1, 2, 0.
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return first_[a] < first_[b]; });
    std::vector<std::pair<std::string, std::int64_t>> out;
    out.reserve(order.size());
    for (const std::uint32_t n : order) out.emplace_back(std::string(keys_.text(n)), counts_[n]);
    return out;
  }

 private:
  IdIndex keys_;
  std::vector<std::int64_t> counts_;
  std::vector<std::int64_t> first_;
};

}  // namespace

boost::json::object campaign_stats(const std::string& campaign_id) {
  return db::read_scope([&](db::Session& s) {
    // Comes before the reads, so that an unknown campaign is an error and not a set of zero
    // figures.
    require_campaign(s, campaign_id);

    // The participations, counted in the order the store holds them.
    std::int64_t prospects_total = 0;
    FirstRowCounter by_status;
    TextList participant_list;
    // The ORDER BY serves the id list, which SortedIds then need not sort. The rowid is selected
    // so that the status counts can still come out in first-row order.
    s.for_each_row(
        "SELECT prospect_id, status, rowid FROM campaign_prospect WHERE campaign_id = ? ORDER BY prospect_id",
        [&](sqlite3_stmt* st) {
          ++prospects_total;
          by_status.add(column_text(st, 1), sqlite3_column_int64(st, 2));
          participant_list.add(column_text(st, 0));
        },
        campaign_id);
    const SortedIds participants(std::move(participant_list));  // each participating prospect once

    // A participation whose prospect no longer exists is in no category.
    FirstRowCounter by_category;
    for_each_row_among(s, "SELECT id, category, rowid FROM prospect", "SELECT coalesce(max(rowid), 0) FROM prospect",
                       "id", participants, [&](std::uint32_t, sqlite3_stmt* st) {
                         by_category.add(column_text(st, 1), sqlite3_column_int64(st, 2));
                       });
    auto categories = by_category.entries();
    // Stable, so categories with equal counts stay in first-row order: (A, 1), (B, 2), (C, 1)
    // becomes B, A, C.
    std::stable_sort(categories.begin(), categories.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });

    std::int64_t pending = 0, approved = 0;
    // The callback runs during this call, so pending and approved are complete only after it
    // returns. A draft with another status, such as "rejected", is counted in neither.
    const CampaignSends sends =
        read_campaign_sends(s, campaign_id,
                            {.prospects = false, .sent_at = false, .on_event = {}, .on_draft = [&](sqlite3_stmt* st) {
                               const std::string_view status = column_text(st, 1);
                               if (status == "pending") ++pending;
                               if (status == "approved") ++approved;
                             }});
    const auto sent_total = static_cast<std::int64_t>(sends.records.size());
    // A message with both kinds of reply counts once here but in each of the two figures below, so
    // replied can be less than their sum.
    const auto replied = sends.messages_with(EVENT_REPLIED | EVENT_AUTO_REPLIED);
    const auto replied_human = sends.messages_with(EVENT_REPLIED);
    const auto auto_replied = sends.messages_with(EVENT_AUTO_REPLIED);

    boost::json::object status_counts;
    for (auto& [status, n] : by_status.entries()) status_counts[status] = n;
    boost::json::array category_rows;
    for (auto& [category, n] : categories) category_rows.push_back(boost::json::object{{"category", category}, {"count", n}});

    // A boost::json object keeps its keys in insertion order, so the order of these assignments is
    // the order of the serialized text.
    boost::json::object out;
    out["prospects_total"] = prospects_total;
    out["by_status"] = std::move(status_counts);
    out["by_category"] = std::move(category_rows);
    out["counts"] = boost::json::object{{"prospects", prospects_total},
                                        {"drafts_pending", pending},
                                        {"drafts_approved", approved},
                                        {"sent", sent_total},
                                        {"replied", replied},
                                        {"replied_human", replied_human},
                                        {"auto_replied", auto_replied}};
    out["send_stats"] = boost::json::object{{"sent_total", sent_total},
                                            {"opened", sends.messages_with(EVENT_OPEN)},
                                            {"clicked", sends.messages_with(EVENT_CLICK)},
                                            {"replied", replied},
                                            {"replied_human", replied_human},
                                            {"auto_replied", auto_replied},
                                            {"opt_out", sends.messages_with(EVENT_OPT_OUT)},
                                            {"bounced", sends.messages_with(EVENT_BOUNCED)}};
    out["pipeline_running"] = pipeline_running(campaign_id);
    out["send_running"] = send_running(campaign_id);
    return out;
  });
}

}  // namespace vokmar::campaigns
