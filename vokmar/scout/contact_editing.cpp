#include "vokmar/scout/contact_editing.h"

#include <algorithm>

#include "vokmar/core/log/log.h"
#include "vokmar/core/scout/contact_keys.h"
#include "vokmar/core/text/text.h"
#include "vokmar/models/table.h"

namespace vokmar::scout {

namespace json = boost::json;
namespace log = core::log;
using models::ScoutContact;

namespace {

bool is_protected(const std::string& reason) {
  return std::find(PROTECTED_EXCLUSION_REASONS.begin(), PROTECTED_EXCLUSION_REASONS.end(), reason) !=
         PROTECTED_EXCLUSION_REASONS.end();
}

bool is_pec_row(const ScoutContact& row) {
  return row.email_kind == "pec" || core::scout::looks_like_pec(*row.email);
}

std::vector<std::string> clean_ids(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const auto& id : ids) {
    std::string trimmed(core::text::strip(id));
    if (!trimmed.empty()) out.push_back(std::move(trimmed));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Applies the request to one row; true when the row changed.
bool apply(ScoutContact& row, const std::string& status, bool by_filter, BulkOutcome& counts) {
  if (status == "included") {
    if (is_pec_row(row)) {
      ++counts.skipped_pec;
      return false;
    }
    if (row.status == "included" && row.excluded_reason.empty()) return false;
    if (by_filter && row.status == "excluded" && is_protected(row.excluded_reason)) {
      ++counts.skipped_protected;
      return false;
    }
    row.status = "included";
    row.excluded_reason.clear();
  } else {
    if (row.status == "excluded") return false;
    row.status = "excluded";
    row.excluded_reason = std::string(OPERATOR_EXCLUDED_REASON);
  }
  ++counts.updated;
  return true;
}

}  // namespace

json::object to_json(const BulkOutcome& o) {
  return json::object{{"updated", o.updated}, {"skipped_pec", o.skipped_pec}, {"skipped_protected", o.skipped_protected}};
}

std::optional<json::object> patch_contact(const std::string& contact_id, const std::string& status) {
  return db::session_scope([&](db::Session& s) -> std::optional<json::object> {
    auto row = s.get<ScoutContact>(contact_id);
    if (!row) return std::nullopt;
    row->status = status;
    if (status == "included")
      row->excluded_reason.clear();
    else if (row->excluded_reason.empty())
      row->excluded_reason = std::string(OPERATOR_EXCLUDED_REASON);
    s.update(*row);
    return models::to_json(*row);
  });
}

std::vector<ScoutContact> bulk_select_rows(db::Session& s, const std::string& run_id,
                                           const BulkScoutContactsRequest& req) {
  if (req.ids) {
    static const std::string head = models::select_sql<ScoutContact>() + " WHERE run_id = ?";
    const std::vector<std::string> ids = clean_ids(*req.ids);
    std::vector<ScoutContact> out;
    for (std::size_t begin = 0; begin < ids.size(); begin += BULK_IDS_CHUNK) {
      const std::vector<std::string> slice(ids.begin() + static_cast<std::ptrdiff_t>(begin),
                                           ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), begin + BULK_IDS_CHUNK)));
      s.for_each_row_in_where(
          db::Sql::assembled(head), "id", slice,
          [&](sqlite3_stmt* st) { out.push_back(models::read_row<ScoutContact>(st)); }, run_id);
    }
    return out;
  }
  const BulkScoutContactsWhere where = req.where.value_or(BulkScoutContactsWhere{});
  if (where.email_kind && where.current_status)
    return s.select<ScoutContact>("WHERE run_id = ? AND email_kind = ? AND status = ?", run_id, *where.email_kind,
                                  *where.current_status);
  if (where.email_kind) return s.select<ScoutContact>("WHERE run_id = ? AND email_kind = ?", run_id, *where.email_kind);
  if (where.current_status)
    return s.select<ScoutContact>("WHERE run_id = ? AND status = ?", run_id, *where.current_status);
  return s.select<ScoutContact>("WHERE run_id = ?", run_id);
}

std::optional<BulkOutcome> bulk_patch_contacts(const std::string& run_id, const BulkScoutContactsRequest& req) {
  const bool by_filter = req.where.has_value();
  std::int64_t selected = 0;
  auto outcome = db::session_scope([&](db::Session& s) -> std::optional<BulkOutcome> {
    if (!s.get<models::ScoutRun>(run_id)) return std::nullopt;
    std::vector<ScoutContact> rows = bulk_select_rows(s, run_id, req);
    selected = static_cast<std::int64_t>(rows.size());
    BulkOutcome counts;
    for (auto& row : rows)
      if (apply(row, req.status, by_filter, counts)) s.update(row);
    return counts;
  });
  if (!outcome) return std::nullopt;
  log::info("scout.contacts.bulk", {{"run_id", run_id},
                                    {"status", req.status},
                                    {"selector", req.ids ? "ids" : "where"},
                                    {"selected", selected},
                                    {"updated", outcome->updated},
                                    {"skipped_pec", outcome->skipped_pec},
                                    {"skipped_protected", outcome->skipped_protected}});
  return outcome;
}

}  // namespace vokmar::scout
