#pragma once
// Storing the contacts a scout run finds, one batch at a time: one row per run and address,
// certified mail always excluded, the run's choice of e-mail kinds and its one-per-company rule
// decided once at insertion, and a repeated address enriching its row instead of a second one.
//
// A call blocks on the database: callers run it on the worker pool, one call per run at a time.

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vokmar/core/scout/types.h"
#include "vokmar/models/scout.h"

namespace vokmar::scout {

// The fields a later record of the same address may fill in, in this order.
inline constexpr std::string_view ENRICH_FIELDS[] = {"full_name", "role", "phone"};

// What a run remembers between its batches; grown only after a batch has been committed, under
// `mutex`, which readers on other threads (the run's progress) take too.
struct RunMemories {
  mutable std::mutex mutex;
  // Companies for which the run stored an included personal contact (none: not kept).
  std::optional<std::set<std::string>> people_companies;
  // Under the one-per-company rule: companies holding their one included contact (none: read
  // from the run's included rows on every call).
  std::optional<std::set<std::string>> included_companies;

  std::size_t people_found() const {
    std::lock_guard lock(mutex);
    return people_companies ? people_companies->size() : 0;
  }
};

struct PersistOptions {
  bool include_generic = true;
  bool include_personal = true;
  bool one_per_company = false;
};

// Stores one batch in one unit of work; returns the rows inserted (excluded ones included,
// enriched ones not). Nothing is written when the run's row is gone.
std::int64_t persist_contacts(const std::string& run_id, const std::vector<core::scout::ExtractedContact>& contacts,
                              const PersistOptions& options = {}, RunMemories* memories = nullptr);

// Merges a later record of the row's address into the row; true when the row is to be saved.
// Status, reason, found_at, address, company, site and run never change.
bool enrich_contact_row(models::ScoutContact& row, const core::scout::ExtractedContact& contact,
                        std::string_view email_kind);

}  // namespace vokmar::scout
