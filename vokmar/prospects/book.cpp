/*
 * Reads contacts from the `prospect` table inside a database read scope and turns them into JSON.
 * The flat list gathers ids from `campaign_prospect` when a filter is given and then loads whole
 * records. The search leaves matching, order and cap to SQL and drops repeated addresses in C++.
 * The paged book reads the whole table, filters by text and then by campaign, sorts, cuts out the
 * page, and looks up campaigns and research just for the contacts on it. That order matters: the
 * total and the page bounds are taken from the filtered rows.
 */
#include "vokmar/prospects/book.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <sqlite3.h>

#include "vokmar/campaigns/paging.h"
#include "vokmar/campaigns/participation.h"
#include "vokmar/core/column_instant.h"
#include "vokmar/core/text/text.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/campaigns.h"
#include "vokmar/models/table.h"

namespace vokmar::prospects {

namespace json = boost::json;

namespace {

std::string text_at(sqlite3_stmt* st, int col) {
  // The text is fetched before its byte count, so that sqlite3_column_bytes reports the size of
  // the UTF-8 form returned here. A NULL column becomes an empty string.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, col))) : std::string();
}

// The column's text, valid until the statement moves on; empty for NULL.
std::string_view text_view_at(sqlite3_stmt* st, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(st, col))) : std::string_view();
}

std::optional<std::string> optional_text_at(sqlite3_stmt* st, int col) {
  // The type is asked before the text is read, since SQLite leaves it undefined after a
  // conversion. NULL stays apart from an empty text, so that the JSON can show null.
  if (sqlite3_column_type(st, col) == SQLITE_NULL) return std::nullopt;
  return text_at(st, col);
}

json::value text_or_null(const std::optional<std::string>& v) {
  return v ? json::value(*v) : json::value(nullptr);
}

// Each id once, in the order of its first appearance.
std::vector<std::string> distinct(std::vector<std::string> ids) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> out;
  out.reserve(ids.size());
  // The set copies the id before it is moved out, so the test sees it whole: {a, b, a} gives {a,
  // b}.
  for (auto& id : ids)
    if (seen.insert(id).second) out.push_back(std::move(id));
  return out;
}

// One contact held in memory between the table read and the page cut. `id` ties it to its
// participations and research; `role` keeps NULL apart from an empty text.
struct BookRow {
  std::string id;
  std::string full_name;
  std::string email;
  std::string company_name;
  std::optional<std::string> role;
  std::string category;
  core::DateTime created_at;
};

core::DateTime read_instant(sqlite3_stmt* st, int col) {
  const std::string text = text_at(st, col);
  // Two written forms are tried in turn. A text that neither parser accepts gives a default
  // DateTime, so one such row does not fail the whole page.
  if (auto v = core::parse_written_instant(text)) return *v;
  if (auto v = core::parse_column_instant(text)) return *v;
  return core::DateTime{};
}

// Whether the full Unicode lower case of `haystack` holds `needle`. Most texts are ASCII, whose
// lower case needs no table: they are lowered into `buffer` directly.
bool contains_lower(std::string_view haystack, std::string_view needle, std::string& buffer) {
  buffer.assign(haystack);
  for (char& c : buffer) {
    // The first byte outside ASCII abandons the copy and lowers the whole original text instead:
    // "CAFFÈ" gets there at its fifth letter. The caller lends `buffer` so that its storage can
    // serve many rows.
    if (static_cast<unsigned char>(c) >= 0x80) return core::text::lower(haystack).find(needle) != std::string::npos;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return buffer.find(needle) != std::string::npos;
}

}  // namespace

json::array list_prospects(const std::optional<std::string>& campaign_id, const std::optional<std::string>& status) {
  return db::read_scope([&](db::Session& s) {
    std::vector<models::Prospect> found;
    if (campaign_id || status) {
      std::vector<std::string> candidates;
      if (campaign_id) {
        std::optional<std::vector<std::string>> statuses;
        if (status && !status->empty()) statuses = std::vector<std::string>{*status};
        candidates = campaigns::prospect_ids_in_campaign(s, *campaign_id, statuses);
      } else {
        candidates = s.column<std::string>("SELECT prospect_id FROM campaign_prospect WHERE status = ?", *status);
      }
      if (candidates.empty()) return json::array{};
      // A contact can hold the same status in several campaigns, so its id may be listed more than
      // once. Repeats go first, because the ids are read in chunks and one that fell into two
      // chunks would be loaded twice.
      found = s.select_in<models::Prospect>("id", distinct(std::move(candidates)));
    } else {
      found = s.select<models::Prospect>();
    }
    json::array out;
    out.reserve(found.size());
    for (const auto& p : found) out.push_back(models::to_json(p));
    return out;
  });
}

json::array search_prospects(const std::string& q, std::int64_t limit) {
  const std::string_view needle = core::text::strip(q);
  if (core::text::length(needle) < 2 || limit <= 0) return json::array{};
  const std::string pattern = "%" + std::string(needle) + "%";
  constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
  // More rows than `limit` are read to make up for repeated addresses: a limit of 8 reads up to
  // 40. The division tests the product beforehand, since signed overflow in `limit * 5` would be
  // undefined.
  const std::int64_t cap = limit > most / 5 ? most : limit * 5;

  json::array out;
  db::read_scope([&](db::Session& s) {
    std::unordered_set<std::string> seen;
    s.for_each_row(
        "SELECT full_name, email, company_name, category, role_from_excel FROM prospect"
        " WHERE lower(full_name) LIKE lower(?1) OR lower(email) LIKE lower(?1) OR lower(company_name) LIKE lower(?1)"
        " ORDER BY updated_at DESC LIMIT ?2",
        [&](sqlite3_stmt* st) {
          if (static_cast<std::int64_t>(out.size()) >= limit) return;
          std::string email = text_at(st, 1);
          // Rows arrive latest update first, so the one kept for an address is the most recently
          // updated. The key is a lowered copy, which leaves `email` as stored for the answer.
          if (!seen.insert(core::text::lower(email)).second) return;
          out.push_back(json::object{{"full_name", text_at(st, 0)},
                                     {"email", std::move(email)},
                                     {"company_name", text_at(st, 2)},
                                     {"category", text_at(st, 3)},
                                     {"role_from_excel", text_or_null(optional_text_at(st, 4))}});
        },
        pattern, cap);
  });
  return out;
}

json::object rubrica_page(const std::optional<std::string>& q, const std::optional<std::string>& campaign_id,
                          std::int64_t page, std::int64_t page_size, const std::optional<std::string>& scope) {
  std::string needle;
  // A text of white space alone counts as no filter, so `needle` is not empty whenever it is used.
  const bool text_filter = q && !core::text::strip(*q).empty();
  if (text_filter) needle = core::text::lower(core::text::strip(*q));

  return db::read_scope([&](db::Session& s) {
    std::vector<BookRow> rows;
    std::string buffer;
    s.for_each_row(
        "SELECT id, full_name, email, company_name, role_from_excel, category, created_at FROM prospect",
        [&](sqlite3_stmt* st) {
          // Matching here and not in SQL folds letters beyond A to Z too. The views read straight
          // from the statement, so strings are copied just for the rows that pass.
          if (text_filter && !contains_lower(text_view_at(st, 1), needle, buffer) &&
              !contains_lower(text_view_at(st, 2), needle, buffer) &&
              !contains_lower(text_view_at(st, 3), needle, buffer))
            return;
          rows.push_back(BookRow{text_at(st, 0), text_at(st, 1), text_at(st, 2), text_at(st, 3),
                                 optional_text_at(st, 4), text_at(st, 5), read_instant(st, 6)});
        });

    if (campaign_id && !campaign_id->empty()) {
      // The owner is checked before any participation is read. An unknown campaign and one outside
      // the scope take the same branch, so both give an empty book with a total of 0.
      const auto owner = s.scalar<std::string>("SELECT created_by_user_id FROM campaign WHERE id = ?", *campaign_id);
      if (!owner || (scope && *owner != *scope)) {
        rows.clear();
      } else {
        std::unordered_set<std::string> members;
        for (auto& id : s.column<std::string>("SELECT prospect_id FROM campaign_prospect WHERE campaign_id = ?",
                                              *campaign_id))
          members.insert(std::move(id));
        std::erase_if(rows, [&](const BookRow& r) { return !members.contains(r.id); });
      }
    }

    // The stable sort leaves contacts with the same instant in the order they were read.
    std::stable_sort(rows.begin(), rows.end(), [](const BookRow& a, const BookRow& b) {
      return a.created_at.instant() > b.created_at.instant();
    });

    // `begin` and `end` index the filtered rows, with `end` excluded. An empty range skips the
    // lookups below and still answers with the total.
    const auto bounds = campaigns::page_bounds(page, page_size, rows.size());
    json::array items;
    if (bounds.begin < bounds.end) {
      std::vector<std::string> ids;
      ids.reserve(bounds.end - bounds.begin);
      for (std::size_t i = bounds.begin; i < bounds.end; ++i) ids.push_back(rows[i].id);

      // One participation of a contact, held until the campaign names are known.
      struct Tag {
        std::string campaign_id;
        std::string status;
      };
      std::unordered_map<std::string, std::vector<Tag>> links;
      std::vector<std::string> campaign_ids;
      // Keeps `campaign_ids` free of repeats, so that a campaign shared by many contacts on the
      // page is asked for once.
      std::unordered_set<std::string> named;
      s.for_each_row_in("SELECT prospect_id, campaign_id, status FROM campaign_prospect", "prospect_id", ids,
                        [&](sqlite3_stmt* st) {
                          std::string cid = text_at(st, 1);
                          if (named.insert(cid).second) campaign_ids.push_back(cid);
                          links[text_at(st, 0)].push_back({std::move(cid), text_at(st, 2)});
                        });
      std::unordered_map<std::string, std::string> names;
      if (!campaign_ids.empty()) {
        auto keep_name = [&](sqlite3_stmt* st) { names.emplace(text_at(st, 0), text_at(st, 1)); };
        // With a scope, the owner condition is part of the query, so another operator's campaign
        // gets no entry in `names`. That absence is what drops its tag when the items are built.
        if (scope)
          s.for_each_row_in_where("SELECT id, name FROM campaign WHERE created_by_user_id = ?", "id", campaign_ids,
                                  keep_name, *scope);
        else
          s.for_each_row_in("SELECT id, name FROM campaign", "id", campaign_ids, keep_name);
      }
      std::unordered_set<std::string> researched;
      s.for_each_row_in("SELECT DISTINCT prospect_id FROM research", "prospect_id", ids,
                        [&](sqlite3_stmt* st) { researched.insert(text_at(st, 0)); });

      items.reserve(ids.size());
      for (std::size_t i = bounds.begin; i < bounds.end; ++i) {
        // The strings are moved out of this row further down, so the lookups by `row.id` must come
        // first. Afterwards `rows` is used just for its size.
        BookRow& row = rows[i];
        json::array tags;
        if (auto it = links.find(row.id); it != links.end()) {
          for (const Tag& tag : it->second) {
            auto name = names.find(tag.campaign_id);
            if (name == names.end()) continue;
            tags.push_back(json::object{
                {"campaign_id", tag.campaign_id}, {"campaign_name", name->second}, {"status", tag.status}});
          }
        }
        const bool has_research = researched.contains(row.id);
        items.push_back(json::object{{"id", std::move(row.id)},
                                     {"full_name", std::move(row.full_name)},
                                     {"email", std::move(row.email)},
                                     {"company_name", std::move(row.company_name)},
                                     {"role", text_or_null(row.role)},
                                     {"category", std::move(row.category)},
                                     {"created_at", core::isoformat(core::ensure_utc(row.created_at))},
                                     {"campaigns", std::move(tags)},
                                     {"has_research", has_research}});
      }
    }
    // `total` counts the rows left by the filters, not those on the page: 45 matches with a page
    // size of 20 report 45.
    return json::object{{"items", std::move(items)},
                        {"total", static_cast<std::int64_t>(rows.size())},
                        {"page", page},
                        {"page_size", page_size}};
  });
}

}  // namespace vokmar::prospects
