#include "vokmar/prospects/ingest_from_path.h"

#include <boost/json/array.hpp>

#include "vokmar/access/rules.h"
#include "vokmar/config/settings.h"
#include "vokmar/core/ingestion/errors.h"
#include "vokmar/core/text/text.h"
#include "vokmar/files/contained_path.h"
#include "vokmar/http/http_error.h"
#include "vokmar/imports/load_file.h"
#include "vokmar/imports/memory_return.h"
#include "vokmar/models/campaigns.h"
#include "vokmar/prospects/column_map_body.h"
#include "vokmar/prospects/import_store.h"

namespace vokmar::prospects {

namespace json = boost::json;

http::Response ingest_from_path(http::RequestContext& ctx, const IngestRequest& body) {
  std::optional<std::string> file_path = ctx.query("file_path");
  if (!file_path)
    throw http::RequestValidationError({{"missing", {"query", "file_path"}, "Field required", nullptr}});
  std::optional<core::ingestion::ColumnMap> column_map;
  if (body.column_map) column_map = column_map_from_json(*body.column_map, "column_map");

  access::require_campaign_access(ctx, body.campaign_id);
  // An import into a campaign that does not exist would store participations of nothing.
  if (!db::read_scope([&](db::Session& s) { return s.get<models::Campaign>(body.campaign_id).has_value(); }))
    throw http::NotFound(CAMPAIGN_NOT_FOUND_DETAIL);

  const files::Location file = files::locate_inside(get_settings().input_dir, *file_path);
  if (file.placement == files::Placement::outside) throw http::BadRequest(PATH_OUTSIDE_INPUT_DIR_DETAIL);
  if (file.placement == files::Placement::missing_inside) throw http::NotFound(FILE_NOT_FOUND_DETAIL);

  imports::ReturnMemoryAfterJob give_back;  // before the rows, so that it runs after they are freed
  // A file that is there but cannot be read ends the request with the server's generic error.
  core::ingestion::ValidationResult result;
  try {
    result = imports::ingest_file(file.path, column_map, body.category_filter, validate_rows);
  } catch (const core::ingestion::UnsupportedFormatError& e) {
    std::string detail(core::text::rstrip(e.what()));
    const char* separator = " (ammessi: ";
    for (std::string_view ext : imports::SUPPORTED_EXTENSIONS) (detail += separator) += ext, separator = ", ";
    detail += ")";
    throw http::BadRequest(detail);
  }
  give_back.note_rows(result.valid.size() + result.rejected.size());

  StoredCounts counts =
      db::session_scope([&](db::Session& s) { return store_valid_rows(s, body.campaign_id, result.valid); });

  json::array errors;
  errors.reserve(result.rejected.size());
  for (const auto& row : result.rejected)
    errors.push_back(json::object{{"email", row.get("email")}, {"reason", row.reject_reason.value_or("")}});
  return http::Response::json(json::object{{"imported", counts.imported},
                                           {"skipped", result.n_rejected},
                                           {"errors", std::move(errors)}});
}

}  // namespace vokmar::prospects
