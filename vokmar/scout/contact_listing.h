#pragma once
// Reading what the scout runs have committed: every run newest first, a run's whole contact list,
// its counts by e-mail kind and status, and one page of its contact table. Each read is one
// unit of work and blocks on the database. A run without a row gives none.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "vokmar/scout/records.h"

namespace vokmar::scout {

struct ContactsSummary {
  std::int64_t total = 0;
  std::int64_t included = 0;
  std::int64_t excluded = 0;
  std::int64_t personal = 0;
  std::int64_t personal_included = 0;
  std::int64_t generic = 0;
  std::int64_t pec = 0;
};
boost::json::object to_json(const ContactsSummary& summary);

// Every run row, by created_at newest first.
boost::json::array list_runs();
// The run's contacts: included first, then the trimmed, lower-cased company name, then the
// address, both compared by code point.
std::optional<boost::json::array> list_contacts(const std::string& run_id);
// From one grouped count; rows are never loaded.
std::optional<ContactsSummary> contacts_summary(const std::string& run_id);
// {items, total, offset, limit}: ordered by the database (included first, its ASCII lower() of
// the stored company name, the address); `query` must be clamped already.
std::optional<boost::json::object> contacts_page(const std::string& run_id, const ContactsPageQuery& query);

}  // namespace vokmar::scout
