#include "vokmar/prospects/import_store.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <boost/json/object.hpp>

#include "vokmar/core/text/json_text.h"
#include "vokmar/core/ingestion/prospect_dedup.h"

namespace vokmar::prospects {

using core::ingestion::MappedRow;

namespace {

std::string_view column_text(sqlite3_stmt* st, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
  return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(st, i))) : std::string_view();
}

}  // namespace

std::string raw_row_json(const core::ingestion::RawRowData& raw) {
  boost::json::object o;
  o.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) o[raw.header(i)] = raw.values[i];
  return core::text::json::dumps_spaced_utf8(o);
}

models::Prospect prospect_from_row(const MappedRow& row, const std::string& campaign_id) {
  models::Prospect p;
  p.campaign_id = campaign_id;
  p.full_name = row.get("full_name");
  p.email = row.get("email");
  p.company_name = row.get("company_name");
  if (const std::string* role = row.find("role_from_excel")) p.role_from_excel = *role;
  p.category = row.get("category");
  p.source_url = row.get("source_url");
  p.raw_row = row.raw_row_data.headers ? raw_row_json(row.raw_row_data) : std::string("{}");
  p.status = "new";
  return p;
}

StoredCounts store_valid_rows(db::Session& s, const std::string& campaign_id, const std::vector<MappedRow>& rows) {
  StoredCounts counts;
  if (rows.empty()) return counts;

  std::vector<std::string> emails;
  emails.reserve(rows.size());
  for (const auto& row : rows) emails.push_back(row.get("email"));

  // The stored prospect of each address: the first one the database returns. Only the address
  // and the id are read.
  std::unordered_map<std::string, std::string> known;  // email -> prospect id
  s.for_each_row_in("SELECT email, id FROM prospect", "email", emails, [&](sqlite3_stmt* st) {
    known.emplace(column_text(st, 0), column_text(st, 1));
  });

  // Which of those already take part in this campaign (their participations in other campaigns
  // are not read).
  std::vector<std::string> known_ids;
  known_ids.reserve(known.size());
  for (const auto& [email, id] : known) known_ids.push_back(id);
  std::unordered_set<std::string> taking_part;
  s.for_each_row_in_where(
      "SELECT prospect_id FROM campaign_prospect WHERE campaign_id = ?", "prospect_id", known_ids,
      [&](sqlite3_stmt* st) { taking_part.emplace(column_text(st, 0)); }, campaign_id);

  for (const auto& row : rows) {
    const std::string& email = row.get("email");
    std::string prospect_id;
    bool built = false;
    if (auto it = known.find(email); it != known.end()) {
      prospect_id = it->second;
    } else {
      models::Prospect p = prospect_from_row(row, campaign_id);
      s.insert(p);
      prospect_id = p.id;
      known.emplace(email, prospect_id);
      built = true;
    }
    if (!taking_part.insert(prospect_id).second) {
      ++counts.already_in_campaign;
      continue;
    }
    // The participation lookup of `link` was made in bulk above.
    models::CampaignProspect link;
    link.campaign_id = campaign_id;
    link.prospect_id = prospect_id;
    link.status = "new";
    s.insert(link);
    ++counts.imported;
    ++(built ? counts.new_contacts : counts.reused_existing);
  }
  return counts;
}

core::ingestion::ValidationResult validate_rows(std::vector<MappedRow> rows) {
  return core::ingestion::validate_and_dedup<core::ingestion::ValidationResult>(std::move(rows));
}

}  // namespace vokmar::prospects
