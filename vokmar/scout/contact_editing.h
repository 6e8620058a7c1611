#pragma once
// The operator's review of stored scout contacts: including or excluding one contact, or many
// contacts of one run chosen by ids or by a filter. Certified-mail contacts are never included
// in bulk, and a bulk re-inclusion by filter leaves in place the exclusions the operator or the
// one-per-company rule made. Each call is one unit of work and blocks on the database.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "vokmar/db/engine.h"
#include "vokmar/models/scout.h"
#include "vokmar/scout/records.h"

namespace vokmar::scout {

struct BulkOutcome {
  std::int64_t updated = 0;
  std::int64_t skipped_pec = 0;
  std::int64_t skipped_protected = 0;
};
boost::json::object to_json(const BulkOutcome& outcome);

// Sets the contact's status (also when unchanged) and returns its row as JSON; none when there is
// no such contact.
std::optional<boost::json::object> patch_contact(const std::string& contact_id, const std::string& status);

// The rows of the run that the request selects: by ids (trimmed, de-duplicated, sorted, read
// BULK_IDS_CHUNK at a time) or by the filter. Rows of other runs are never selected.
std::vector<models::ScoutContact> bulk_select_rows(db::Session& session, const std::string& run_id,
                                                   const BulkScoutContactsRequest& req);

// Applies the request to the run's selected rows in one unit of work; none when the run has no
// row (nothing changes).
std::optional<BulkOutcome> bulk_patch_contacts(const std::string& run_id, const BulkScoutContactsRequest& req);

}  // namespace vokmar::scout
