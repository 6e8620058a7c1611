#include "vokmar/campaigns/draft_lists.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "vokmar/campaigns/engagement.h"
#include "vokmar/campaigns/id_index.h"
#include "vokmar/campaigns/paging.h"
#include "vokmar/campaigns/sorted_ids.h"
#include "vokmar/core/text/text.h"
#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/columns.h"

namespace vokmar::campaigns {

namespace {

bool filters_status(const DraftFilter& f) { return f.status && !f.status->empty(); }

// Unicode lower case appended to `out`; plain ASCII text takes the short road, which maps it the
// same way.
void append_lower(std::string_view s, std::string& out) {
  for (unsigned char c : s)
    if (c >= 0x80) {
      out += core::text::lower(s);
      return;
    }
  const std::size_t at = out.size();
  out.append(s);
  for (std::size_t i = at; i < out.size(); ++i)
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
}

// A draft of the selection, as much of it as ordering and searching need; the page's drafts are
// read whole later.
struct DraftKey {
  std::uint32_t draft = 0;     // number in FilteredSet::draft_ids
  std::uint32_t prospect = 0;  // number in FilteredSet::prospect_ids
  bool pending = false;
  std::int64_t created_at = 0;  // microseconds since the epoch
  std::int64_t rowid = 0;
};

struct FilteredSet {
  TextList draft_ids;          // every selected draft's id, in reading order (each draft once)
  IdIndex prospect_ids;        // the prospects of every selected draft, found or not
  std::vector<DraftKey> drafts;  // the filtered set in walking order; each one's prospect exists
};

// The search over the haystacks "<company> <full name> <e-mail> <subject>", lower-cased. Each
// prospect's part is lower-cased once, each field alone: the case mapping looks past no space, so
// the fields joined by spaces map as the joined text does. The haystack is never put together:
// the needle is sought through each prospect's part once, which leaves either a match or how much
// of the needle the part's end already holds, and a draft's subject only carries that on. Drafts
// of one campaign mostly share their subject, so its outcome is kept for each such start.
class Search {
 public:
  // What a prospect's part leaves: the needle found in it, or how many of its bytes its end holds.
  struct Part {
    bool found = false;
    std::uint32_t state = 0;
    bool matters() const { return found || state != 0; }
  };

  Search(const std::string& q, std::size_t prospects) : parts_(prospects) {
    append_lower(q, needle_);
    ascii_needle_ = std::all_of(needle_.begin(), needle_.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // The longest proper border of each prefix of the needle.
    border_.assign(needle_.size() + 1, 0);
    for (std::size_t i = 1, k = 0; i < needle_.size(); ++i) {
      while (k > 0 && needle_[i] != needle_[k]) k = border_[k];
      if (needle_[i] == needle_[k]) ++k;
      border_[i + 1] = static_cast<std::uint32_t>(k);
    }
    outcome_.assign(needle_.size() + 1, UNKNOWN);
  }

  Part read_part(std::string_view company, std::string_view name, std::string_view email) {
    scratch_.clear();
    lowered(company, scratch_);
    scratch_ += ' ';
    lowered(name, scratch_);
    scratch_ += ' ';
    lowered(email, scratch_);
    scratch_ += ' ';
    if (scratch_.find(needle_) != std::string::npos) return Part{true, 0};
    // How much of the needle the end holds lies within its last needle's length less one bytes.
    std::size_t k = 0;
    advance(k, std::string_view(scratch_).substr(scratch_.size() - std::min(scratch_.size(), needle_.size() - 1)));
    return Part{false, static_cast<std::uint32_t>(k)};
  }

  // The draft of a prospect whose part left `part`, with this subject.
  bool matches(const Part& part, std::string_view subject) {
    if (part.found) return true;
    if (!has_subject_ || subject != subject_) {
      subject_.assign(subject);
      has_subject_ = true;
      lower_subject_.clear();
      lowered(subject, lower_subject_);
      std::fill(outcome_.begin(), outcome_.end(), UNKNOWN);
    }
    if (outcome_[part.state] == UNKNOWN) {
      std::size_t k = part.state;
      outcome_[part.state] = advance(k, lower_subject_) ? 1 : 0;
    }
    return outcome_[part.state] == 1;
  }

  // The same by prospect number, the parts kept here.
  void add_prospect(std::uint32_t n, std::string_view company, std::string_view name, std::string_view email) {
    parts_[n] = read_part(company, name, email);
  }
  bool matches(std::uint32_t prospect, std::string_view subject) { return matches(parts_[prospect], subject); }

 private:
  static constexpr std::int8_t UNKNOWN = -1;

  // An ASCII needle is sought in the texts' ASCII view, which tells the same and needs no case
  // mapping of the characters beyond ASCII.
  void lowered(std::string_view text, std::string& out) const {
    if (ascii_needle_)
      core::text::append_lower_ascii_view(text, out);
    else
      append_lower(text, out);
  }

  // Reads `text` with `k` bytes of the needle already matched; true once the whole needle is.
  bool advance(std::size_t& k, std::string_view text) const {
    for (const char c : text) {
      while (k > 0 && c != needle_[k]) k = border_[k];
      if (c == needle_[k] && ++k == needle_.size()) return true;
    }
    return false;
  }

  std::string needle_;
  bool ascii_needle_ = false;
  std::vector<std::uint32_t> border_;
  std::vector<Part> parts_;  // by prospect number, when kept here
  std::string scratch_, subject_, lower_subject_;
  bool has_subject_ = false;
  std::vector<std::int8_t> outcome_;  // by start state, for the subject in hand
};

// Microseconds since the epoch of a draft's stored creation time.
std::int64_t created_at(std::string_view text) {
  const auto created = core::parse_stored_instant(text);
  if (!created) throw db::OperationalError("unreadable creation time of a draft");
  return created->instant().time_since_epoch().count();
}
std::int64_t created_at(sqlite3_stmt* st, int i) {
  core::DateTime created{};
  if (!models::read_value(st, i, created)) throw db::OperationalError("unreadable creation time of a draft");
  return created.instant().time_since_epoch().count();
}

// Each of the campaign's drafts the status filter keeps, as the row (id, prospect_id, review_status,
// created_at, subject, rowid), in the order of the index that holds these columns.
void for_each_draft(db::Session& s, const std::string& campaign_id, const DraftFilter& f,
                    const std::function<void(sqlite3_stmt*)>& read) {
  if (filters_status(f))
    s.for_each_row(
        "SELECT id, prospect_id, review_status, created_at, subject, rowid FROM draft WHERE campaign_id = ? AND "
        "review_status = ?",
        read, campaign_id, *f.status);
  else
    s.for_each_row("SELECT id, prospect_id, review_status, created_at, subject, rowid FROM draft WHERE campaign_id = ?",
                   read, campaign_id);
}

// A search through a campaign that holds a large share of the prospects: the prospects' table is
// read first, in one pass, keeping only the prospects whose part matters to the search (it holds
// the needle, or its end holds the needle's start); then the drafts, each one tested as it is
// read, so that only the drafts found are kept. The prospect of a draft found by its subject alone
// is looked up last.
FilteredSet searched_set(db::Session& s, const std::string& campaign_id, const DraftFilter& f) {
  FilteredSet set;
  Search search(*f.q, 0);
  TextList mattering_ids;
  std::vector<Search::Part> parts;  // by place in `mattering_ids`
  s.for_each_row("SELECT id, company_name, full_name, email FROM prospect", [&](sqlite3_stmt* st) {
    const Search::Part part = search.read_part(column_text(st, 1), column_text(st, 2), column_text(st, 3));
    if (!part.matters()) return;
    mattering_ids.add(column_text(st, 0));
    parts.push_back(part);
  });
  // Every draft looks its prospect up here and mostly misses: a hash of a few of the id's bytes
  // settles that without reading it whole.
  struct FewBytesHash {
    std::size_t operator()(std::string_view t) const noexcept {
      std::uint64_t head = 0, tail = 0;
      const std::size_t n = std::min<std::size_t>(8, t.size());
      std::memcpy(&head, t.data(), n);
      std::memcpy(&tail, t.data() + t.size() - n, n);
      return static_cast<std::size_t>((head * 0x9E3779B97F4A7C15ULL) ^ (tail * 0xBF58476D1CE4E5B9ULL) ^ t.size());
    }
  };
  std::unordered_map<std::string_view, std::uint32_t, FewBytesHash> mattering;
  mattering.reserve(parts.size());
  for (std::uint32_t i = 0; i < parts.size(); ++i) mattering.emplace(mattering_ids.text(i), i);

  std::vector<DraftKey> found;
  bool unknown_prospects = false;  // a draft found whose prospect was not met above
  const auto read = [&](sqlite3_stmt* st) {
    const std::string_view prospect = column_text(st, 1);
    const auto it = mattering.empty() ? mattering.end() : mattering.find(prospect);
    const bool known = it != mattering.end();
    if (!search.matches(known ? parts[it->second] : Search::Part{}, column_text(st, 4))) return;
    DraftKey d;
    d.draft = static_cast<std::uint32_t>(set.draft_ids.size());
    set.draft_ids.add(column_text(st, 0));
    d.rowid = sqlite3_column_int64(st, 5);
    d.prospect = set.prospect_ids.add(prospect);
    d.pending = column_text(st, 2) == "pending";
    d.created_at = created_at(st, 3);
    found.push_back(d);
    if (!known) unknown_prospects = true;
  };
  for_each_draft(s, campaign_id, f, read);

  std::vector<char> exists(set.prospect_ids.size(), 0);
  if (unknown_prospects) {
    for_each_row_among(s, "SELECT id FROM prospect", "SELECT coalesce(max(rowid), 0) FROM prospect", "id",
                       set.prospect_ids, [&](std::uint32_t n, sqlite3_stmt*) { exists[n] = 1; });
  } else {
    std::fill(exists.begin(), exists.end(), 1);
  }
  set.drafts.reserve(found.size());
  for (const auto& d : found)
    if (exists[d.prospect]) set.drafts.push_back(d);
  std::sort(set.drafts.begin(), set.drafts.end(),
            [](const DraftKey& x, const DraftKey& y) { return x.rowid < y.rowid; });
  return set;
}

FilteredSet filtered_set(db::Session& s, const std::string& campaign_id, const DraftFilter& f) {
  require_campaign(s, campaign_id);
  const bool searching = f.q && !f.q->empty();
  if (searching) {
    // One pass over the prospects' table costs about as much as eight lookups of its rows by id:
    // the drafts are counted only as far as that share.
    const auto rows = s.scalar<std::int64_t>("SELECT coalesce(max(rowid), 0) FROM prospect").value_or(0);
    const std::int64_t enough = (rows + 7) / 8;
    const auto drafts =
        filters_status(f)
            ? s.scalar<std::int64_t>("SELECT count(*) FROM (SELECT 1 FROM draft WHERE campaign_id = ? AND "
                                     "review_status = ? LIMIT ?)",
                                     campaign_id, *f.status, enough)
            : s.scalar<std::int64_t>("SELECT count(*) FROM (SELECT 1 FROM draft WHERE campaign_id = ? LIMIT ?)",
                                     campaign_id, enough);
    if (drafts.value_or(0) >= enough) return searched_set(s, campaign_id, f);
  }
  FilteredSet set;
  std::vector<DraftKey> drafts;
  TextList subjects, created_texts;  // by draft number, when searching
  const auto read = [&](sqlite3_stmt* st) {
    DraftKey d;
    d.draft = static_cast<std::uint32_t>(set.draft_ids.size());
    set.draft_ids.add(column_text(st, 0));
    d.rowid = sqlite3_column_int64(st, 5);
    d.prospect = set.prospect_ids.add(column_text(st, 1));
    d.pending = column_text(st, 2) == "pending";
    if (searching) {  // the creation times of the drafts the search keeps are read later
      subjects.add(column_text(st, 4));
      created_texts.add(column_text(st, 3));
    } else {
      d.created_at = created_at(st, 3);
    }
    drafts.push_back(d);
  };
  // Read in the order of the index that holds these columns; the drafts kept are then put in the
  // order the store holds them.
  for_each_draft(s, campaign_id, f, read);

  // The prospects that still exist, with the start of each one's search text.
  std::vector<char> exists(set.prospect_ids.size(), 0);
  std::optional<Search> search;
  if (searching) search.emplace(*f.q, set.prospect_ids.size());
  for_each_row_among(s, "SELECT id, company_name, full_name, email FROM prospect",
                     "SELECT coalesce(max(rowid), 0) FROM prospect", "id", set.prospect_ids,
                     [&](std::uint32_t n, sqlite3_stmt* st) {
                       exists[n] = 1;
                       if (search) search->add_prospect(n, column_text(st, 1), column_text(st, 2), column_text(st, 3));
                     });

  set.drafts.reserve(searching ? 0 : drafts.size());
  for (const auto& d : drafts) {
    if (!exists[d.prospect]) continue;
    if (search && !search->matches(d.prospect, subjects.text(d.draft))) continue;
    set.drafts.push_back(d);
    if (search) set.drafts.back().created_at = created_at(created_texts.text(d.draft));
  }
  std::sort(set.drafts.begin(), set.drafts.end(),
            [](const DraftKey& x, const DraftKey& y) { return x.rowid < y.rowid; });
  return set;
}

boost::json::value optional_int(sqlite3_stmt* st, int i) {
  if (sqlite3_column_type(st, i) == SQLITE_NULL) return nullptr;
  return sqlite3_column_int64(st, i);
}

}  // namespace

boost::json::object list_campaign_drafts(const std::string& campaign_id, const DraftFilter& filter, std::int64_t page,
                                         std::int64_t page_size) {
  page = std::max<std::int64_t>(1, page);
  page_size = std::max<std::int64_t>(1, std::min(page_size, DRAFTS_PAGE_SIZE_MAX));
  return db::read_scope([&](db::Session& s) {
    FilteredSet set = filtered_set(s, campaign_id, filter);

    // Pending first, then newest first; equal instants keep the walking order.
    std::stable_sort(set.drafts.begin(), set.drafts.end(), [](const DraftKey& x, const DraftKey& y) {
      if (x.pending != y.pending) return x.pending;
      return x.created_at > y.created_at;
    });
    const auto bounds = page_bounds(page, page_size, set.drafts.size());

    // The page's drafts and prospects, read whole.
    IdIndex page_drafts, page_prospects;
    for (std::size_t i = bounds.begin; i < bounds.end; ++i) {
      page_drafts.add(set.draft_ids.text(set.drafts[i].draft));
      page_prospects.add(set.prospect_ids.text(set.drafts[i].prospect));
    }
    std::vector<boost::json::object> items(page_drafts.size());
    std::vector<std::uint32_t> prospect_of(page_drafts.size(), 0);
    s.for_each_row_in(
        "SELECT id, prospect_id, subject, body, review_status, iteration, created_at, reliability_score, "
        "offer_relevance_score FROM draft",
        "id", page_drafts.texts(), [&](sqlite3_stmt* st) {
          const std::uint32_t n = page_drafts.find(column_text(st, 0));
          if (n == IdIndex::NONE) return;
          prospect_of[n] = page_prospects.find(column_text(st, 1));
          core::DateTime created{};
          if (!models::read_value(st, 6, created)) throw db::OperationalError("unreadable creation time of a draft");
          const std::string body(column_text(st, 3));
          boost::json::object& item = items[n];
          item["id"] = column_text(st, 0);
          item["prospect_id"] = column_text(st, 1);
          item["prospect_full_name"] = "";
          item["prospect_company"] = "";
          item["prospect_email"] = "";
          item["prospect_category"] = "";
          item["subject"] = column_text(st, 2);
          item["body_preview"] = std::string(core::text::head(body, 160));
          item["word_count"] = static_cast<std::int64_t>(core::text::split(body).size());
          item["status"] = column_text(st, 4);
          item["iteration"] = sqlite3_column_int64(st, 5);
          item["created_at"] = core::isoformat(created);
          item["reliability_score"] = optional_int(st, 7);
          item["interest_score"] = nullptr;
          item["offer_relevance_score"] = optional_int(st, 8);
        });
    s.for_each_row_in("SELECT id, full_name, company_name, email, category FROM prospect", "id", page_prospects.texts(),
                      [&](sqlite3_stmt* st) {
                        const std::uint32_t p = page_prospects.find(column_text(st, 0));
                        for (std::uint32_t n = 0; n < items.size(); ++n) {
                          if (prospect_of[n] != p) continue;
                          items[n]["prospect_full_name"] = column_text(st, 1);
                          items[n]["prospect_company"] = column_text(st, 2);
                          items[n]["prospect_email"] = column_text(st, 3);
                          items[n]["prospect_category"] = column_text(st, 4);
                        }
                      });

    // The latest research of each prospect decides its interest score, a null score included.
    struct Latest {
      std::int64_t generated_at = INT64_MIN;
      boost::json::value score;
    };
    std::vector<Latest> latest(page_prospects.size());
    s.for_each_row_in("SELECT prospect_id, generated_at, interest_score FROM research", "prospect_id",
                      page_prospects.texts(), [&](sqlite3_stmt* st) {
                        const std::uint32_t p = page_prospects.find(column_text(st, 0));
                        if (p == IdIndex::NONE) return;
                        core::DateTime generated{};
                        if (!models::read_value(st, 1, generated))
                          throw db::OperationalError("unreadable time of a research");
                        const auto at = generated.instant().time_since_epoch().count();
                        if (at < latest[p].generated_at) return;
                        latest[p] = Latest{at, optional_int(st, 2)};
                      });
    for (std::uint32_t n = 0; n < items.size(); ++n)
      if (latest[prospect_of[n]].generated_at != INT64_MIN) items[n]["interest_score"] = latest[prospect_of[n]].score;

    boost::json::array page_items;
    page_items.reserve(bounds.end - bounds.begin);
    for (std::size_t i = bounds.begin; i < bounds.end; ++i)
      page_items.push_back(std::move(items[page_drafts.find(set.draft_ids.text(set.drafts[i].draft))]));
    boost::json::object out;
    out["items"] = std::move(page_items);
    out["total"] = static_cast<std::int64_t>(set.drafts.size());
    out["page"] = page;
    out["page_size"] = page_size;
    return out;
  });
}

boost::json::object list_campaign_draft_ids(const std::string& campaign_id, const DraftFilter& filter) {
  return db::read_scope([&](db::Session& s) {
    FilteredSet set = filtered_set(s, campaign_id, filter);
    boost::json::array ids;
    ids.reserve(set.drafts.size());
    for (const auto& d : set.drafts) ids.push_back(boost::json::string(set.draft_ids.text(d.draft)));
    boost::json::object out;
    out["ids"] = std::move(ids);
    out["total"] = static_cast<std::int64_t>(set.drafts.size());
    return out;
  });
}

boost::json::object PruneResult::to_json() const {
  boost::json::array ids;
  for (const auto& id : prospect_ids) ids.push_back(boost::json::string(id));
  boost::json::object out;
  out["removed"] = static_cast<std::int64_t>(prospect_ids.size());
  out["prospect_ids"] = std::move(ids);
  return out;
}

PruneResult prune_irrelevant_prospects(const std::string& campaign_id) {
  return db::session_scope([&](db::Session& s) {
    require_campaign(s, campaign_id);
    const auto rows = s.rows<std::string, std::string, std::optional<std::int64_t>>(
        "SELECT prospect_id, review_status, offer_relevance_score FROM draft WHERE campaign_id = ? "
        "ORDER BY created_at ASC",
        campaign_id);
    // Per prospect, in the order of its first draft: the last draft read is its latest.
    std::vector<std::string> prospects;
    std::unordered_map<std::string, std::size_t> latest;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& prospect_id = std::get<0>(rows[i]);
      auto [it, fresh] = latest.try_emplace(prospect_id, i);
      if (fresh) prospects.push_back(prospect_id);
      it->second = i;
    }
    PruneResult result;
    for (const auto& prospect_id : prospects) {
      const auto& [_, status, score] = rows[latest.at(prospect_id)];
      if (status != "pending" || !score || *score >= OFFER_RELEVANCE_LOW) continue;
      result.prospect_ids.push_back(prospect_id);
    }
    if (result.prospect_ids.empty()) return result;
    // Two statements over the whole set, whatever its size.
    db::IdSet pruned(s);
    for (const auto& prospect_id : result.prospect_ids) pruned.add(prospect_id);
    s.execute("DELETE FROM campaign_prospect WHERE campaign_id = ? AND prospect_id IN (SELECT id FROM temp.id_set)",
              campaign_id);
    // A draft that went out stays: with its send records it is the campaign's history.
    s.execute(
        "DELETE FROM draft WHERE campaign_id = ? AND prospect_id IN (SELECT id FROM temp.id_set) AND "
        "review_status != 'sent' AND NOT EXISTS (SELECT 1 FROM send_record AS r WHERE r.draft_id = draft.id AND "
        "r.prospect_id = draft.prospect_id AND r.status = 'sent')",
        campaign_id);
    return result;
  });
}

}  // namespace vokmar::campaigns
