#pragma once
// Import of a prospects file lying in the input directory into a campaign, in one call.

#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/json/object.hpp>

#include "vokmar/http/router.h"

namespace vokmar::prospects {

inline constexpr const char* CAMPAIGN_NOT_FOUND_DETAIL = "Campagna non trovata";
inline constexpr const char* PATH_OUTSIDE_INPUT_DIR_DETAIL =
    "Percorso del file non consentito: il file deve trovarsi nella cartella di input.";
inline constexpr const char* FILE_NOT_FOUND_DETAIL = "File non trovato";

struct IngestRequest {
  std::string campaign_id;
  std::optional<boost::json::object> column_map;
  std::optional<std::vector<std::string>> category_filter;
};
BOOST_DESCRIBE_STRUCT(IngestRequest, (), (campaign_id, column_map, category_filter))

// POST /ingest-from-db?file_path=...: answers {imported, skipped, errors}. A path leading out of the
// input directory is 400, one inside that names no file 404 (FILE_NOT_FOUND_DETAIL), a file of
// an extension that is not read 400 with the accepted ones.
http::Response ingest_from_path(http::RequestContext& ctx, const IngestRequest& body);

}  // namespace vokmar::prospects
