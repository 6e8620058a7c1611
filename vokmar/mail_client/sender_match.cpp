#include "vokmar/mail_client/sender_match.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <sqlite3.h>

#include "vokmar/core/text/text.h"
#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"

namespace vokmar::mail_client {

namespace {

using core::mail_client::MailMessageSummary;
using core::mail_client::SummaryDTO;

struct Contact {
  std::string id;
  std::string email;
  std::string full_name;
  std::string created_iso;  // ISO 8601 text of created_at: the order of creation
  std::string campaign_id;  // the legacy single-campaign reference, "" for none
};

std::string column_text(sqlite3_stmt* st, int i) {
  const auto* p = sqlite3_column_text(st, i);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(st, i)))
           : std::string();
}

std::string normalised(std::string_view address) { return core::text::lower(core::text::strip(address)); }

void add_once(std::vector<std::string>& names, const std::string& name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

}  // namespace

std::vector<SummaryDTO> match_prospects_blocking(const std::vector<MailMessageSummary>& summaries) {
  std::vector<SummaryDTO> dtos;
  dtos.reserve(summaries.size());
  for (const auto& s : summaries) dtos.push_back(core::mail_client::summary_dto(s));

  std::vector<std::string> emails;
  {
    std::unordered_set<std::string> seen;
    for (const auto& s : summaries) {
      if (core::text::strip(s.from_email).empty()) continue;
      std::string key = normalised(s.from_email);
      if (seen.insert(key).second) emails.push_back(std::move(key));
    }
  }
  if (emails.empty()) return dtos;

  std::vector<Contact> prospects;
  std::unordered_map<std::string, const Contact*> by_email;
  std::unordered_map<std::string, std::vector<std::string>> names_by_pid;
  db::read_scope([&](db::Session& s) {
    s.for_each_row_in_expression(
        "SELECT id, email, full_name, created_at, campaign_id FROM prospect", "lower(email)", emails,
        [&](sqlite3_stmt* st) {
          Contact c{column_text(st, 0), column_text(st, 1), column_text(st, 2), column_text(st, 3),
                    column_text(st, 4)};
          if (auto at = core::parse_stored_instant(c.created_iso)) c.created_iso = core::isoformat(*at);
          prospects.push_back(std::move(c));
        });
    if (prospects.empty()) return;

    std::vector<const Contact*> by_age;
    by_age.reserve(prospects.size());
    for (const auto& c : prospects) by_age.push_back(&c);
    std::stable_sort(by_age.begin(), by_age.end(),
                     [](const Contact* a, const Contact* b) { return a->created_iso < b->created_iso; });
    for (const Contact* c : by_age) by_email.try_emplace(normalised(c->email), c);

    std::vector<std::string> prospect_ids;
    prospect_ids.reserve(prospects.size());
    for (const auto& c : prospects) {
      prospect_ids.push_back(c.id);
      names_by_pid.try_emplace(c.id);
    }
    s.for_each_row_in_expression(
        "SELECT campaign_prospect.prospect_id, campaign.name FROM campaign_prospect"
        " JOIN campaign ON campaign.id = campaign_prospect.campaign_id",
        "campaign_prospect.prospect_id", prospect_ids,
        [&](sqlite3_stmt* st) { add_once(names_by_pid[column_text(st, 0)], column_text(st, 1)); });

    std::vector<std::string> legacy_ids;
    {
      std::unordered_set<std::string> seen;
      for (const auto& c : prospects)
        if (!c.campaign_id.empty() && seen.insert(c.campaign_id).second) legacy_ids.push_back(c.campaign_id);
    }
    if (legacy_ids.empty()) return;
    std::unordered_map<std::string, std::string> legacy_names;
    s.for_each_row_in("SELECT id, name FROM campaign", "id", legacy_ids,
                      [&](sqlite3_stmt* st) { legacy_names[column_text(st, 0)] = column_text(st, 1); });
    for (const auto& c : prospects) {
      auto it = legacy_names.find(c.campaign_id);
      if (it != legacy_names.end() && !it->second.empty()) add_once(names_by_pid[c.id], it->second);
    }
  });

  for (auto& d : dtos) {
    auto it = by_email.find(normalised(d.from_email));
    if (it == by_email.end()) continue;
    const Contact& c = *it->second;
    d.prospect_id = c.id;
    d.prospect_name = c.full_name;
    d.campaign_names = names_by_pid[c.id];
  }
  return dtos;
}

}  // namespace vokmar::mail_client
