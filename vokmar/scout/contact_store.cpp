#include "vokmar/scout/contact_store.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "vokmar/core/log/log.h"
#include "vokmar/core/scout/contact_keys.h"
#include "vokmar/core/scout/contacts.h"
#include "vokmar/core/text/text.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/table.h"
#include "vokmar/scout/records.h"

namespace vokmar::scout {
namespace {

namespace log = core::log;
using core::scout::ExtractedContact;
using models::ScoutContact;

struct Outcome {
  std::int64_t inserted = 0;
  std::int64_t updated = 0;
  std::int64_t pec_excluded = 0;
  std::int64_t type_excluded = 0;
  std::int64_t company_excluded = 0;
  std::set<std::string> people_keys;
  std::optional<std::set<std::string>> taken;  // company slots after the batch, under the rule
  bool run_missing = false;
};

// Copies with the address trimmed and lower-cased; blank addresses dropped.
std::vector<ExtractedContact> normalised(const std::vector<ExtractedContact>& contacts) {
  std::vector<ExtractedContact> out;
  out.reserve(contacts.size());
  for (const auto& c : contacts) {
    const std::string_view email = core::text::strip(c.email);
    if (email.empty()) continue;
    ExtractedContact copy = c;
    copy.email = core::text::lower(email);
    out.push_back(std::move(copy));
  }
  return out;
}

// Best contact of a company first: personal, then named, then more confident; ties keep order.
void order_for_company_slots(std::vector<ExtractedContact>& batch) {
  const auto key = [](const ExtractedContact& c) {
    return std::make_tuple(c.email_kind == "personal", !core::text::strip(c.full_name).empty(), c.confidence);
  };
  std::stable_sort(batch.begin(), batch.end(),
                   [&](const ExtractedContact& a, const ExtractedContact& b) { return key(a) > key(b); });
}

std::map<std::string, ScoutContact> existing_rows(db::Session& s, const std::string& run_id,
                                                  const std::vector<ExtractedContact>& batch) {
  static const std::string head = models::select_sql<ScoutContact>() + " WHERE run_id = ?";
  std::vector<std::string> emails;
  emails.reserve(batch.size());
  for (const auto& c : batch) emails.push_back(c.email);
  std::map<std::string, ScoutContact> out;
  // Slices of PERSIST_EMAILS_CHUNK addresses, in batch order (the session's IN chunk).
  s.for_each_row_in_where(
      db::Sql::assembled(head), "email", emails,
      [&](sqlite3_stmt* st) {
        ScoutContact row = models::read_row<ScoutContact>(st);
        std::string email = *row.email;
        out.emplace(std::move(email), std::move(row));
      },
      run_id);
  return out;
}

std::set<std::string> included_company_keys(db::Session& s, const std::string& run_id) {
  std::set<std::string> keys;
  for (const auto& [website, company] : s.rows<std::string, std::string>(
           "SELECT website, company_name FROM scout_contact WHERE run_id = ? AND status = 'included'", run_id))
    keys.insert(core::scout::company_key_for(website, company));
  return keys;
}

void fill(std::string& field, const std::string& value, bool replace) {
  if (value.empty()) return;
  if (replace ? field != value : field.empty()) field = value;
}

}  // namespace

bool enrich_contact_row(ScoutContact& row, const ExtractedContact& contact, std::string_view email_kind) {
  std::string* fields[] = {&row.full_name, &row.role, &row.phone};
  const std::string* values[] = {&contact.full_name, &contact.role, &contact.phone};
  static_assert(std::size(ENRICH_FIELDS) == 3);
  if (contact.confidence > row.confidence) {
    row.confidence = contact.confidence;
    if (!contact.source_url.empty()) row.source_url = contact.source_url;
    row.email_kind = std::string(email_kind);
    for (std::size_t i = 0; i < 3; ++i) fill(*fields[i], *values[i], true);
    return true;
  }
  bool changed = false;
  for (std::size_t i = 0; i < 3; ++i) {
    if (!values[i]->empty() && fields[i]->empty()) {
      *fields[i] = *values[i];
      changed = true;
    }
  }
  return changed;
}

std::int64_t persist_contacts(const std::string& run_id, const std::vector<ExtractedContact>& contacts,
                              const PersistOptions& options, RunMemories* memories) {
  const bool any_type = options.include_generic || options.include_personal;
  const bool eff_generic = options.include_generic || !any_type;
  const bool eff_personal = options.include_personal || !any_type;
  const models::DateTime now = models::now();

  std::vector<ExtractedContact> batch = core::scout::dedupe_by_email(normalised(contacts));
  if (batch.empty()) return 0;
  if (options.one_per_company) order_for_company_slots(batch);

  std::optional<std::set<std::string>> remembered_slots;
  if (options.one_per_company && memories) {
    std::lock_guard lock(memories->mutex);
    remembered_slots = memories->included_companies;
  }

  Outcome out = db::session_scope([&](db::Session& s) {
    Outcome o;
    if (!s.get<models::ScoutRun>(run_id)) {
      o.run_missing = true;
      return o;
    }
    auto existing = existing_rows(s, run_id, batch);
    if (options.one_per_company) o.taken = remembered_slots ? *remembered_slots : included_company_keys(s, run_id);

    for (const auto& c : batch) {
      const bool is_pec = c.email_kind == "pec" || core::scout::looks_like_pec(c.email);
      const std::string email_kind = is_pec ? std::string("pec") : c.email_kind;
      std::string status = "included";
      std::string_view reason;
      if (is_pec) {
        status = "excluded";
        reason = PEC_EXCLUDED_REASON;
      } else if ((email_kind == "generic" && !eff_generic) || (email_kind == "personal" && !eff_personal)) {
        status = "excluded";
        reason = TYPE_NOT_SELECTED_REASON;
      }
      auto found = existing.find(c.email);
      if (found == existing.end()) {
        if (o.taken && status == "included") {
          std::string key = core::scout::company_key(c);
          if (o.taken->contains(key)) {
            status = "excluded";
            reason = ONE_PER_COMPANY_REASON;
          } else {
            o.taken->insert(std::move(key));
          }
        }
        ScoutContact row;
        row.run_id = run_id;
        row.company_name = c.company_name;
        row.website = c.website;
        row.full_name = c.full_name;
        row.role = c.role;
        row.email = c.email;
        row.email_kind = email_kind;
        row.phone = c.phone;
        row.source_url = c.source_url;
        row.found_at = now;
        row.confidence = c.confidence;
        row.status = status;
        row.excluded_reason = std::string(reason);
        s.insert(row);
        ++o.inserted;
        if (is_pec) ++o.pec_excluded;
        if (reason == TYPE_NOT_SELECTED_REASON) ++o.type_excluded;
        if (reason == ONE_PER_COMPANY_REASON) ++o.company_excluded;
        if (status == "included" && email_kind == "personal") o.people_keys.insert(core::scout::company_key(c));
      } else if (enrich_contact_row(found->second, c, email_kind)) {
        s.update(found->second);
        ++o.updated;
      }
    }
    return o;
  });

  if (out.run_missing) {
    log::warning("scout.contacts.run_missing_row",
                 {{"run_id", run_id}, {"contacts_dropped", static_cast<std::int64_t>(batch.size())}});
    return 0;
  }
  if (memories) {
    std::lock_guard lock(memories->mutex);
    if (memories->people_companies) memories->people_companies->insert(out.people_keys.begin(), out.people_keys.end());
    if (options.one_per_company && memories->included_companies && out.taken)
      memories->included_companies->insert(out.taken->begin(), out.taken->end());
  }
  if (out.inserted > 0 || out.updated > 0)
    log::info("scout.contacts.persisted", {{"run_id", run_id},
                                           {"contacts_saved", out.inserted},
                                           {"contacts_updated", out.updated},
                                           {"pec_excluded", out.pec_excluded},
                                           {"type_excluded", out.type_excluded},
                                           {"company_excluded", out.company_excluded}});
  return out.inserted;
}

}  // namespace vokmar::scout
