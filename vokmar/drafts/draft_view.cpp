/*
 * Builds the JSON of drafts and research records by taking the stored fields from models::to_json
 * and then adding or replacing members. Research lists are decoded one at a time behind
 * decoded_or_empty, so a failure stays with its own list.
 */
#include "vokmar/drafts/draft_view.h"

#include <exception>
#include <functional>

#include <boost/json/array.hpp>

#include "vokmar/core/text/text.h"
#include "vokmar/models/table.h"

namespace vokmar::drafts {

namespace json = boost::json;

namespace {

json::array objects(const std::vector<json::object>& items) {
  json::array out;
  out.reserve(items.size());
  for (const auto& o : items) out.push_back(o);
  return out;
}

// The decoded list, or an empty one when decoding fails in any way.
json::value decoded_or_empty(const std::function<json::value()>& decode) {
  try {
    return decode();
  } catch (const std::exception&) {
    return json::array();
  }
}

}  // namespace

std::int64_t word_count(std::string_view body) {
  return static_cast<std::int64_t>(core::text::split(body).size());
}

json::object serialize_draft(const models::Draft& draft) {
  json::object out = models::to_json(draft);
  // A new key goes to the end of the object; the draft's body must be set.
  out["word_count"] = word_count(*draft.body);
  return out;
}

json::object serialize_research(const models::Research& research) {
  json::object out = models::to_json(research);
  out["signals"] = decoded_or_empty([&] { return research.signals_list(); });
  out["sources"] = decoded_or_empty([&] { return research.sources_list(); });
  out["flags"] = decoded_or_empty([&] { return research.flags_list(); });
  // The conversion runs inside the callback too, so an exception from it also gives an empty list.
  out["facts"] = decoded_or_empty([&] { return json::value(objects(research.facts_list())); });
  out["candidates"] = decoded_or_empty([&] { return json::value(objects(research.candidates_list())); });
  return out;
}

}  // namespace vokmar::drafts
