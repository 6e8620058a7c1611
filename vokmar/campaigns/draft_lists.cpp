#include "vokmar/campaigns/draft_lists.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <utility>

#include <boost/json.hpp>

#include "vokmar/campaigns/engagement.h"
#include "vokmar/campaigns/paging.h"
#include "vokmar/core/text.h"
#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/research.h"

namespace vokmar::campaigns {

namespace {

struct DraftRow {
  std::string id;
  std::string prospect_id;
  std::string subject;
  std::string review_status;
  std::int64_t iteration = 1;
  core::DateTime created_at;
  std::optional<std::int64_t> reliability_score;
  std::optional<std::int64_t> offer_relevance_score;
};

struct ProspectRow {
  std::string full_name;
  std::string company_name;
  std::string email;
  std::string category;
};

struct FilteredSet {
  std::vector<DraftRow> drafts;  // in walking order; each one's prospect exists
  std::unordered_map<std::string, ProspectRow> prospects;
};

bool filters_status(const DraftFilter& f) { return f.status && !f.status->empty(); }

// The selected drafts without their bodies: only the page's bodies are read, later.
std::vector<DraftRow> read_drafts(db::Session& s, const std::string& campaign_id, const DraftFilter& f) {
  std::vector<std::tuple<std::string, std::string, std::string, std::string, std::int64_t, core::DateTime,
                         std::optional<std::int64_t>, std::optional<std::int64_t>>>
      rows;
  if (filters_status(f))
    rows = s.rows<std::string, std::string, std::string, std::string, std::int64_t, core::DateTime,
                  std::optional<std::int64_t>, std::optional<std::int64_t>>(
        "SELECT id, prospect_id, subject, review_status, iteration, created_at, reliability_score, "
        "offer_relevance_score FROM draft WHERE campaign_id = ? AND review_status = ?",
        campaign_id, *f.status);
  else
    rows = s.rows<std::string, std::string, std::string, std::string, std::int64_t, core::DateTime,
                  std::optional<std::int64_t>, std::optional<std::int64_t>>(
        "SELECT id, prospect_id, subject, review_status, iteration, created_at, reliability_score, "
        "offer_relevance_score FROM draft WHERE campaign_id = ?",
        campaign_id);
  std::vector<DraftRow> out;
  out.reserve(rows.size());
  for (auto& r : rows)
    out.push_back({std::move(std::get<0>(r)), std::move(std::get<1>(r)), std::move(std::get<2>(r)),
                   std::move(std::get<3>(r)), std::get<4>(r), std::get<5>(r), std::get<6>(r), std::get<7>(r)});
  return out;
}

// The prospects of the selected drafts, by id (deleted prospects are simply absent).
std::unordered_map<std::string, ProspectRow> read_prospects(db::Session& s, const std::string& campaign_id,
                                                            const DraftFilter& f) {
  std::vector<std::tuple<std::string, std::string, std::string, std::string, std::string>> rows;
  if (filters_status(f))
    rows = s.rows<std::string, std::string, std::string, std::string, std::string>(
        "SELECT id, full_name, company_name, email, category FROM prospect WHERE id IN "
        "(SELECT prospect_id FROM draft WHERE campaign_id = ? AND review_status = ?)",
        campaign_id, *f.status);
  else
    rows = s.rows<std::string, std::string, std::string, std::string, std::string>(
        "SELECT id, full_name, company_name, email, category FROM prospect WHERE id IN "
        "(SELECT prospect_id FROM draft WHERE campaign_id = ?)",
        campaign_id);
  std::unordered_map<std::string, ProspectRow> out;
  out.reserve(rows.size());
  for (auto& [id, full_name, company, email, category] : rows)
    out.emplace(std::move(id), ProspectRow{std::move(full_name), std::move(company), std::move(email), std::move(category)});
  return out;
}

// Unicode lower case; plain ASCII text takes the short road, which maps it the same way.
std::string lower_text(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return core::text::lower(s);
  std::string out = s;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

FilteredSet filtered_set(db::Session& s, const std::string& campaign_id, const DraftFilter& f) {
  require_campaign(s, campaign_id);
  FilteredSet set;
  auto drafts = read_drafts(s, campaign_id, f);
  if (!drafts.empty()) set.prospects = read_prospects(s, campaign_id, f);
  std::optional<std::string> needle;
  if (f.q && !f.q->empty()) needle = lower_text(*f.q);
  std::string haystack;
  for (auto& d : drafts) {
    auto p = set.prospects.find(d.prospect_id);
    if (p == set.prospects.end()) continue;
    if (needle) {
      haystack.clear();
      haystack.append(p->second.company_name).append(" ").append(p->second.full_name).append(" ");
      haystack.append(p->second.email).append(" ").append(d.subject);
      if (lower_text(haystack).find(*needle) == std::string::npos) continue;
    }
    set.drafts.push_back(std::move(d));
  }
  return set;
}

boost::json::value optional_int(const std::optional<std::int64_t>& v) {
  if (v) return *v;
  return nullptr;
}

}  // namespace

boost::json::object list_campaign_drafts(const std::string& campaign_id, const DraftFilter& filter, std::int64_t page,
                                         std::int64_t page_size) {
  page = std::max<std::int64_t>(1, page);
  page_size = std::max<std::int64_t>(1, std::min(page_size, DRAFTS_PAGE_SIZE_MAX));
  return db::read_scope([&](db::Session& s) {
    FilteredSet set = filtered_set(s, campaign_id, filter);

    // The latest research of each prospect decides its interest score, a null score included.
    std::unordered_map<std::string, std::optional<std::int64_t>> interest;
    if (!set.prospects.empty()) {
      const auto rows =
          filters_status(filter)
              ? s.rows<std::string, std::optional<std::int64_t>>(
                    "SELECT prospect_id, interest_score FROM research WHERE prospect_id IN (SELECT prospect_id FROM "
                    "draft WHERE campaign_id = ? AND review_status = ?) ORDER BY generated_at ASC",
                    campaign_id, *filter.status)
              : s.rows<std::string, std::optional<std::int64_t>>(
                    "SELECT prospect_id, interest_score FROM research WHERE prospect_id IN (SELECT prospect_id FROM "
                    "draft WHERE campaign_id = ?) ORDER BY generated_at ASC",
                    campaign_id);
      for (const auto& [prospect_id, score] : rows) interest[prospect_id] = score;
    }

    // Pending first, then newest first; equal instants keep the walking order.
    std::vector<std::size_t> order(set.drafts.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      const auto& x = set.drafts[a];
      const auto& y = set.drafts[b];
      const bool xp = x.review_status == "pending", yp = y.review_status == "pending";
      if (xp != yp) return xp;
      return x.created_at.instant() > y.created_at.instant();
    });

    const auto bounds = page_bounds(page, page_size, order.size());
    // Only the page's drafts need their bodies (preview and word count).
    std::vector<std::string> page_ids;
    for (std::size_t i = bounds.begin; i < bounds.end; ++i) page_ids.push_back(set.drafts[order[i]].id);
    std::unordered_map<std::string, std::string> bodies;
    if (!page_ids.empty())
      for (auto& d : s.select_in<models::Draft>("id", page_ids)) bodies.emplace(d.id, std::move(d.body.get()));
    boost::json::array items;
    for (std::size_t i = bounds.begin; i < bounds.end; ++i) {
      const DraftRow& d = set.drafts[order[i]];
      const ProspectRow& p = set.prospects.at(d.prospect_id);
      boost::json::object item;
      item["id"] = d.id;
      item["prospect_id"] = d.prospect_id;
      item["prospect_full_name"] = p.full_name;
      item["prospect_company"] = p.company_name;
      item["prospect_email"] = p.email;
      item["prospect_category"] = p.category;
      item["subject"] = d.subject;
      const std::string& body = bodies[d.id];
      item["body_preview"] = std::string(core::text::head(body, 160));
      item["word_count"] = static_cast<std::int64_t>(core::text::split(body).size());
      item["status"] = d.review_status;
      item["iteration"] = d.iteration;
      item["created_at"] = core::isoformat(d.created_at);
      item["reliability_score"] = optional_int(d.reliability_score);
      auto score = interest.find(d.prospect_id);
      item["interest_score"] = score == interest.end() ? boost::json::value(nullptr) : optional_int(score->second);
      item["offer_relevance_score"] = optional_int(d.offer_relevance_score);
      items.push_back(std::move(item));
    }
    boost::json::object out;
    out["items"] = std::move(items);
    out["total"] = static_cast<std::int64_t>(order.size());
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
    for (const auto& d : set.drafts) ids.push_back(boost::json::string(d.id));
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
      s.execute("DELETE FROM campaign_prospect WHERE campaign_id = ? AND prospect_id = ?", campaign_id, prospect_id);
      // A draft that went out stays: with its send records it is the campaign's history.
      s.execute(
          "DELETE FROM draft WHERE campaign_id = ? AND prospect_id = ? AND review_status != 'sent' AND id NOT IN "
          "(SELECT draft_id FROM send_record WHERE prospect_id = ? AND status = 'sent')",
          campaign_id, prospect_id, prospect_id);
      result.prospect_ids.push_back(prospect_id);
    }
    return result;
  });
}

}  // namespace vokmar::campaigns
