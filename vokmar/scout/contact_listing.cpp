#include "vokmar/scout/contact_listing.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include "vokmar/core/text/text.h"
#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/scout.h"
#include "vokmar/models/table.h"

namespace vokmar::scout {
namespace {

namespace json = boost::json;
using models::ScoutContact;
using models::ScoutRun;

bool run_exists(db::Session& s, const std::string& run_id) {
  return s.scalar<std::int64_t>("SELECT 1 FROM scout_run WHERE id = ?", run_id).has_value();
}

// The WHERE clause of a page and of its count; `run_id` is bound first, then `value` when the
// clause names one.
struct FilterClauses {
  std::string where;
  std::optional<std::string> value;
};

FilterClauses filter_clauses(const ContactsPageQuery& q) {
  FilterClauses c{"WHERE run_id = ?", std::nullopt};
  switch (q.filter) {
    case ContactsFilter::personal:
    case ContactsFilter::generic:
      c.where += " AND email_kind = ?";
      c.value = std::string(to_string(q.filter));
      break;
    case ContactsFilter::included:
    case ContactsFilter::excluded:
      c.where += " AND status = ?";
      c.value = std::string(to_string(q.filter));
      break;
    case ContactsFilter::all:
      break;
  }
  if (q.hide_excluded && q.filter != ContactsFilter::excluded) c.where += " AND status = 'included'";
  return c;
}

}  // namespace

json::object to_json(const ContactsSummary& s) {
  return json::object{{"total", s.total},       {"included", s.included},
                      {"excluded", s.excluded}, {"personal", s.personal},
                      {"personal_included", s.personal_included}, {"generic", s.generic},
                      {"pec", s.pec}};
}

json::array list_runs() {
  auto runs = db::read_scope([](db::Session& s) { return s.select<ScoutRun>(); });
  std::vector<std::pair<core::Instant, const ScoutRun*>> keyed;
  keyed.reserve(runs.size());
  for (const auto& r : runs) keyed.emplace_back(core::ensure_utc(r.created_at).instant(), &r);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  json::array out;
  out.reserve(keyed.size());
  for (const auto& [at, run] : keyed) out.push_back(models::to_json(*run));
  return out;
}

std::optional<json::array> list_contacts(const std::string& run_id) {
  auto rows = db::read_scope([&](db::Session& s) -> std::optional<std::vector<ScoutContact>> {
    if (!run_exists(s, run_id)) return std::nullopt;
    return s.select<ScoutContact>("WHERE run_id = ?", run_id);
  });
  if (!rows) return std::nullopt;
  struct Keyed {
    int excluded;
    std::string company;
    const ScoutContact* row;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(rows->size());
  for (const auto& r : *rows)
    keyed.push_back({r.status == "included" ? 0 : 1, core::text::lower(core::text::strip(*r.company_name)), &r});
  // UTF-8 byte order is code point order.
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return std::tie(a.excluded, a.company, *a.row->email) < std::tie(b.excluded, b.company, *b.row->email);
  });
  json::array out;
  out.reserve(keyed.size());
  for (const auto& k : keyed) out.push_back(models::to_json(*k.row));
  return out;
}

std::optional<ContactsSummary> contacts_summary(const std::string& run_id) {
  return db::read_scope([&](db::Session& s) -> std::optional<ContactsSummary> {
    if (!run_exists(s, run_id)) return std::nullopt;
    ContactsSummary sum;
    for (const auto& [kind, status, n] : s.rows<std::string, std::string, std::int64_t>(
             "SELECT email_kind, status, count(*) FROM scout_contact WHERE run_id = ? GROUP BY email_kind, status",
             run_id)) {
      sum.total += n;
      if (status == "included") sum.included += n;
      if (kind == "personal") sum.personal += n;
      if (kind == "personal" && status == "included") sum.personal_included += n;
      if (kind == "generic") sum.generic += n;
      if (kind == "pec") sum.pec += n;
    }
    sum.excluded = sum.total - sum.included;
    return sum;
  });
}

std::optional<json::object> contacts_page(const std::string& run_id, const ContactsPageQuery& q) {
  const FilterClauses c = filter_clauses(q);
  const std::string count_sql = "SELECT count(*) FROM scout_contact " + c.where;
  const std::string page_tail = c.where +
                                " ORDER BY CASE WHEN status = 'included' THEN 0 ELSE 1 END, lower(company_name), email"
                                " LIMIT ? OFFSET ?";
  return db::read_scope([&](db::Session& s) -> std::optional<json::object> {
    if (!run_exists(s, run_id)) return std::nullopt;
    std::int64_t total = 0;
    std::vector<ScoutContact> rows;
    if (c.value) {
      total = s.scalar<std::int64_t>(db::Sql::assembled(count_sql), run_id, *c.value).value_or(0);
      rows = s.select<ScoutContact>(db::Sql::assembled(page_tail), run_id, *c.value, q.limit, q.offset);
    } else {
      total = s.scalar<std::int64_t>(db::Sql::assembled(count_sql), run_id).value_or(0);
      rows = s.select<ScoutContact>(db::Sql::assembled(page_tail), run_id, q.limit, q.offset);
    }
    json::array items;
    items.reserve(rows.size());
    for (const auto& r : rows) items.push_back(models::to_json(r));
    return json::object{{"items", std::move(items)}, {"total", total}, {"offset", q.offset}, {"limit", q.limit}};
  });
}

}  // namespace vokmar::scout
