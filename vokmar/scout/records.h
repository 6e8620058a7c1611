#pragma once
// The vocabulary of /api/scout: request records with their value sets and record checks, the
// exclusion reasons written on contact rows, and the constants of the contacts routes.
// INTERRUPTED_BY_RESTART_ERROR stands in run_records.h.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/json/value.hpp>

#include "vokmar/http/request.h"

namespace vokmar::scout {

// The only non-empty texts ever stored in a contact's excluded_reason.
inline constexpr std::string_view PEC_EXCLUDED_REASON = "PEC: canale non utilizzabile per marketing (CAD)";
inline constexpr std::string_view TYPE_NOT_SELECTED_REASON = "Tipo email non selezionato nella ricerca";
inline constexpr std::string_view ONE_PER_COMPANY_REASON = "Un solo contatto per azienda";
inline constexpr std::string_view OPERATOR_EXCLUDED_REASON = "Escluso dall'operatore";
// Exclusions that a re-inclusion by filter does not undo.
inline constexpr std::array<std::string_view, 2> PROTECTED_EXCLUSION_REASONS = {OPERATOR_EXCLUDED_REASON,
                                                                                ONE_PER_COMPANY_REASON};

inline constexpr std::int64_t PEOPLE_MODE_COMPANIES_PER_PERSON = 15;
inline constexpr std::int64_t CONTACTS_PAGE_DEFAULT = 100;
inline constexpr std::int64_t CONTACTS_PAGE_MAX = 500;
// Addresses (and ids) per look-up statement, below SQLite's bound-parameter limit.
inline constexpr std::size_t PERSIST_EMAILS_CHUNK = 500;
inline constexpr std::size_t BULK_IDS_CHUNK = 500;

inline constexpr const char* RUN_NOT_FOUND = "Run Scout non trovato";
inline constexpr const char* CONTACT_NOT_FOUND = "Contatto Scout non trovato";

inline constexpr const char* PEOPLE_MODE_NEEDS_TARGET =
    "In modalità «persone» indica quante persone vuoi trovare (target_count >= 1).";
inline constexpr const char* EXACTLY_ONE_SELECTOR = "Indica esattamente uno tra `ids` e `where`.";
inline constexpr const char* IDS_EMPTY = "`ids` non può essere vuoto.";

struct StartScoutRequest {
  static constexpr std::string_view optional_fields[] = {
      "target_role", "zone", "purpose", "max_companies", "one_per_company", "include_generic",
      "include_personal", "dry_run", "exclude_known", "target_kind"};

  std::string query_text;
  std::string target_role;
  std::string zone;
  std::string purpose;
  std::int64_t max_companies = 100;
  bool one_per_company = false;
  bool include_generic = true;
  bool include_personal = true;
  bool dry_run = false;
  bool exclude_known = true;
  std::string target_kind = "companies";  // "companies" or "people"
  std::optional<std::int64_t> target_count;
};
BOOST_DESCRIBE_STRUCT(StartScoutRequest, (),
  (query_text, target_role, zone, purpose, max_companies, one_per_company, include_generic, include_personal,
   dry_run, exclude_known, target_kind, target_count))

struct PatchScoutContactRequest {
  std::string status;  // "included" or "excluded"
};
BOOST_DESCRIBE_STRUCT(PatchScoutContactRequest, (), (status))

// Null members set no constraint; both null select every row of the run.
struct BulkScoutContactsWhere {
  std::optional<std::string> email_kind;      // "generic" or "personal"
  std::optional<std::string> current_status;  // "included" or "excluded"
};
BOOST_DESCRIBE_STRUCT(BulkScoutContactsWhere, (), (email_kind, current_status))

struct BulkScoutContactsRequest {
  std::string status;  // "included" or "excluded"
  std::optional<std::vector<std::string>> ids;
  std::optional<BulkScoutContactsWhere> where;
};
BOOST_DESCRIBE_STRUCT(BulkScoutContactsRequest, (), (status, ids, where))

// Each reads a body already parsed as JSON: the member types, then the value sets, then the
// record's own check; every refusal is a RequestValidationError (422).
StartScoutRequest read_start_request(const boost::json::value& body);
PatchScoutContactRequest read_patch_request(const boost::json::value& body);
BulkScoutContactsRequest read_bulk_request(const boost::json::value& body);

// The page's `filter` values.
enum class ContactsFilter { all, personal, generic, included, excluded };
std::string_view to_string(ContactsFilter filter);

// The query of the contacts page: offset and limit clamped (never refused), filter within its
// five values and hide_excluded a boolean (422 otherwise).
struct ContactsPageQuery {
  std::int64_t offset = 0;
  std::int64_t limit = CONTACTS_PAGE_DEFAULT;
  ContactsFilter filter = ContactsFilter::all;
  bool hide_excluded = false;
};
ContactsPageQuery read_page_query(const http::RequestContext& ctx);
// The clamp alone: a negative offset is 0; the limit is brought into 1..CONTACTS_PAGE_MAX.
ContactsPageQuery clamp_page(ContactsPageQuery query);

}  // namespace vokmar::scout
