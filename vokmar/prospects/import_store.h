#pragma once
// Storing the valid rows of an import into the contacts book and a campaign, inside the caller's
// unit of work. A row whose address the contacts book already holds reuses that prospect as
// stored; otherwise a new prospect is built from the row. Every prospect not yet taking part in
// the campaign gets a participation with status "new"; one that already takes part is left alone.
//
// Addresses are looked up in bulk (one query per few hundred rows), not one query per row. The
// unit of work is a writing one, so two imports never interleave: the second one's lookups see
// the prospects the first one stored, and an address never gets two prospects.

#include <cstddef>
#include <string>
#include <vector>

#include "vokmar/core/ingestion/column_mapping.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/campaigns.h"

namespace vokmar::prospects {

struct StoredCounts {
  std::size_t imported = 0;             // new participations
  std::size_t new_contacts = 0;         // of them, with a prospect built from the row
  std::size_t reused_existing = 0;      // of them, with a prospect the contacts book held
  std::size_t already_in_campaign = 0;  // rows whose prospect already took part: nothing written
};

// The JSON text stored in `raw_row`: the file's headers and cell texts in column order.
std::string raw_row_json(const core::ingestion::RawRowData& raw);

// A new prospect of `campaign_id` with the fields of a valid row.
models::Prospect prospect_from_row(const core::ingestion::MappedRow& row, const std::string& campaign_id);

// Stores the rows in order (see above). The rows' addresses are the normalised ones and differ
// from each other, as validate_and_dedup leaves them.
StoredCounts store_valid_rows(db::Session& s, const std::string& campaign_id,
                              const std::vector<core::ingestion::MappedRow>& rows);

// Validation and de-duplication of mapped rows, as every import runs it.
core::ingestion::ValidationResult validate_rows(std::vector<core::ingestion::MappedRow> rows);

}  // namespace vokmar::prospects
