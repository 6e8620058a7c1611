#include "vokmar/prospects/import_store.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <boost/json/object.hpp>

#include "vokmar/core/text/json_text.h"
#include "vokmar/core/ingestion/prospect_dedup.h"

namespace vokmar::prospects {

using core::ingestion::MappedRow;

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

  // The stored prospect of each address: the first one the database returns.
  std::unordered_map<std::string, std::string> known;  // email -> prospect id
  for (auto& p : s.select_in<models::Prospect>("email", emails)) known.emplace(*p.email, p.id);

  // Which of those already take part in the campaign.
  std::vector<std::string> known_ids;
  known_ids.reserve(known.size());
  for (const auto& [email, id] : known) known_ids.push_back(id);
  std::unordered_set<std::string> taking_part;
  for (auto& link : s.select_in<models::CampaignProspect>("prospect_id", known_ids))
    if (*link.campaign_id == campaign_id) taking_part.insert(*link.prospect_id);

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
