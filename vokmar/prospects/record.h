#pragma once
// One contact of the book: its record, the operator's edit of its personal data, and the last
// prompt sent to the drafting model for it.

#include <optional>
#include <string>

#include <boost/describe/class.hpp>
#include <boost/json/object.hpp>

namespace vokmar::prospects {

inline constexpr const char* INVALID_EMAIL_DETAIL = "Email non valida: ";
inline constexpr const char* UNSUPPORTED_LANGUAGE_DETAIL = "Lingua non supportata: ";
inline constexpr const char* NO_CAPTURED_PROMPT_DETAIL =
    "Nessun prompt catturato per questo prospect. Genera o rigenera il draft: il prompt viene catturato in memoria "
    "(azzerato al riavvio del server).";

// The editable fields of a contact; a field absent or null keeps the stored value.
struct ProspectPatch {
  std::optional<std::string> full_name;
  std::optional<std::string> email;
  std::optional<std::string> company_name;
  std::optional<std::string> role_from_excel;
  std::optional<std::string> category;
  std::optional<std::string> email_language_override;
};
BOOST_DESCRIBE_STRUCT(ProspectPatch, (),
                      (full_name, email, company_name, role_from_excel, category, email_language_override))

// The stored record; 404 "Prospect non trovato" when there is none.
boost::json::object get_prospect(const std::string& prospect_id);

// Applies the sent fields in one unit of work and answers the stored record. The address is
// checked first (400 with the sent value quoted), then the language (403): a refused edit
// changes nothing. The address is stored normalised, the language as sent.
boost::json::object update_prospect(const std::string& prospect_id, const ProspectPatch& patch);

// The prompt last captured for the contact; 404 when none is held. Reads no table.
boost::json::object last_prompt(const std::string& prospect_id);

}  // namespace vokmar::prospects
