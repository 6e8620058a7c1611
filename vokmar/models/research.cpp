/*
 * Decodes the JSON text columns of a Research row on each call, keeping no result. Signals and
 * sources throw on bad text, while flags, facts and candidates fall back to an empty list.
 */
#include "vokmar/models/research.h"

#include <boost/json/parse.hpp>

namespace vokmar::models {
namespace {

boost::json::value decode(const std::string& text) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec);
  if (ec) throw JsonDecodeError("JSON non valido: " + ec.message());
  return v;
}

std::vector<boost::json::object> objects_of(const std::optional<std::string>& column) {
  if (!column || column->empty()) return {};
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(*column, ec);
  if (ec || !v.is_array()) return {};
  // Elements that are not objects are dropped, so positions can shift: [1, {"a": 2}] yields its
  // object at index 0.
  std::vector<boost::json::object> out;
  for (auto& element : v.as_array())
    if (element.is_object()) out.push_back(element.as_object());
  return out;
}

}  // namespace

boost::json::value Research::signals_list() const { return decode(relevant_signals); }
boost::json::value Research::sources_list() const { return decode(sources); }

// Valid JSON of another type is returned as it is, so callers must check for an array.
boost::json::value Research::flags_list() const {
  if (!reliability_flags) return boost::json::array();
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(*reliability_flags, ec);
  if (ec) return boost::json::array();
  return v;
}

std::vector<boost::json::object> Research::facts_list() const { return objects_of(inferred_facts); }
std::vector<boost::json::object> Research::candidates_list() const { return objects_of(candidates); }

}  // namespace vokmar::models
