#pragma once
// The import road of a campaign: the preview of an uploaded prospects file, the import of an
// upload with a confirmed column mapping, and the addition of one prospect typed in by hand.
// They stand on the campaigns router, behind its campaign access guard.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/json/object.hpp>

#include "vokmar/core/ingestion/sheet_table.h"
#include "vokmar/core/ingestion/column_detection.h"
#include "vokmar/http/router.h"

namespace vokmar::prospects {

inline constexpr const char* EMPTY_FILE_DETAIL = "File vuoto";
inline constexpr const char* PARSE_ERROR_PREFIX = "Errore parsing file: ";
inline constexpr const char* INGEST_ERROR_PREFIX = "Errore ingestione: ";
inline constexpr const char* UNKNOWN_TOKEN_DETAIL = "Upload token sconosciuto o scaduto. Ri-uploada il file.";
inline constexpr const char* NOTHING_IMPORTABLE_DETAIL =
    "Nessun contatto importabile: nel file non è stata trovata una colonna Email (o Nome). Controlla che il file "
    "contenga gli indirizzi email e che il mapping delle colonne sia corretto.";
inline constexpr const char* NAME_REQUIRED_DETAIL = "Il nome è obbligatorio";
inline constexpr const char* INVALID_EMAIL_PREFIX = "Email non valida: ";

// Largest prospects file the upload accepts, and the answer (413) to a larger one.
inline constexpr std::size_t MAX_UPLOAD_BYTES = 64u << 20;
inline constexpr const char* FILE_TOO_LARGE_DETAIL = "File troppo grande: il limite è di 64 MB.";

struct ImportRequest {
  std::string upload_token;
  boost::json::object column_mapping;
  std::optional<std::vector<std::string>> included_categories;
};
BOOST_DESCRIBE_STRUCT(ImportRequest, (), (upload_token, column_mapping, included_categories))

struct AddProspectRequest {
  std::string full_name;
  std::string email;
  std::string company_name;
  std::string category;
  std::optional<std::string> role_from_excel;
  static constexpr std::string_view optional_fields[] = {"company_name", "category"};
};
BOOST_DESCRIBE_STRUCT(AddProspectRequest, (), (full_name, email, company_name, category, role_from_excel))

http::Response upload_prospects_file(http::RequestContext& ctx);
http::Response import_prospects(http::RequestContext& ctx, const ImportRequest& body);
http::Response add_prospect_manual(http::RequestContext& ctx, const AddProspectRequest& body);

// The preview of a loaded table: headers, first rows, row count, suggested mapping, categories.
boost::json::object preview_json(const std::string& upload_token, const core::ingestion::SheetTable& table);
// The distinct trimmed non-empty values of the column mapped to `category`, in order of appearance.
std::vector<std::string> detected_categories(const core::ingestion::SheetTable& table,
                                             const core::ingestion::ColumnMap& mapping);

// Adds the routes above to the campaigns router.
void add_import_routes(http::Router& r);

}  // namespace vokmar::prospects
