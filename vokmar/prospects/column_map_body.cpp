/*
 * Turns a JSON object into a column map, entry by entry.
 */
#include "vokmar/prospects/column_map_body.h"

#include <string>

#include "vokmar/http/json_body.h"

namespace vokmar::prospects {

core::ingestion::ColumnMap column_map_from_json(const boost::json::object& o, std::string_view field) {
  core::ingestion::ColumnMap map;
  map.reserve(o.size());
  for (const auto& [key, value] : o) {
    // The first value that is not text ends the conversion, so no partial map is returned; the
    // error names its header and carries a bounded copy of the value.
    if (!value.is_string())
      throw http::RequestValidationError(
          {{"string_type", {"body", std::string(field), std::string(key)}, "Input should be a valid string",
            http::bounded_input(value)}});
    map.emplace_back(std::string(key), std::string(value.as_string()));
  }
  return map;
}

}  // namespace vokmar::prospects
