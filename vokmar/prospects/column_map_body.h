#pragma once
// A column mapping as a request body gives it: a JSON object of file header to prospect field.

#include <string_view>

#include <boost/json/object.hpp>

#include "vokmar/core/ingestion/column_detection.h"

namespace vokmar::prospects {

// The mapping in the object's own order; a value that is not text is refused as invalid input
// (422) at body.<field>.<header>.
core::ingestion::ColumnMap column_map_from_json(const boost::json::object& o, std::string_view field);

}  // namespace vokmar::prospects
